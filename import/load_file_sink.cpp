// The load file sink: one line per record in a temporary file, then one
// LOAD DATA INFILE statement that has the server read it. The file is
// created newly under /tmp (never an existing file or a link), readable by
// the server, and removed after the load, also when anything fails.
#include <fcntl.h>
#include <mysqld_error.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/cleanup.h"
#include "common/owners.h"
#include "common/sqlnames.h"
#include "import/sinks.h"
#include "import/steps.h"

namespace {

// Bytes that stdio gathers before one write to the file.
constexpr std::size_t FILE_BUFFER = 1 << 20;

// mkstemp's template: "/tmp", the prefix "xbim", six unique characters.
constexpr char TEMP_TEMPLATE[] = "/tmp/xbimXXXXXX";

// Creates the file: newly, readable by the server, with a unique name
// written into name. Returns the stream, or null with nothing left behind.
FILE* create_file(char* name, char* buffer) {
  // A signal between the creation and the registration would leave the
  // file behind: the three that remove it wait until it is registered.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  sigprocmask(SIG_BLOCK, &blocked, &old);
  const int fd = mkstemp(name);
  if (fd >= 0) cleanup_register(name);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) return nullptr;
  // mkstemp gives 0600; the server reads the file as another user.
  FILE* file = nullptr;
  if (fchmod(fd, 0644) == 0) file = fdopen(fd, "w");
  if (!file) {
    close(fd);
    unlink(name);
    cleanup_forget(name);
    return nullptr;
  }
  if (buffer) setvbuf(file, buffer, _IOFBF, FILE_BUFFER);
  return file;
}

class load_file_sink : public server_sink {
 public:
  load_file_sink(MYSQL* conn, const import_settings& settings,
                 const column_plan& plan, const char* target,
                 xbase_table* table, const value_context& context)
      : server_sink(conn, settings, plan, target, table, context) {
    temp_name_[0] = '\0';
  }

  ~load_file_sink() override { remove_file(); }

  // Takes the line buffer and creates the file. Returns 0, or -1 after
  // printing why.
  int start() {
    // A line feed and the terminator follow the values.
    line_.reset(new (std::nothrow) char[values_size(table_, &context_) + 1]);
    if (!line_) {
      fprintf(stderr,
              "Memory allocation error in function do_inserts (query)\n");
      return -1;
    }
    // Without memory for the large buffer, stdio's own one serves.
    file_buffer_.reset(new (std::nothrow) char[FILE_BUFFER]);
    std::memcpy(temp_name_, TEMP_TEMPLATE, sizeof TEMP_TEMPLATE);
    file_ = create_file(temp_name_, file_buffer_.get());
    if (!file_) {
      temp_name_[0] = '\0';  // nothing of it is left to remove
      // Nothing can be loaded: the run has failed.
      fprintf(stderr, "Cannot open file '%s' for writing\n", TEMP_TEMPLATE);
      return -1;
    }
    return 0;
  }

  int add(const xbase_record& record) override {
    char* end =
        write_record_values(context_, plan_, table_, record, line_.get());
    // A value that is none of its column's (--typed): refused, as the
    // server refuses a record.
    if (!end) {
      counts.refused++;
      return 0;
    }
    *end++ = '\n';
    fwrite(line_.get(), 1, static_cast<std::size_t>(end - line_.get()), file_);
    counts.sent++;
    return 0;
  }

  std::uint64_t committed() const override { return committed_; }

  int finish() override {
    // Everything written must be in the file before the server reads it; a
    // file cut short by a full disk would load as if it were whole.
    const bool written = !ferror(file_);
    const int closed = fclose(file_);
    file_ = nullptr;
    file_buffer_.reset();
    if (closed != 0 || !written) {
      fprintf(stderr, "Error writing temporary file '%s'\n", temp_name_);
      remove_file();
      return -1;
    }
    const int loaded = load();
    remove_file();
    if (loaded == 0) committed_ = counts.sent;
    // A refused LOAD DATA loads nothing at all: the run has failed.
    return loaded;
  }

 private:
  // Removes the file once; says so when that fails.
  void remove_file() {
    if (file_) {
      fclose(file_);
      file_ = nullptr;
    }
    if (temp_name_[0] == '\0') return;
    if (unlink(temp_name_) != 0) {
      fprintf(stderr, "Error while removing temporary file '%s'.\n",
              temp_name_);
    }
    cleanup_forget(temp_name_);
    temp_name_[0] = '\0';
  }

  // Sends the LOAD DATA statement for the file. Returns 0 when the server
  // loaded it, else -1 after the messages.
  int load() {
    std::string query;
    if (build_load_statement(conn_, temp_name_, target_, false,
                             context_.encoding != nullptr, &query,
                             settings_.mode == MODE_IGNORE) != 0) {
      fprintf(stderr,
              "Memory allocation error in function do_inserts (query)\n");
      return -1;
    }
    if (settings_.verbosity >= 2) fprintf(stderr, "%s\n", query.c_str());
    if (mysql_real_query(conn_, query.data(), query.size()) != 0) {
      fprintf(stderr, "Error sending LOAD DATA INFILE from file '%s'\n",
              temp_name_);
      print_server_report(conn_, target_, settings_.table_name.c_str());
      if (server_cannot_read_file(conn_)) {
        fprintf(stderr,
                "The server cannot read this file: --local sends the data "
                "through the connection instead.\n");
      }
      // One statement: the server stored none of its records. Refused
      // they are when the server said so of a record.
      if (record_error(conn_)) {
        counts.refused += counts.sent;
        counts.refused_whole = true;
      }
      counts.sent = 0;
      return -1;
    }
    const std::uint64_t warned = counts.warnings;
    if (!take_load_counts(conn_, &counts)) {
      counts.warnings += mysql_warning_count(conn_);
    }
    if (counts.warnings != warned) {
      print_load_warnings(conn_, counts.warnings - warned);
    }
    return 0;
  }

  std::unique_ptr<char[]> line_;
  std::unique_ptr<char[]> file_buffer_;
  FILE* file_ = nullptr;
  char temp_name_[sizeof TEMP_TEMPLATE];
  std::uint64_t committed_ = 0;
};

}  // namespace

int build_load_statement(MYSQL* conn, const char* file, const char* target,
                         bool local, bool utf8, std::string* query,
                         bool ignore) {
  const char* head = local ? "LOAD DATA LOCAL INFILE '" : "LOAD DATA INFILE '";
  // --ignore keeps the row a record's key meets; else the record replaces
  // it.
  const char* const MIDDLE =
      ignore ? "' IGNORE INTO table " : "' REPLACE INTO table ";
  const std::size_t middle_length = std::strlen(MIDDLE);
  const char* tail =
      utf8 ? " CHARACTER SET utf8mb4 fields terminated by ',' enclosed by "
             "'''' escaped by '"
           : " CHARACTER SET latin1 fields terminated by ',' enclosed by '''' "
             "escaped by '";
  const std::size_t tail_length = std::strlen(tail);
  const std::size_t head_length = std::strlen(head);
  const std::size_t path_length = std::strlen(file);
  // The escaped path and backslash take at most two bytes a byte, then the
  // closing quote and the terminator.
  const std::size_t size = head_length + 2 * path_length + 1 + middle_length +
                           put_table_name(nullptr, target) + tail_length + 4;
  std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
  if (!text) return -1;
  char* p = text.get();
  std::memcpy(p, head, head_length);
  p += head_length;
  p += mysql_real_escape_string(conn, p, file, path_length);
  std::memcpy(p, MIDDLE, middle_length);
  p += middle_length;
  p += put_table_name(p, target);
  std::memcpy(p, tail, tail_length);
  p += tail_length;
  // The file's escape character is the backslash whatever the server's SQL
  // mode: left to its default, NO_BACKSLASH_ESCAPES turns escaping off and
  // every escape of the file would load as text. The connection's own
  // escaping writes the literal right for either mode.
  p += mysql_real_escape_string(conn, p, "\\", 1);
  *p++ = '\'';
  query->assign(text.get(), static_cast<std::size_t>(p - text.get()));
  return 0;
}

bool take_load_counts(MYSQL* conn, transfer_counts* counts) {
  const char* info = mysql_info(conn);
  unsigned long long records = 0, deleted = 0, skipped = 0, warnings = 0;
  if (!info || std::sscanf(info,
                           "Records: %llu Deleted: %llu Skipped: %llu "
                           "Warnings: %llu",
                           &records, &deleted, &skipped, &warnings) != 4) {
    return false;
  }
  // A record that replaced a row (REPLACE) added none: Loaded counts the
  // rows the table gained, Replaced the rows that were replaced.
  const unsigned long long stored = records >= skipped ? records - skipped : 0;
  counts->sent = stored >= deleted ? stored - deleted : 0;
  counts->replaced += deleted;
  // The duplicates that IGNORE skipped are the mode's answer, not a
  // problem.
  counts->skipped += skipped;
  counts->warnings += warnings > skipped ? warnings - skipped : 0;
  return true;
}

void print_load_warnings(MYSQL* conn, std::uint64_t total) {
  // SHOW WARNINGS keeps max_error_count of them (64 by default).
  constexpr std::uint64_t MOST_SHOWN = 64;
  std::uint64_t shown = 0;
  if (mysql_query(conn, "SHOW WARNINGS") == 0) {
    if (MYSQL_RES* result = mysql_store_result(conn)) {
      while (MYSQL_ROW row = mysql_fetch_row(result)) {
        if (shown == MOST_SHOWN) break;
        fprintf(stderr, "%s (Code %s): %s\n", row[0] ? row[0] : "",
                row[1] ? row[1] : "", row[2] ? row[2] : "");
        shown++;
      }
      mysql_free_result(result);
    }
  }
  if (total > shown) {
    fprintf(stderr, "... and %llu more warnings\n",
            static_cast<unsigned long long>(total - shown));
  }
}

bool server_cannot_read_file(MYSQL* conn) {
  switch (mysql_errno(conn)) {
    case ER_ACCESS_DENIED_ERROR:           // no FILE privilege
    case ER_SPECIFIC_ACCESS_DENIED_ERROR:  // likewise
    case ER_OPTION_PREVENTS_STATEMENT:     // secure_file_priv
    case ER_FILE_NOT_FOUND:                // a server on another host
    case ER_CANT_GET_STAT:
    case ER_TEXTFILE_NOT_READABLE: return true;
    default: return false;
  }
}

std::unique_ptr<record_sink> make_load_file_sink(
    MYSQL* conn, const import_settings& settings, const column_plan& plan,
    const char* target, xbase_table* table, const value_context& context) {
  return start_sink<load_file_sink>(conn, settings, plan, target, table,
                                    context);
}
