// xbimport: loads one xBase table file into a table of a MySQL or MariaDB
// server. main is the run sequence; the steps live in steps.h.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/connect.h"
#include "common/owners.h"
#include "import/settings.h"
#include "import/steps.h"
#include "xbase/xbase.h"

namespace {

// Prints the record count and one line per field, under the names in the
// file.
void print_summary(const char* path, const import_settings& settings,
                   const xbase_table* table) {
  printf("dbf-file: %s, mySQL-dbase: %s, mySQL-table: %s\n", path,
         settings.database_name.c_str(), settings.table_name.c_str());
  printf("Number of records: %ld\n", static_cast<long>(table->record_count));
  printf("NAME:\t\tLENGTH:\t\tTYPE:\n");
  printf("-------------------------------------\n");
  for (std::size_t i = 0; i < table->field_count; i++) {
    const xbase_field& field = table->fields[i];
    printf("%-12s\t%7d\t\t%5c\n", field.name, field.length, field.type);
  }
}

// Sends DROP TABLE for name; a table that is not there is no error, so the
// outcome does not matter. Returns -1 only when the statement buffer
// cannot be had.
int drop_table(MYSQL* conn, const char* name) {
  constexpr char HEAD[] = "DROP TABLE ";
  const std::size_t length = sizeof HEAD - 1 + put_table_name(nullptr, name);
  std::unique_ptr<char[]> query(new (std::nothrow) char[length + 1]);
  if (!query) return -1;
  std::memcpy(query.get(), HEAD, sizeof HEAD - 1);
  put_table_name(query.get() + sizeof HEAD - 1, name);
  query[length] = '\0';
  mysql_real_query(conn, query.get(), length);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // 1. The client library, before anything else.
  if (mysql_library_init(0, nullptr, nullptr) != 0) {
    fprintf(stderr, "Couldn't get a connection with the designated host!\n");
    return 1;
  }
  library_guard library;

  // 2-3. The options, into the settings.
  import_settings settings;
  const int first = read_options(argc, argv, &settings);
  if (first == OPTIONS_DONE) return 0;
  if (first < 0) return 1;
  connect_hide_password(argc, argv);

  // 4. Exactly one file path.
  if (argc - first != 1) {
    print_usage();
    return 1;
  }
  const char* path = argv[first];
  if (connect_prompt_password() != 0) return 1;

  // 5. The xBase file, read-only.
  if (settings.verbosity >= 2) printf("Opening dbf-file\n");
  int why;
  unsigned char version;
  xbase_table* opened = xbase_open_why(path, O_RDONLY, &why, &version);
  if (opened == xbase_fail<xbase_table>()) {
    fprintf(stderr, "Couldn't open xbase-file %s\n", path);
    if (why == XBASE_OPEN_VERSION) {
      fprintf(stderr, "Unknown xBase version byte 0x%02X\n", version);
    }
    return 1;
  }
  table_ptr table(opened);

  // 6. The file summary.
  if (settings.verbosity >= 1) print_summary(path, settings, table.get());

  // 7. The connection. xBase files hold single-byte code pages: latin1
  // gives every byte a character, and the server converts it into the
  // columns' character set. The library's default would refuse any byte
  // above 0x7F.
  if (settings.verbosity >= 2) printf("Making connection to mySQL-server\n");
  connection_ptr conn(mysql_init(nullptr));
  if (conn) mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "latin1");
  if (!conn) {
    fprintf(stderr, "Couldn't get a connection with the designated host!\n");
    return 1;
  }
  if (!connect_server(
          conn.get(),
          settings.server_host ? settings.server_host->c_str() : nullptr,
          "xbimport")) {
    fprintf(stderr, "Couldn't get a connection with the designated host!\n");
    print_detailed_report(conn.get());
    return 1;
  }

  // 8. The database.
  if (settings.verbosity >= 2) {
    printf("Selecting database '%s'\n", settings.database_name.c_str());
  }
  if (mysql_select_db(conn.get(), settings.database_name.c_str()) != 0) {
    fprintf(stderr, "Couldn't select database %s.\n",
            settings.database_name.c_str());
    print_detailed_report(conn.get());
    return 1;
  }

  // 9. The column plan: field selection, then renaming.
  column_plan plan;
  plan_init(table.get(), &plan);
  if (do_onlyfields(settings.only_fields_arg ? settings.only_fields_arg->c_str()
                                             : nullptr,
                    settings.verbosity, &plan) != 0) {
    return 1;
  }
  // -s splits its list in place: a copy serves.
  std::optional<std::string> renames = settings.renames_arg;
  do_renames(renames ? renames->data() : nullptr, settings.verbosity, &plan);
  if (do_memo(path, plan, table.get()) != 0) return 1;
  plan_finish(settings, table.get(), &plan);

  // 10. Without -c the table must be there.
  if (settings.create_level == 0 &&
      !table_exists(conn.get(), settings.table_name.c_str())) {
    printf("Table does not exist!\n");
    return 1;
  }

  // 11. With -c: drop it and create it anew.
  if (settings.create_level >= 1) {
    if (settings.verbosity >= 2) {
      printf("Dropping original table (if one exists)\n");
    }
    if (drop_table(conn.get(), settings.table_name.c_str()) != 0) {
      printf("Memory-allocation error in main (drop)!\n");
      return 1;
    }
    if (do_create(conn.get(), settings, plan) != 0) return 1;
  }

  // 12. The records, unless -c was given twice or more.
  if (settings.create_level <= 1) {
    transfer_counts counts{};
    if (do_inserts(conn.get(), settings, plan, table.get(), &counts) != 0) {
      return 1;
    }
  }

  // 13. Release in order: file, handle, connection.
  if (settings.verbosity >= 2) printf("Closing up....\n");
  table.reset();
  conn.reset();
  return 0;
}
