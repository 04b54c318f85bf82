// The load file sink: one line per record in a temporary file, then one
// LOAD DATA INFILE statement that has the server read it. The file is
// created newly under /tmp (never an existing file or a link), readable by
// the server, and removed after the load, also when anything fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/owners.h"
#include "common/sqlnames.h"
#include "import/sinks.h"

namespace {

// Bytes that stdio gathers before one write to the file.
constexpr std::size_t FILE_BUFFER = 1 << 20;

// mkstemp's template: "/tmp", the prefix "xbim", six unique characters.
constexpr char TEMP_TEMPLATE[] = "/tmp/xbimXXXXXX";

// Creates the file: newly, readable by the server, with a unique name
// written into name. Returns the stream, or null with nothing left behind.
FILE* create_file(char* name, char* buffer) {
  const int fd = mkstemp(name);
  if (fd < 0) return nullptr;
  // mkstemp gives 0600; the server reads the file as another user.
  FILE* file = nullptr;
  if (fchmod(fd, 0644) == 0) file = fdopen(fd, "w");
  if (!file) {
    close(fd);
    unlink(name);
    return nullptr;
  }
  if (buffer) setvbuf(file, buffer, _IOFBF, FILE_BUFFER);
  return file;
}

class load_file_sink : public record_sink {
 public:
  load_file_sink(MYSQL* conn, const import_settings& settings,
                 const column_plan& plan, const xbase_table* table,
                 const value_context& context)
      : conn_(conn),
        settings_(settings),
        plan_(plan),
        table_(table),
        context_(context) {
    temp_name_[0] = '\0';
  }

  ~load_file_sink() override { remove_file(); }

  // Takes the line buffer and creates the file. Returns 0, or -1 after
  // printing why.
  int start() {
    // A line feed and the terminator follow the values.
    line_.reset(new (std::nothrow) char[values_size(table_) + 1]);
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
    temp_name_[0] = '\0';
  }

  // Sends the LOAD DATA statement for the file. Returns 0 when the server
  // loaded it, else -1 after the messages.
  int load() {
    constexpr char HEAD[] = "LOAD DATA INFILE '";
    constexpr char MIDDLE[] = "' REPLACE INTO table ";
    constexpr char TAIL[] =
        " CHARACTER SET latin1 fields terminated by ',' enclosed by '''' "
        "escaped by '";
    const char* name = settings_.table_name.c_str();
    const std::size_t path_length = std::strlen(temp_name_);
    // The escaped backslash takes at most two bytes, then the closing
    // quote.
    const std::size_t size = sizeof HEAD + 2 * path_length + sizeof MIDDLE +
                             put_table_name(nullptr, name) + sizeof TAIL + 3;
    std::unique_ptr<char[]> query(new (std::nothrow) char[size]);
    if (!query) {
      fprintf(stderr,
              "Memory allocation error in function do_inserts (query)\n");
      return -1;
    }
    char* p = query.get();
    std::memcpy(p, HEAD, sizeof HEAD - 1);
    p += sizeof HEAD - 1;
    p += mysql_real_escape_string(conn_, p, temp_name_, path_length);
    std::memcpy(p, MIDDLE, sizeof MIDDLE - 1);
    p += sizeof MIDDLE - 1;
    p += put_table_name(p, name);
    std::memcpy(p, TAIL, sizeof TAIL - 1);
    p += sizeof TAIL - 1;
    // The file's escape character is the backslash whatever the server's
    // SQL mode: left to its default, NO_BACKSLASH_ESCAPES turns escaping
    // off and every escape of the file would load as text. The
    // connection's own escaping writes the literal right for either mode.
    p += mysql_real_escape_string(conn_, p, "\\", 1);
    *p++ = '\'';
    *p = '\0';
    const std::size_t length = static_cast<std::size_t>(p - query.get());

    if (settings_.verbosity >= 2) fprintf(stderr, "%s\n", query.get());
    if (mysql_real_query(conn_, query.get(), length) != 0) {
      fprintf(stderr, "Error sending LOAD DATA INFILE from file '%s'\n",
              temp_name_);
      print_detailed_report(conn_);
      return -1;
    }
    return 0;
  }

  MYSQL* conn_;
  const import_settings& settings_;
  const column_plan& plan_;
  const xbase_table* table_;
  value_context context_;
  std::unique_ptr<char[]> line_;
  std::unique_ptr<char[]> file_buffer_;
  FILE* file_ = nullptr;
  char temp_name_[sizeof TEMP_TEMPLATE];
};

}  // namespace

std::unique_ptr<record_sink> make_load_file_sink(
    MYSQL* conn, const import_settings& settings, const column_plan& plan,
    const xbase_table* table, const value_context& context) {
  std::unique_ptr<load_file_sink> sink(
      new (std::nothrow) load_file_sink(conn, settings, plan, table, context));
  if (!sink) {
    fprintf(stderr, "Memory allocation error in function do_inserts (query)\n");
    return nullptr;
  }
  if (sink->start() != 0) return nullptr;
  return sink;
}
