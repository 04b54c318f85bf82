// The local sink (-q --local): the lines of the LOAD DATA file go to the
// server through the connection, as LOAD DATA LOCAL INFILE asks for them.
// The client library's local-infile callbacks read the table record by
// record while the server loads: no temporary file, no FILE privilege, and
// the server may be on another host.
//
// LOCAL makes the server take every value it can, turning refusals into
// warnings and storing altered values. So the load runs in a transaction:
// any warning means rows are not what the file holds, and the whole load
// is rolled back (on an engine without transactions the rows stay, and the
// run fails all the same).
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/owners.h"
#include "import/check.h"
#include "import/sinks.h"
#include "import/steps.h"

namespace {

// The name the statement gives the data; the callbacks never open it.
constexpr char STREAM_NAME[] = "xbimport-records";

class local_sink : public server_sink {
 public:
  local_sink(MYSQL* conn, const import_settings& settings,
             const column_plan& plan, const char* target, xbase_table* table,
             const value_context& context)
      : server_sink(conn, settings, plan, target, table, context) {}

  int start() {
    line_.reset(new (std::nothrow) char[values_size(table_, &context_) + 1]);
    if (!line_) {
      fprintf(stderr,
              "Memory allocation error in function do_inserts (query)\n");
      return -1;
    }
    return 0;
  }

  bool pulls_records() const override { return true; }
  int add(const xbase_record&) override { return 0; }
  std::uint64_t committed() const override { return committed_; }

  int finish() override {
    std::string query;
    if (build_load_statement(conn_, STREAM_NAME, target_, true,
                             context_.encoding != nullptr, &query,
                             settings_.mode == MODE_IGNORE) != 0) {
      fprintf(stderr,
              "Memory allocation error in function do_inserts (query)\n");
      return -1;
    }
    const bool transactional = table_is_transactional(conn_, target_) != 0;
    if (transactional && mysql_autocommit(conn_, 0) != 0) return fail();
    mysql_set_local_infile_handler(conn_, init, read, end, error, this);
    if (settings_.verbosity >= 2) fprintf(stderr, "%s\n", query.c_str());
    const int sent = mysql_real_query(conn_, query.data(), query.size());
    mysql_set_local_infile_default(conn_);
    if (sent != 0) {
      fprintf(stderr, "Error sending LOAD DATA LOCAL INFILE\n");
      report();
      const bool refused = record_error(conn_);
      if (transactional) mysql_rollback(conn_);
      if (refused) return refused_whole();
      counts.sent = 0;
      return -1;
    }
    const std::uint64_t lines = counts.sent;
    std::uint64_t warnings = counts.warnings;
    if (!take_load_counts(conn_, &counts)) {
      counts.warnings += mysql_warning_count(conn_);
    }
    warnings = counts.warnings - warnings;
    if (warnings != 0) {
      print_load_warnings(conn_, warnings);
      if (transactional) {
        mysql_rollback(conn_);
        fprintf(stderr,
                "LOAD DATA LOCAL gave %llu warnings: nothing was loaded.\n",
                static_cast<unsigned long long>(warnings));
        counts.sent = lines;
        counts.replaced = 0;
        return refused_whole();
      }
      fprintf(stderr,
              "LOAD DATA LOCAL gave %llu warnings; the table keeps the rows "
              "loaded, as its engine has no transactions.\n",
              static_cast<unsigned long long>(warnings));
      committed_ = counts.sent;
      return -1;
    }
    if (transactional &&
        (mysql_commit(conn_) != 0 || mysql_autocommit(conn_, 1) != 0)) {
      fail();
      counts.sent = 0;
      counts.replaced = 0;
      return -1;
    }
    committed_ = counts.sent;
    return 0;
  }

 private:
  int fail() {
    fprintf(stderr, "Error sending LOAD DATA LOCAL INFILE\n");
    report();
    return -1;
  }

  void report() {
    print_server_report(conn_, target_, settings_.table_name.c_str());
  }

  // The server stored none of the records sent.
  int refused_whole() {
    counts.refused += counts.sent;
    counts.sent = 0;
    counts.refused_whole = true;
    return -1;
  }

  static int init(void** handle, const char*, void* user) {
    *handle = user;
    return 0;
  }

  // Fills buffer with the next lines; 0 at the end of the records.
  static int read(void* handle, char* buffer, unsigned int size) {
    local_sink* s = static_cast<local_sink*>(handle);
    unsigned int done = 0;
    while (done < size) {
      if (s->line_pos_ < s->line_length_) {
        std::size_t n = s->line_length_ - s->line_pos_;
        if (n > size - done) n = size - done;
        std::memcpy(buffer + done, s->line_.get() + s->line_pos_, n);
        s->line_pos_ += n;
        done += static_cast<unsigned int>(n);
        continue;
      }
      if (!s->next_line()) break;
    }
    return static_cast<int>(done);
  }

  static void end(void*) {}

  static int error(void*, char* text, unsigned int size) {
    std::snprintf(text, size, "reading the table failed");
    return 0;
  }

  // Writes the line of the next live record; false at the end.
  bool next_line() {
    xbase_record record;
    while (next_live_record(source, &record)) {
      char* end =
          write_record_values(context_, plan_, table_, record, line_.get());
      // A value that is none of its column's (--typed): refused, as the
      // server refuses a record.
      if (!end) {
        counts.refused++;
        continue;
      }
      *end++ = '\n';
      line_length_ = static_cast<std::size_t>(end - line_.get());
      line_pos_ = 0;
      counts.sent++;
      return true;
    }
    return false;
  }

  std::unique_ptr<char[]> line_;
  std::size_t line_length_ = 0;
  std::size_t line_pos_ = 0;
  std::uint64_t committed_ = 0;
};

}  // namespace

std::unique_ptr<record_sink> make_local_sink(
    MYSQL* conn, const import_settings& settings, const column_plan& plan,
    const char* target, xbase_table* table, const value_context& context) {
  return start_sink<local_sink>(conn, settings, plan, target, table, context);
}
