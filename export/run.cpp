#include "export/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/connect.h"
#include "common/progress.h"
#include "export/estimate.h"
#include "export/mapping.h"
#include "export/messages.h"
#include "export/spool.h"
#include "xbase/xbase.h"
#include "xbase/xbase_memo_write.h"

namespace {

// Rows read before the widths of floating columns are first tried.
constexpr std::uint64_t PROBE_ROWS = 10000;

// The client library's text for the last failed call on conn.
void detailed_report(MYSQL* conn) {
  std::fprintf(export_err(), "Detailed report: %s\n", mysql_error(conn));
}

// The rows of the statement just sent, as they come. Null after printing
// why: "Query returned no result set." for a statement without one (an
// UPDATE, say, which leaves no error text), else the library's text.
MYSQL_RES* take_rows(MYSQL* conn) {
  MYSQL_RES* result = mysql_use_result(conn);
  if (result) return result;
  if (mysql_field_count(conn) == 0) {
    std::fprintf(export_err(), "Query returned no result set.\n");
  } else {
    std::fprintf(export_err(),
                 "Error storing query result.\nDetailed report: %s\n",
                 mysql_error(conn));
  }
  return nullptr;
}

// Sends statement; prints the failure texts of the exporter's query.
int send_query(MYSQL* conn, const char* statement,
               const export_settings& settings) {
  if (mysql_query(conn, statement) == 0) return 0;
  std::fprintf(export_err(), "Error sending query.\nDetailed report: %s\n",
               mysql_error(conn));
  if (settings.verbosity >= 2) std::fprintf(export_err(), "%s\n", statement);
  return -1;
}

// The rows of one result on their way into the table.
struct row_pass {
  MYSQL_RES* result;
  row_target target;
  bool optimistic;       // widths tried from the first rows; more may follow
  std::uint64_t probed;  // rows kept in the spool before the first record
};

// A later row needs wider floating fields: a table of the final widths
// takes the records written so far, then the rows kept since. Returns 0,
// or -1 after printing why.
int relayout(export_job* job, const row_pass& pass, std::uint64_t* rows) {
  export_plan* plan = pass.target.plan;
  const char* path = job->path.c_str();
  settle_floating_widths(plan);
  if (pass.target.settings->verbosity >= 2) print_widened_fields(*plan);
  std::string old_path;
  if (spool_rewind(pass.target.spool) != 0 ||
      xbase_flush(job->table.get()) != 0 ||
      export_output_renew(&job->output, &old_path) != 0) {
    std::fprintf(export_err(), "Error writing xbase-file %s\n", path);
    return -1;
  }
  table_ptr old(job->table.release());
  xbase_table* renewed = xbase_create(job->output.temp_path.c_str(),
                                      O_RDWR | O_TRUNC | O_NOFOLLOW);
  if (renewed == xbase_fail<xbase_table>()) {
    std::fprintf(export_err(), "Couldn't open xbase-file for writing: %s\n",
                 path);
    export_output_remove(&old_path);
    return -1;
  }
  job->table.reset(renewed);
  xbase_table* table = job->table.get();
  const int moved = add_result_fields(*plan, table, export_settings{}) != 0 ||
                            xbase_write_header(table) != 0 ||
                            xbase_write_fields(table) != 0 ||
                            relay_records(old.get(), plan, table, path) != 0 ||
                            write_spooled_rows(pass.target, table, rows) != 0
                        ? -1
                        : 0;
  old.reset();
  export_output_remove(&old_path);
  return moved;
}

// Step 13: one record per row, from the spool, from the result as it
// comes, or both. Returns 0, or -1 after printing why.
int write_rows(export_job* job, const row_pass& pass, std::uint64_t* rows) {
  const export_plan& plan = *pass.target.plan;
  xbase_table* table = job->table.get();
  if (plan.needs_scan && write_spooled_rows(pass.target, table, rows) != 0) {
    return -1;
  }
  if (plan.needs_scan && !pass.optimistic) return 0;
  if (pass.optimistic && spool_reset(pass.target.spool) != 0) {
    return spool_failed(job->path.c_str());
  }
  bool misfit = false;
  if (write_result_rows(pass.result, pass.target, table, rows, &misfit) != 0) {
    return -1;
  }
  return misfit ? relayout(job, pass, rows) : 0;
}

// Steps 9-10 for floating columns: the first rows (or all) into the spool,
// until widths are known that the rest may fit. Returns 0, or -1 after
// printing why.
int probe_widths(export_job* job, row_pass* pass) {
  const char* path = job->path.c_str();
  if (spool_open(pass->target.spool, job->output.directory) != 0) {
    return spool_failed(path);
  }
  bool ended = false;
  if (spool_result_rows(pass->result, pass->target, PROBE_ROWS, &pass->probed,
                        &ended) != 0) {
    return -1;
  }
  pass->optimistic = !ended && !floating_text_kept(*pass->target.plan);
  if (!ended && !pass->optimistic &&
      spool_result_rows(pass->result, pass->target, 0, &pass->probed, &ended) !=
          0) {
    return -1;
  }
  settle_floating_widths(pass->target.plan);
  if (spool_rewind(pass->target.spool) != 0) return spool_failed(path);
  return 0;
}

}  // namespace

MYSQL* export_connect(const export_settings& settings,
                      const std::string& database) {
  // 7. The connection. Text comes in utf8mb4, every character the server
  // holds, and is converted here (export/encoding.h); a VARCHAR(n) column
  // declares 4n bytes.
  if (settings.verbosity >= 2) {
    std::fprintf(export_out(), "Making connection with mySQL-server\n");
  }
  connection_ptr conn(mysql_init(nullptr));
  if (!conn ||
      mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4") != 0) {
    std::fprintf(export_err(), "Memory allocation error in function main\n");
    return nullptr;
  }
  if (!connect_server(
          conn.get(), settings.connection,
          settings.server_host ? settings.server_host->c_str() : nullptr,
          "xbexport")) {
    std::fprintf(export_err(),
                 "Couldn't get a connection with the designated host!\n");
    detailed_report(conn.get());
    return nullptr;
  }

  // 8. The database.
  if (settings.verbosity >= 2) {
    std::fprintf(export_out(), "Selecting database\n");
  }
  if (mysql_select_db(conn.get(), database.c_str()) != 0) {
    std::fprintf(export_err(), "Couldn't select database %s.\n",
                 settings.database_name->c_str());
    detailed_report(conn.get());
    return nullptr;
  }
  return conn.release();
}

int export_begin(const export_settings& settings, const char* path,
                 export_job* job) {
  job->path = path;
  if (export_encoding_open(settings, &job->encoding) != 0) return -1;

  // 6. The output file: a new one beside the path, which keeps what it
  // holds until the run is complete.
  if (settings.verbosity >= 2) {
    std::fprintf(export_out(),
                 "Opening %s for writing (previous contents will be lost)\n",
                 path);
  }
  if (export_output_begin(&job->output, path,
                          connect_option_file(settings.connection)) != 0) {
    return -1;
  }
  if (job->encoding.marked &&
      export_output_add_cpg(&job->output, job->encoding.page.cpg_name) != 0) {
    return -1;
  }
  xbase_table* created = xbase_create(job->output.temp_path.c_str(),
                                      O_RDWR | O_TRUNC | O_NOFOLLOW);
  if (created == xbase_fail<xbase_table>()) {
    std::fprintf(export_err(), "Couldn't open xbase-file for writing: %s\n",
                 path);
    return -1;
  }
  job->table.reset(created);
  return 0;
}

int export_query(MYSQL* conn, const export_settings& settings,
                 const std::string& query, export_job* job,
                 export_counts* counts) {
  const char* path = job->path.c_str();
  // 9. The statement. Rows are read as they come, so memory does not grow
  // with the result. A FLOAT or DOUBLE column without fixed decimals needs
  // the widths of its values before the first record: the rows pass
  // through a temporary file beside the output (export/spool.h) until
  // widths are known that the rest may fit (export/mapping.h).
  // The progress line's total for a whole table, asked before the rows
  // hold the connection.
  const std::uint64_t estimate =
      progress_wanted(settings) ? estimate_rows(conn, settings) : 0;
  if (settings.verbosity >= 2) std::fprintf(export_out(), "Sending query\n");
  if (send_query(conn, query.c_str(), settings) != 0) return -1;

  // 10. The result, row by row. A statement that returns no rows at all (an
  // UPDATE, say) has no result and leaves no error text.
  result_ptr result(take_rows(conn));
  if (!result) return -1;
  export_plan plan{};
  if (plan_columns(result.get(), settings, &job->encoding, &plan) != 0) {
    return -1;
  }
  memo_file memo;
  if (plan.has_memo) {
    if (export_output_add_memo(&job->output) != 0) return -1;
    if (memo_open(&memo, job->output.memo_temp_path.c_str()) != 0) {
      std::fprintf(export_err(), "Couldn't open xbase-file for writing: %s\n",
                   job->output.memo_path.c_str());
      return -1;
    }
  }
  row_spool spool;
  progress_meter meter;
  row_pass pass{result.get(),
                {conn, &plan, &job->encoding, plan.has_memo ? &memo : nullptr,
                 &spool, path, &settings, &meter},
                false,
                0};
  if (plan.needs_scan && probe_widths(job, &pass) != 0) return -1;

  // 11. One field per column.
  xbase_table* table = job->table.get();
  if (add_result_fields(plan, table, settings) != 0) return -1;

  // 12. Header and descriptors: the file counts 0 records until step 14.
  if (settings.verbosity >= 2) {
    std::fprintf(export_out(), "Writing out header and field-descriptions\n");
  }
  if (xbase_write_header(table) != 0 ||
      export_output_mark_driver(table, job->encoding.page.driver) != 0 ||
      xbase_write_fields(table) != 0) {
    std::fprintf(export_err(), "Error writing xbase-file %s\n", path);
    return -1;
  }

  // 13. One record per row.
  progress_start(&meter, settings.progress, pass.optimistic ? 0 : pass.probed);
  if (pass.optimistic || pass.probed == 0) {
    progress_estimate(&meter, estimate);
  }
  std::uint64_t rows = 0;
  const int written = write_rows(job, pass, &rows);
  progress_finish(&meter);
  if (written != 0) return -1;

  // 14. The final record count. Appended records wait in memory until this
  // write, so it is also the one that reports a record that failed. Both
  // files reach the disk before they take the place of the old ones.
  table = job->table.get();
  if (settings.verbosity >= 2)
    std::fprintf(export_out(), "Writing out header\n");
  if (xbase_write_header(table) != 0 ||
      export_output_mark_driver(table, job->encoding.page.driver) != 0 ||
      fsync(table->fd) != 0) {
    std::fprintf(export_err(), "Error writing xbase-file %s\n", path);
    return -1;
  }
  if (plan.has_memo && memo_finish(&memo) != 0) {
    std::fprintf(export_err(), "Error writing xbase-file %s\n",
                 job->output.memo_path.c_str());
    return -1;
  }
  job->table.reset();
  if (export_output_commit(&job->output) != 0) return -1;

  // 15. The result; what was not written as sent.
  if (settings.verbosity >= 2) std::fprintf(export_out(), "Closing up\n");
  result.reset();
  counts->rows = rows;
  counts->fields = plan.field_count;
  counts->cut = print_changed_values(plan);
  counts->replaced = print_replaced_characters(job->encoding);
  counts->left_out = plan.left_out;
  return 0;
}
