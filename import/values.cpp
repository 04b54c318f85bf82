#include "import/values.h"

#include <cstring>
#include <type_traits>

namespace {

// A value is worked on in a copy of its field: the widest field is 255
// bytes.
static_assert(std::is_same_v<decltype(xbase_field::length), std::uint8_t>);
constexpr std::size_t SCRATCH_SIZE = 256;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// True when an N value reads as a number that SQL takes unquoted: an
// optional sign, digits with at most one decimal point among or around
// them, then only blanks.
bool reads_as_number(const char* text, std::size_t size) {
  const char* end = text + size;
  if (text < end && (*text == '+' || *text == '-')) text++;
  int digits = 0;
  bool point = false;
  for (; text < end && !is_blank(*text); text++) {
    if (*text >= '0' && *text <= '9') {
      digits++;
    } else if (*text == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  for (; text < end; text++) {
    if (!is_blank(*text)) return false;
  }
  return digits > 0;
}

// True for an N value made of asterisks only: the xBase mark of a number
// that did not fit its field or is missing.
bool only_asterisks(const char* text, std::size_t size) {
  if (size == 0) return false;
  for (std::size_t i = 0; i < size; i++) {
    if (text[i] != '*') return false;
  }
  return true;
}

void upper_ascii(char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) {
    if (text[i] >= 'a' && text[i] <= 'z')
      text[i] = static_cast<char>(text[i] - 0x20);
  }
}

void lower_ascii(char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) {
    if (text[i] >= 'A' && text[i] <= 'Z')
      text[i] = static_cast<char>(text[i] + 0x20);
  }
}

// Writes text escaped for a quoted field of the LOAD DATA file; returns
// the bytes written.
std::size_t escape_for_load(char* out, const char* text, std::size_t size) {
  char* p = out;
  for (std::size_t i = 0; i < size; i++) {
    switch (text[i]) {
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
      default: *p++ = text[i]; break;
    }
  }
  return static_cast<std::size_t>(p - out);
}

// Writes text for an SQL script in a form that means the same whatever the
// sql_mode: between quotes with quotes doubled, or, when it holds a
// backslash or a control byte (which NO_BACKSLASH_ESCAPES and the client
// programs treat differently), as an introduced hex literal.
char* put_script_text(const char* text, std::size_t size, char* p) {
  bool plain = true;
  for (std::size_t i = 0; i < size && plain; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    plain = c >= 0x20 && c != '\\' && c != 0x7F;
  }
  if (plain) {
    *p++ = '\'';
    for (std::size_t i = 0; i < size; i++) {
      if (text[i] == '\'') *p++ = '\'';
      *p++ = text[i];
    }
    *p++ = '\'';
    return p;
  }
  static const char HEX[] = "0123456789ABCDEF";
  constexpr char INTRODUCER[] = "_latin1 X'";
  std::memcpy(p, INTRODUCER, sizeof INTRODUCER - 1);
  p += sizeof INTRODUCER - 1;
  for (std::size_t i = 0; i < size; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    *p++ = HEX[c >> 4];
    *p++ = HEX[c & 15];
  }
  *p++ = '\'';
  return p;
}

// Writes text between quotes, escaped for where it goes; returns the end.
char* put_quoted(const value_context& context, const char* text,
                 std::size_t size, char* p) {
  if (context.script) return put_script_text(text, size, p);
  *p++ = '\'';
  if (context.load_file) {
    p += escape_for_load(p, text, size);
  } else {
    // The connection's own escaping stays right whatever the server's
    // SQL mode and character set; it never writes more than two bytes per
    // byte and the terminator, which the closing quote overwrites.
    p += mysql_real_escape_string(context.conn, p, text, size);
  }
  *p++ = '\'';
  return p;
}

// Copies a field's value into scratch up to its first NUL byte; returns
// the size kept.
std::size_t take_value(const xbase_table* table, const xbase_record& record,
                       std::size_t field, char* scratch) {
  const xbase_span value = xbase_field_value(table, record, field);
  std::size_t size = value.size;
  const void* nul = std::memchr(value.data, '\0', size);
  if (nul) {
    size = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) -
                                    value.data);
  }
  std::memcpy(scratch, value.data, size);
  return size;
}

char* write_number(const value_context& context, char* text, std::size_t size,
                   char* p) {
  // Asterisks mark a number that did not fit or is missing. It goes as an
  // empty value: sent as it is, a strict server refuses the record.
  if (only_asterisks(text, size)) size = 0;
  if (context.upper) upper_ascii(text, size);
  if (context.lower) lower_ascii(text, size);
  if (size == 0) {
    // \N is the file's NULL; quoted, the file's '0' and SQL's 0 load the
    // same number.
    const char* empty = context.load_file
                            ? (context.allow_nulls ? "\\N" : "'0'")
                            : (context.allow_nulls ? "NULL" : "0");
    const std::size_t n = std::strlen(empty);
    std::memcpy(p, empty, n);
    return p + n;
  }
  if (!context.load_file && reads_as_number(text, size)) {
    // Digits, sign, point and blanks need no escaping.
    std::memcpy(p, text, size);
    return p + size;
  }
  return put_quoted(context, text, size, p);
}

char* write_text(const value_context& context, bool translate, char* text,
                 std::size_t size, char* p) {
  if (context.trim) {
    while (size > 0 && is_space(*text)) {
      text++;
      size--;
    }
  }
  if (translate && context.cvt->on) {
    // A byte mapped to 0 ends the value there.
    for (std::size_t i = 0; i < size; i++) {
      text[i] = static_cast<char>(
          context.cvt->map[static_cast<unsigned char>(text[i])]);
      if (text[i] == '\0') {
        size = i;
        break;
      }
    }
  }
  if (context.upper) upper_ascii(text, size);
  if (context.lower) lower_ascii(text, size);
  return put_quoted(context, text, size, p);
}

}  // namespace

value_context make_value_context(const import_settings& settings, MYSQL* conn,
                                 const conversion* cvt) {
  return {conn,
          cvt,
          settings.quick_mode != 0 && !settings.sql_file,
          settings.sql_file.has_value(),
          settings.allow_nulls != 0,
          settings.trim_values != 0,
          settings.upper_values != 0,
          settings.lower_values != 0};
}

std::size_t values_size(const xbase_table* table) {
  std::size_t size = 1;
  for (std::size_t i = 0; i < table->field_count; i++) {
    // "_latin1 X''" and the comma around two hex digits a byte.
    size += 2 * std::size_t{table->fields[i].length} + 12;
  }
  return size;
}

char* write_record_values(const value_context& context, const column_plan& plan,
                          const xbase_table* table, const xbase_record& record,
                          char* out) {
  char scratch[SCRATCH_SIZE];
  char* p = out;
  for (const plan_column& column : plan.columns) {
    if (column.name.empty()) continue;
    if (p != out) *p++ = ',';
    const std::size_t size = take_value(table, record, column.field, scratch);
    switch (column.writer) {
      case WRITE_NUMBER: p = write_number(context, scratch, size, p); break;
      case WRITE_TEXT: p = write_text(context, true, scratch, size, p); break;
      case WRITE_OTHER: p = write_text(context, false, scratch, size, p); break;
    }
  }
  return p;
}
