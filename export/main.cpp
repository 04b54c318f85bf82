// xbexport: writes the result of one query as a new xBase table file.
//
// The output file is created (an existing one emptied) before the server is
// contacted; every failure after that leaves it behind, possibly empty, and
// ends with status 1.
#include <fcntl.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "common/connect.h"
#include "common/owners.h"
#include "export/mapping.h"
#include "export/settings.h"
#include "xbase/xbase.h"

int main(int argc, char** argv) {
  // 1. The client library, before anything else. Without it there is no
  // connection to be had, and no connection object to report on.
  if (mysql_library_init(0, nullptr, nullptr) != 0) {
    std::fprintf(stderr,
                 "Couldn't get a connection with the designated host!\n");
    return 1;
  }
  library_guard library;

  // 2-5. Options, the output path, a database and a statement.
  export_settings settings;
  const int path_index = read_options(argc, argv, &settings);
  if (path_index == OPTIONS_DONE) return 0;
  if (path_index == OPTIONS_FAILED) return 1;
  const char* path = argv[path_index];
  // Other users must not read a password in the process list.
  connect_hide_password(argc, argv);
  if (connect_prompt_password() != 0) return 1;

  // 6. The output file, emptied before the server is contacted.
  if (settings.verbosity >= 2) {
    std::printf("Opening %s for writing (previous contents will be lost)\n",
                path);
  }
  xbase_table* created = xbase_create(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (created == xbase_fail<xbase_table>()) {
    std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n", path);
    return 1;
  }
  table_ptr table(created);

  // 7. The connection. Values come in latin1, one byte per character as an
  // xBase file holds them, and a VARCHAR(n) column declares n bytes.
  if (settings.verbosity >= 2)
    std::printf("Making connection with mySQL-server\n");
  connection_ptr conn(mysql_init(nullptr));
  if (!conn ||
      mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "latin1") != 0) {
    std::fprintf(stderr, "Memory allocation error in function main\n");
    return 1;
  }
  if (!connect_server(
          conn.get(),
          settings.server_host ? settings.server_host->c_str() : nullptr,
          "xbexport")) {
    std::fprintf(stderr,
                 "Couldn't get a connection with the designated host!\n");
    print_detailed_report(conn.get());
    return 1;
  }

  // 8. The database.
  if (settings.verbosity >= 2) std::printf("Selecting database\n");
  if (mysql_select_db(conn.get(), settings.database_name->c_str()) != 0) {
    std::fprintf(stderr, "Couldn't select database %s.\n",
                 settings.database_name->c_str());
    print_detailed_report(conn.get());
    return 1;
  }

  // 9. The statement.
  if (settings.verbosity >= 2) std::printf("Sending query\n");
  if (mysql_query(conn.get(), settings.query_text->c_str()) != 0) {
    std::fprintf(stderr, "Error sending query.\nDetailed report: %s\n",
                 mysql_error(conn.get()));
    if (settings.verbosity >= 2)
      std::fprintf(stderr, "%s\n", settings.query_text->c_str());
    return 1;
  }

  // 10. The whole result. A statement that returns no rows at all (an
  // UPDATE, say) has no result to store and leaves no error text.
  result_ptr result(take_result(conn.get(), false));
  if (!result) return 1;

  // 11. One field per column of a supported type.
  if (add_result_fields(result.get(), table.get(), settings) != 0) return 1;

  // 12. Header and descriptors: the file counts 0 records until step 14.
  if (settings.verbosity >= 2) {
    std::printf("Writing out header and field-descriptions\n");
  }
  if (xbase_write_header(table.get()) != 0 ||
      xbase_write_fields(table.get()) != 0) {
    std::fprintf(stderr, "Error writing xbase-file %s\n", path);
    return 1;
  }

  // 13. One record per row.
  if (write_result_rows(result.get(), table.get(), path, settings) != 0)
    return 1;

  // 14. The final record count. Appended records wait in memory until this
  // write, so it is also the one that reports a record that failed.
  if (settings.verbosity >= 2) std::printf("Writing out header\n");
  if (xbase_write_header(table.get()) != 0) {
    std::fprintf(stderr, "Error writing xbase-file %s\n", path);
    return 1;
  }

  // 15. Result, connection, then the file.
  if (settings.verbosity >= 2) std::printf("Closing up\n");
  result.reset();
  conn.reset();
  table.reset();
  return 0;
}
