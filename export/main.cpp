// xbexport: writes the result of one query as a new xBase table file.
//
// The table is written under a temporary name beside the output path and
// renamed onto it only after a complete run: every failure, and SIGINT,
// SIGTERM or SIGHUP, leaves an existing file as it was and ends with status
// 1 (or the signal's status). Several tables (a -t list, --all-tables) go
// into a directory, a file each (export/tables.h).
#include <locale.h>
#include <mysql.h>

#include <cstdio>
#include <string>

#include "common/cleanup.h"
#include "common/connect.h"
#include "common/owners.h"
#include "export/encoding.h"
#include "export/run.h"
#include "export/settings.h"
#include "export/tables.h"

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
  connect_hide_password(settings.connection, argc, argv);
  if (connect_prompt_password(&settings.connection) != 0) return 1;
  cleanup_install_handlers();

  // The texts for the server, from the locale's character set into the
  // connection's. Before any file is touched.
  setlocale(LC_CTYPE, "");
  std::string query, database;
  if ((!several_tables(settings) &&
       locale_text_for_connection(*settings.query_text, "-q or -t", &query) !=
           0) ||
      locale_text_for_connection(*settings.database_name, "-d", &database) !=
          0) {
    return 1;
  }
  // Several tables: a file each in the directory at path.
  if (several_tables(settings)) return export_tables(settings, database, path);

  // 6. The output file, with the file's code page.
  export_job job;
  if (export_begin(settings, path, &job) != 0) return 1;

  // 7-8. The connection and the database.
  connection_ptr conn(export_connect(settings, database));
  if (!conn) return 1;

  // 9-15. The statement, the records, the files in place.
  export_counts counts{};
  if (export_query(conn.get(), settings, query, &job, &counts) != 0) return 1;
  conn.reset();
  if (settings.verbosity >= 1 || settings.report) {
    std::printf("Rows: %llu  Fields: %u  Cut: %llu\n",
                static_cast<unsigned long long>(counts.rows), counts.fields,
                static_cast<unsigned long long>(counts.cut));
  }
  if (settings.strict &&
      (counts.cut != 0 || counts.replaced != 0 || counts.left_out != 0)) {
    return 1;
  }
  return 0;
}
