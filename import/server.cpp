// The importer's use of the server beyond single statements, and the
// release of what a run holds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/owners.h"
#include "import/steps.h"

int table_exists(MYSQL* conn, const char* name) {
  result_ptr tables(mysql_list_tables(conn, nullptr));
  if (!tables) return 0;
  while (MYSQL_ROW row = mysql_fetch_row(tables.get())) {
    if (row[0] && std::strcmp(row[0], name) == 0) return 1;
  }
  return 0;
}

void release_table(xbase_table* table) {
  // The handle is released as a whole: its arrays belong to it. Nothing
  // was written, so there is nothing to flush.
  close(table->fd);
  delete table;
}

void end_run(MYSQL* conn, xbase_table* table) {
  if (conn) mysql_close(conn);
  release_table(table);
  mysql_library_end();
  exit(1);
}
