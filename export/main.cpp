// xbexport: writes the result of one query as a new xBase table file.
//
// The table is written under a temporary name beside the output path and
// renamed onto it only after a complete run: every failure, and SIGINT,
// SIGTERM or SIGHUP, leaves an existing file as it was and ends with status
// 1 (or the signal's status).
#include <fcntl.h>
#include <locale.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "common/cleanup.h"
#include "common/connect.h"
#include "common/owners.h"
#include "common/progress.h"
#include "common/sqlnames.h"
#include "export/encoding.h"
#include "export/estimate.h"
#include "export/mapping.h"
#include "export/output.h"
#include "export/settings.h"
#include "export/spool.h"
#include "xbase/xbase.h"
#include "xbase/xbase_memo_write.h"

namespace {

// Rows read before the widths of floating columns are first tried.
constexpr std::uint64_t PROBE_ROWS = 10000;

// Sends statement; prints the failure texts of the exporter's query.
int send_query(MYSQL* conn, const char* statement,
               const export_settings& settings) {
  if (mysql_query(conn, statement) == 0) return 0;
  std::fprintf(stderr, "Error sending query.\nDetailed report: %s\n",
               mysql_error(conn));
  if (settings.verbosity >= 2) std::fprintf(stderr, "%s\n", statement);
  return -1;
}

}  // namespace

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
  cleanup_install_handlers();

  // The texts for the server, from the locale's character set into the
  // connection's; the file's code page. Both before any file is touched.
  setlocale(LC_CTYPE, "");
  std::string query, database;
  if (locale_text_for_connection(*settings.query_text, "-q or -t", &query) !=
          0 ||
      locale_text_for_connection(*settings.database_name, "-d", &database) !=
          0) {
    return 1;
  }
  export_encoding encoding;
  if (export_encoding_open(settings, &encoding) != 0) return 1;

  // 6. The output file: a new one beside the path, which keeps what it
  // holds until the run is complete.
  if (settings.verbosity >= 2) {
    std::printf("Opening %s for writing (previous contents will be lost)\n",
                path);
  }
  export_output output;
  if (export_output_begin(&output, path) != 0) return 1;
  if (encoding.marked &&
      export_output_add_cpg(&output, encoding.page.cpg_name) != 0) {
    return 1;
  }
  xbase_table* created =
      xbase_create(output.temp_path.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW);
  if (created == xbase_fail<xbase_table>()) {
    std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n", path);
    return 1;
  }
  table_ptr table(created);

  // 7. The connection. Text comes in utf8mb4, every character the server
  // holds, and is converted here (export/encoding.h); a VARCHAR(n) column
  // declares 4n bytes.
  if (settings.verbosity >= 2) {
    std::printf("Making connection with mySQL-server\n");
  }
  connection_ptr conn(mysql_init(nullptr));
  if (!conn ||
      mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4") != 0) {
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
  if (mysql_select_db(conn.get(), database.c_str()) != 0) {
    std::fprintf(stderr, "Couldn't select database %s.\n",
                 settings.database_name->c_str());
    print_detailed_report(conn.get());
    return 1;
  }

  // 9. The statement. Rows are read as they come, so memory does not grow
  // with the result. A FLOAT or DOUBLE column without fixed decimals needs
  // the widths of its values before the first record: the rows pass
  // through a temporary file beside the output (export/spool.h) until
  // widths are known that the rest may fit (export/mapping.h).
  // The progress line's total for a whole table, asked before the rows
  // hold the connection.
  const std::uint64_t estimate =
      progress_wanted(settings) ? estimate_rows(conn.get(), settings) : 0;
  if (settings.verbosity >= 2) std::printf("Sending query\n");
  if (send_query(conn.get(), query.c_str(), settings) != 0) return 1;

  // 10. The result, row by row. A statement that returns no rows at all (an
  // UPDATE, say) has no result and leaves no error text.
  result_ptr result(take_result(conn.get(), true));
  if (!result) return 1;
  export_plan plan{};
  if (plan_columns(result.get(), settings, &encoding, &plan) != 0) return 1;
  memo_file memo;
  if (plan.has_memo) {
    if (export_output_add_memo(&output) != 0) return 1;
    if (memo_open(&memo, output.memo_temp_path.c_str()) != 0) {
      std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n",
                   output.memo_path.c_str());
      return 1;
    }
  }
  memo_file* memo_out = plan.has_memo ? &memo : nullptr;
  // The first rows, when floating columns need their widths from them.
  std::uint64_t probed = 0;
  row_spool spool;
  bool optimistic = false;
  if (plan.needs_scan) {
    if (spool_open(&spool, output.directory) != 0) {
      spool_failed(path);
      return 1;
    }
    bool ended = false;
    if (spool_result_rows(result.get(), conn.get(), &plan, &encoding, memo_out,
                          &spool, path, settings, PROBE_ROWS, &probed,
                          &ended) != 0) {
      return 1;
    }
    optimistic = !ended && !floating_text_kept(plan);
    if (!ended && !optimistic &&
        spool_result_rows(result.get(), conn.get(), &plan, &encoding, memo_out,
                          &spool, path, settings, 0, &probed, &ended) != 0) {
      return 1;
    }
    settle_floating_widths(&plan);
    if (spool_rewind(&spool) != 0) {
      spool_failed(path);
      return 1;
    }
  }

  // 11. One field per column.
  if (add_result_fields(plan, table.get(), settings) != 0) return 1;

  // 12. Header and descriptors: the file counts 0 records until step 14.
  if (settings.verbosity >= 2) {
    std::printf("Writing out header and field-descriptions\n");
  }
  if (xbase_write_header(table.get()) != 0 ||
      export_output_mark_driver(table->fd, encoding.page.driver) != 0 ||
      xbase_write_fields(table.get()) != 0) {
    std::fprintf(stderr, "Error writing xbase-file %s\n", path);
    return 1;
  }

  // 13. One record per row.
  progress_meter meter;
  progress_start(&meter, settings.progress, optimistic ? 0 : probed);
  if (optimistic || probed == 0) progress_estimate(&meter, estimate);
  std::uint64_t rows = 0;
  const int written = [&]() -> int {
    if (plan.needs_scan && write_spooled_rows(&spool, &plan, table.get(), path,
                                              settings, &meter, &rows) != 0) {
      return -1;
    }
    if (plan.needs_scan && !optimistic) return 0;
    if (optimistic && spool_reset(&spool) != 0) return spool_failed(path);
    bool misfit = false;
    if (write_result_rows(result.get(), conn.get(), &plan, &encoding,
                          table.get(), memo_out, &spool, path, settings, &meter,
                          &rows, &misfit) != 0) {
      return -1;
    }
    if (!misfit) return 0;
    // A later row needs wider floating fields: a table of the final widths
    // takes the records written so far, then the rows kept since.
    settle_floating_widths(&plan);
    if (settings.verbosity >= 2) print_widened_fields(plan);
    std::string old_path;
    if (spool_rewind(&spool) != 0 || xbase_flush(table.get()) != 0 ||
        export_output_renew(&output, &old_path) != 0) {
      std::fprintf(stderr, "Error writing xbase-file %s\n", path);
      return -1;
    }
    table_ptr old(table.release());
    xbase_table* renewed =
        xbase_create(output.temp_path.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW);
    if (renewed == xbase_fail<xbase_table>()) {
      std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n", path);
      export_output_remove(&old_path);
      return -1;
    }
    table.reset(renewed);
    const int moved =
        add_result_fields(plan, table.get(), export_settings{}) != 0 ||
                xbase_write_header(table.get()) != 0 ||
                xbase_write_fields(table.get()) != 0 ||
                relay_records(old.get(), &plan, table.get(), path) != 0 ||
                write_spooled_rows(&spool, &plan, table.get(), path, settings,
                                   &meter, &rows) != 0
            ? -1
            : 0;
    old.reset();
    export_output_remove(&old_path);
    return moved;
  }();
  progress_finish(&meter);
  if (written != 0) return 1;

  // 14. The final record count. Appended records wait in memory until this
  // write, so it is also the one that reports a record that failed. Both
  // files reach the disk before they take the place of the old ones.
  if (settings.verbosity >= 2) std::printf("Writing out header\n");
  if (xbase_write_header(table.get()) != 0 ||
      export_output_mark_driver(table->fd, encoding.page.driver) != 0 ||
      fsync(table->fd) != 0) {
    std::fprintf(stderr, "Error writing xbase-file %s\n", path);
    return 1;
  }
  if (plan.has_memo && memo_finish(&memo) != 0) {
    std::fprintf(stderr, "Error writing xbase-file %s\n",
                 output.memo_path.c_str());
    return 1;
  }
  table.reset();
  if (export_output_commit(&output) != 0) return 1;

  // 15. Result, connection; what was not written as sent; the report.
  if (settings.verbosity >= 2) std::printf("Closing up\n");
  result.reset();
  conn.reset();
  const std::uint64_t cut = print_changed_values(plan);
  const std::uint64_t replaced = print_replaced_characters(encoding);
  if (settings.verbosity >= 1 || settings.report) {
    std::printf("Rows: %llu  Fields: %u  Cut: %llu\n",
                static_cast<unsigned long long>(rows), plan.field_count,
                static_cast<unsigned long long>(cut));
  }
  if (settings.strict && (cut != 0 || replaced != 0 || plan.left_out != 0)) {
    return 1;
  }
  return 0;
}
