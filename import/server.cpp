// The importer's use of the server beyond single statements.
#include <cstring>

#include "import/steps.h"

int table_exists(MYSQL* conn, const char* name) {
  result_ptr tables(mysql_list_tables(conn, nullptr));
  if (!tables) return 0;
  while (MYSQL_ROW row = mysql_fetch_row(tables.get())) {
    if (row[0] && std::strcmp(row[0], name) == 0) return 1;
  }
  return 0;
}
