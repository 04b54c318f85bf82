// Record transfer: every live record goes to the server, as one INSERT per
// record or, in quick mode, as one line of a temporary file that a single
// LOAD DATA INFILE statement loads.
//
// One statement buffer serves the whole run. It is sized from the field
// widths so that the longest record fits: per field a comma, two quotes and
// every byte escaped (two bytes), never fewer than 7 bytes. Values are
// trimmed, translated and case-changed in their slots, then escaped
// straight into the buffer; nothing is allocated per value.
//
// Quick-mode file, one line per live record, read by the server with
//   fields terminated by ',' enclosed by '''' escaped by '\\':
//   'text','12',\N,''
// Inside the quotes a backslash goes before backslash and quote, and line
// feed and carriage return are written \n and \r, so that every value
// comes back byte for byte. An unquoted \N is SQL NULL; '' is the empty
// string.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/strcase.h"
#include "import/settings.h"
#include "import/steps.h"

namespace {

// The conversion file's lines are read through a buffer of this size; a
// longer line is read on as if it were the next one.
constexpr int CONVERT_LINE_SIZE = 256;

// Bytes that stdio gathers before one write to the quick-mode file.
constexpr std::size_t QUICK_FILE_BUFFER = 1 << 20;

// mkstemp's template: "/tmp", the prefix "xbim", six unique characters.
constexpr char TEMP_TEMPLATE[] = "/tmp/xbimXXXXXX";

// The conversion table as a map from every byte to what it becomes.
//
// The table the file describes is the byte string source 1, target 1,
// source 2, target 2, ..., ended by a zero byte; a byte is translated when
// its first occurrence in that string is a source, into the byte behind
// it. So with 65 66 and 66 67, A becomes B but B stays B: it occurs first
// as a target. A code of 0 ends the string there; a source translated into
// 0 ends the value at that byte. Working the string out once into a map
// gives each value byte the same result with one look-up.
struct conversion {
  unsigned char map[256];
  bool seen[256];  // occurs in the string so far
  bool ended;      // a zero code has ended the string
  int entries;     // complete entry lines read
  bool on;         // the file declared at least one entry
};

void init_conversion(conversion* c) {
  for (int b = 0; b < 256; b++) {
    c->map[b] = static_cast<unsigned char>(b);
    c->seen[b] = false;
  }
  c->ended = false;
  c->entries = 0;
  c->on = false;
}

void add_entry(conversion* c, unsigned char source, unsigned char target) {
  c->entries++;
  if (c->ended) return;
  if (source == 0) {
    c->ended = true;
    return;
  }
  if (!c->seen[source]) {
    c->seen[source] = true;
    c->map[source] = target;
  }
  if (target == 0) {
    c->ended = true;
    return;
  }
  c->seen[target] = true;
}

// True when text starts with a number as atoi reads one: blanks, an
// optional sign, a digit.
bool starts_with_number(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  if (*text == '+' || *text == '-') text++;
  return *text >= '0' && *text <= '9';
}

// The number at the start of text as atoi reads it, held to the range of
// int instead of overflowing.
int read_int(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Reads the next line piece into line. Returns false at the end of the
// file. *number counts the lines: it moves on after a piece that ended a
// line.
bool next_line(FILE* file, char* line, int* number, bool* line_ended) {
  if (!fgets(line, CONVERT_LINE_SIZE, file)) return false;
  if (*line_ended) (*number)++;
  const std::size_t n = std::strlen(line);
  *line_ended = n > 0 && line[n - 1] == '\n';
  return true;
}

// Loads the conversion file path into c: line 1 holds the number of
// entries, each of the next lines one entry of two numbers (source and
// target code, low eight bits kept). A file that breaks off or holds a line
// without two numbers is warned about and the table keeps the entries
// before that line; a file that cannot be opened leaves c off.
void load_conversion(const char* path, conversion* c) {
  init_conversion(c);
  FILE* file = fopen(path, "r");
  if (!file) {
    fprintf(stderr, "Cannot open convert file '%s'.\n", path);
    return;
  }
  char line[CONVERT_LINE_SIZE];
  int number = 0;
  bool line_ended = true;
  if (!next_line(file, line, &number, &line_ended)) {
    fprintf(stderr,
            "Warning: convert file '%s' line %d: entry count missing; "
            "table cut to %d entries\n",
            path, 1, 0);
    fclose(file);
    return;
  }
  const int declared = read_int(line);
  if (verbosity >= 2) {
    printf("Using conversion table '%s' with %d entries\n", path, declared);
  }
  if (declared < 0) {
    fprintf(stderr,
            "Warning: convert file '%s' line %d: negative entry count; "
            "table cut to %d entries\n",
            path, number, 0);
  }
  // The count comes from the file: it only bounds the reading, and
  // nothing is reserved by it.
  while (c->entries < declared) {
    if (!next_line(file, line, &number, &line_ended)) {
      fprintf(stderr,
              "Warning: convert file '%s' line %d: entry missing; "
              "table cut to %d entries\n",
              path, number + 1, c->entries);
      break;
    }
    char* rest = nullptr;
    const char* first = strtok_r(line, " \t\r\n", &rest);
    const char* second = first ? strtok_r(nullptr, " \t\r\n", &rest) : nullptr;
    if (!first || !second || !starts_with_number(first) ||
        !starts_with_number(second)) {
      fprintf(stderr,
              "Warning: convert file '%s' line %d: entry without two "
              "numbers; table cut to %d entries\n",
              path, number, c->entries);
      break;
    }
    add_entry(c, static_cast<unsigned char>(std::strtol(first, nullptr, 10)),
              static_cast<unsigned char>(std::strtol(second, nullptr, 10)));
  }
  c->on = declared > 0 && c->entries > 0;
  fclose(file);
}

// Translates text in place, each byte looked up once.
void translate(const conversion* c, char* text) {
  for (char* p = text; *p != '\0'; p++) {
    *p = static_cast<char>(c->map[static_cast<unsigned char>(*p)]);
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// True when an N value reads as a number that SQL takes unquoted: an
// optional sign, digits with at most one decimal point among or around
// them, then only blanks.
bool reads_as_number(const char* text) {
  if (*text == '+' || *text == '-') text++;
  int digits = 0;
  bool point = false;
  for (; *text != '\0' && !is_blank(*text); text++) {
    if (*text >= '0' && *text <= '9') {
      digits++;
    } else if (*text == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  for (; *text != '\0'; text++) {
    if (!is_blank(*text)) return false;
  }
  return digits > 0;
}

// True for an N value made of asterisks only: the xBase mark of a number
// that did not fit its field or is missing.
bool only_asterisks(const char* text) {
  if (*text != '*') return false;
  while (*text == '*') text++;
  return *text == '\0';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Writes text escaped for a quoted field of the quick-mode file; returns
// the bytes written.
std::size_t escape_for_load(char* out, const char* text) {
  char* p = out;
  for (; *text != '\0'; text++) {
    switch (*text) {
      case '\\':
        *p++ = '\\';
        *p++ = '\\';
        break;
      case '\'':
        *p++ = '\\';
        *p++ = '\'';
        break;
      case '\n':
        *p++ = '\\';
        *p++ = 'n';
        break;
      case '\r':
        *p++ = '\\';
        *p++ = 'r';
        break;
      default: *p++ = *text; break;
    }
  }
  return static_cast<std::size_t>(p - out);
}

// Writes the values of one record from start on; returns the end. Fields
// without a name are left out.
char* write_values(MYSQL* conn, xbase_value* slots, std::size_t count,
                   const conversion* cvt, char* start) {
  char* p = start;
  for (std::size_t i = 0; i < count; i++) {
    xbase_value& slot = slots[i];
    if (slot.name[0] == '\0') continue;
    if (p != start) *p++ = ',';
    char* value = slot.value;

    // F (dBASE IV floating point) holds numbers written as N holds them.
    if (slot.type == 'N' || slot.type == 'F') {
      // Asterisks mark a number that did not fit or is missing. It goes as
      // an empty value: sent as it is, a strict server refuses the record.
      if (only_asterisks(value)) value[0] = '\0';
      if (upper_values) str_upper(value);
      if (lower_values) str_lower(value);
      if (value[0] == '\0') {
        // \N is the file's NULL; quoted, the file's '0' and SQL's 0 load
        // the same number.
        const char* empty = quick_mode ? (allow_nulls ? "\\N" : "'0'")
                                       : (allow_nulls ? "NULL" : "0");
        const std::size_t n = std::strlen(empty);
        std::memcpy(p, empty, n);
        p += n;
        continue;
      }
      if (!quick_mode && reads_as_number(value)) {
        // Digits, sign, point and blanks need no escaping.
        const std::size_t n = std::strlen(value);
        std::memcpy(p, value, n);
        p += n;
        continue;
      }
    } else {
      if (trim_values) {
        while (is_space(*value)) value++;
      }
      if (cvt->on && slot.type == 'C') translate(cvt, value);
      if (upper_values) str_upper(value);
      if (lower_values) str_lower(value);
    }

    *p++ = '\'';
    if (quick_mode) {
      p += escape_for_load(p, value);
    } else {
      // The connection's own escaping stays right whatever the server's
      // SQL mode and character set; it never writes more than two bytes
      // per byte and the terminator, which the closing quote overwrites.
      p += mysql_real_escape_string(conn, p, value, std::strlen(value));
    }
    *p++ = '\'';
  }
  return p;
}

// Bytes the statement buffer needs for any record of table, prefix and
// terminator included.
std::size_t statement_size(const char* name, const xbase_table* table) {
  std::size_t size = put_table_name(nullptr, name) + 26;
  for (std::size_t i = 0; i < table->field_count; i++) {
    const std::size_t field = 2 * std::size_t{table->fields[i].length} + 3;
    size += field < 7 ? 7 : field;
  }
  return size;
}

// Ends the run after a failure of the quick transfer: the file goes, the
// caller's buffers are released.
[[noreturn]] void end_quick_run(MYSQL* conn, xbase_table* table,
                                const char* temp_name) {
  if (unlink(temp_name) != 0) {
    fprintf(stderr, "Error while removing temporary file '%s'.\n", temp_name);
  }
  end_run(conn, table);
}

// Creates the quick-mode file: newly (never an existing file or a link),
// readable by the server, with a unique name written into name. Returns
// the stream, or null with nothing left behind.
FILE* create_quick_file(char* name, char* buffer) {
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
  if (buffer) setvbuf(file, buffer, _IOFBF, QUICK_FILE_BUFFER);
  return file;
}

// Sends the LOAD DATA statement for the quick-mode file. Returns 0 when
// the server loaded it, else -1 after the messages.
int load_quick_file(MYSQL* conn, const char* name, xbase_table* table,
                    const char* temp_name) {
  constexpr char HEAD[] = "LOAD DATA INFILE '";
  constexpr char MIDDLE[] = "' REPLACE INTO table ";
  constexpr char TAIL[] =
      " CHARACTER SET latin1 fields terminated by ',' enclosed by '''' "
      "escaped by '";
  const std::size_t path_length = std::strlen(temp_name);
  // The escaped backslash takes at most two bytes, then the closing quote.
  const std::size_t size = sizeof HEAD + 2 * path_length + sizeof MIDDLE +
                           put_table_name(nullptr, name) + sizeof TAIL + 3;
  std::unique_ptr<char[]> query(new (std::nothrow) char[size]);
  if (!query) {
    fprintf(stderr, "Memory allocation error in function do_inserts (query)\n");
    end_quick_run(conn, table, temp_name);
  }
  char* p = query.get();
  std::memcpy(p, HEAD, sizeof HEAD - 1);
  p += sizeof HEAD - 1;
  p += mysql_real_escape_string(conn, p, temp_name, path_length);
  std::memcpy(p, MIDDLE, sizeof MIDDLE - 1);
  p += sizeof MIDDLE - 1;
  p += put_table_name(p, name);
  std::memcpy(p, TAIL, sizeof TAIL - 1);
  p += sizeof TAIL - 1;
  // The file's escape character is the backslash whatever the server's SQL
  // mode: left to its default, NO_BACKSLASH_ESCAPES turns escaping off and
  // every escape of the file would load as text. The connection's own
  // escaping writes the literal right for either mode.
  p += mysql_real_escape_string(conn, p, "\\", 1);
  *p++ = '\'';
  *p = '\0';
  const std::size_t length = static_cast<std::size_t>(p - query.get());

  if (verbosity >= 2) fprintf(stderr, "%s\n", query.get());
  if (mysql_real_query(conn, query.get(), length) != 0) {
    fprintf(stderr, "Error sending LOAD DATA INFILE from file '%s'\n",
            temp_name);
    print_detailed_report(conn);
    return -1;
  }
  return 0;
}

}  // namespace

void do_inserts(MYSQL* conn, const char* name, xbase_table* table) {
  if (verbosity >= 2) printf("Inserting records\n");

  conversion cvt;
  init_conversion(&cvt);
  if (conversion_file) load_conversion(conversion_file->c_str(), &cvt);

  const std::size_t size = statement_size(name, table);
  std::unique_ptr<char[]> query(new (std::nothrow) char[size]);
  if (!query) {
    fprintf(stderr, "Memory allocation error in function do_inserts (query)\n");
    end_run(conn, table);
  }

  char* values_start = query.get();
  FILE* quick_file = nullptr;
  char temp_name[sizeof TEMP_TEMPLATE];
  std::memcpy(temp_name, TEMP_TEMPLATE, sizeof TEMP_TEMPLATE);
  // Without memory for the large buffer, stdio's own one serves.
  std::unique_ptr<char[]> file_buffer;
  if (quick_mode) {
    file_buffer.reset(new (std::nothrow) char[QUICK_FILE_BUFFER]);
    quick_file = create_quick_file(temp_name, file_buffer.get());
    if (!quick_file) {
      // Nothing can be loaded: the run has failed.
      fprintf(stderr, "Cannot open file '%s' for writing\n", TEMP_TEMPLATE);
      query.reset();
      file_buffer.reset();
      end_run(conn, table);
    }
  } else {
    constexpr char HEAD[] = "INSERT INTO ";
    constexpr char TAIL[] = " VALUES (";
    std::memcpy(values_start, HEAD, sizeof HEAD - 1);
    values_start += sizeof HEAD - 1;
    values_start += put_table_name(values_start, name);
    std::memcpy(values_start, TAIL, sizeof TAIL - 1);
    values_start += sizeof TAIL - 1;
  }

  for (std::uint32_t n = 0; n < table->record_count; n++) {
    xbase_value* slots = xbase_alloc_record(table);
    if (slots == xbase_fail<xbase_value>()) continue;
    const int state = xbase_read_record(table, slots, n);
    if (state != XBASE_VALID) {
      xbase_free_record(table, slots);
      // The file ends before this record, and so before every later one.
      if (state != XBASE_DELETED) break;
      continue;
    }
    char* end =
        write_values(conn, slots, table->field_count, &cvt, values_start);
    if (!quick_mode) *end++ = ')';
    const std::size_t length = static_cast<std::size_t>(end - query.get());
    *end = '\0';

    if (verbosity >= 2 && n % 100 == 0) printf("Inserting record %u\n", n);
    if (quick_mode) {
      *end = '\n';
      fwrite(query.get(), 1, length + 1, quick_file);
    } else if (mysql_real_query(conn, query.get(), length) != 0) {
      fprintf(stderr, "Error sending INSERT in record %04u\n", n);
      print_detailed_report(conn);
      if (verbosity >= 2) fprintf(stderr, "%s", query.get());
    }
    xbase_free_record(table, slots);
  }
  query.reset();
  if (!quick_mode) return;

  // Everything written must be in the file before the server reads it; a
  // file cut short by a full disk would load as if it were whole.
  const bool written = !ferror(quick_file);
  if (fclose(quick_file) != 0 || !written) {
    fprintf(stderr, "Error writing temporary file '%s'\n", temp_name);
    file_buffer.reset();
    end_quick_run(conn, table, temp_name);
  }
  file_buffer.reset();

  const int loaded = load_quick_file(conn, name, table, temp_name);
  if (unlink(temp_name) != 0) {
    fprintf(stderr, "Error while removing temporary file '%s'.\n", temp_name);
  }
  // A refused LOAD DATA loads nothing at all: the run has failed.
  if (loaded != 0) end_run(conn, table);
}

char* write_record_values(MYSQL* conn, xbase_value* slots, std::size_t count,
                          char* start) {
  // The micro-benchmark's way in: the record as do_inserts writes it when
  // no conversion file is given.
  conversion cvt;
  init_conversion(&cvt);
  return write_values(conn, slots, count, &cvt, start);
}
