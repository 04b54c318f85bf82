#include "import/values.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "common/strcase.h"
#include "common/visible.h"

namespace {

// A value is worked on in a copy of its field: the widest field is 65,535
// bytes (Clipper's long character fields).
static_assert(std::is_same_v<decltype(xbase_field::length), std::uint16_t>);
constexpr std::size_t SCRATCH_SIZE = 65536;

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

void upper_ascii(char* text, std::size_t size) { str_upper_n(text, size); }

void lower_ascii(char* text, std::size_t size) { str_lower_n(text, size); }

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
      case '\0':
        *p++ = '\\';
        *p++ = '0';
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
char* put_script_text(const char* text, std::size_t size, bool utf8, char* p) {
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
  const char* introducer = utf8 ? "_utf8mb4 X'" : "_latin1 X'";
  std::memcpy(p, introducer, std::strlen(introducer));
  p += std::strlen(introducer);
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
  if (context.script) {
    return put_script_text(text, size, context.encoding != nullptr, p);
  }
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

// Bytes of a number as plain_number writes it: sign, 65 digits, point and
// 30 decimals.
constexpr std::size_t TYPED_NUMBER_SIZE = 100;

// Reads the number that text spells as writers put it in N fields: blanks
// around it, a leading '+' or '-', thousands separators (',' '.' ' or a
// blank, in groups of three), a decimal point or comma, an exponent
// (8.401E+10). Of '.' and ',' together the last one is the decimal mark;
// one ',' alone is one too, unless three digits follow it in a field
// without three decimals (1,234 is a thousand and more); several of one
// kind separate thousands. Writes it as SQL reads a number: an optional
// '-', the digits before the point without leading zeros, and at most
// scale decimals, rounded half away from zero. Returns the bytes written
// (at most TYPED_NUMBER_SIZE), or -1 when text is no number or needs more
// than integer_digits digits before the point.
int plain_number(const char* text, std::size_t size, int field_decimals,
                 int integer_digits, int scale, char* out) {
  while (size > 0 && is_space(text[size - 1])) size--;
  std::size_t i = 0;
  while (i < size && is_space(text[i])) i++;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    i++;
  }
  // The mantissa runs to the exponent or the end.
  std::size_t end = i;
  while (end < size && text[end] != 'e' && text[end] != 'E') end++;
  long exponent = 0;
  if (end < size) {
    std::size_t k = end + 1;
    bool minus = false;
    if (k < size && (text[k] == '+' || text[k] == '-'))
      minus = text[k++] == '-';
    if (k == size) return -1;
    for (; k < size; k++) {
      if (text[k] < '0' || text[k] > '9') return -1;
      if (exponent < 1000) exponent = exponent * 10 + (text[k] - '0');
    }
    if (minus) exponent = -exponent;
  }
  // Which mark is the decimal one.
  std::size_t dots = 0, commas = 0, last_dot = 0, last_comma = 0;
  for (std::size_t k = i; k < end; k++) {
    const char c = text[k];
    if (c == '.') {
      dots++;
      last_dot = k;
    } else if (c == ',') {
      commas++;
      last_comma = k;
    } else if (!(c >= '0' && c <= '9') && c != '\'' && c != ' ') {
      return -1;
    }
  }
  char mark = 0;
  if (dots != 0 && commas != 0) {
    mark = last_dot > last_comma ? '.' : ',';
  } else if (commas == 1) {
    const std::size_t after = end - last_comma - 1;
    if (after != 3 || field_decimals == 3) mark = ',';
  } else if (dots == 1) {
    mark = '.';
  }
  if ((mark == '.' && dots != 1) || (mark == ',' && commas != 1)) return -1;
  // The digits before the mark, in groups of three after the first when
  // separated at all.
  std::string whole, fraction;
  std::size_t group = 0;
  bool grouped = false, first_group = true;
  std::size_t k = i;
  for (; k < end && text[k] != mark; k++) {
    const char c = text[k];
    if (c >= '0' && c <= '9') {
      whole += c;
      group++;
      continue;
    }
    // A separator: the group before it is complete.
    if (group == 0 || group > 3 || (!first_group && group != 3)) return -1;
    grouped = true;
    first_group = false;
    group = 0;
  }
  if (grouped && group != 3) return -1;
  if (k < end) {
    for (k++; k < end; k++) {
      if (text[k] < '0' || text[k] > '9') return -1;
      fraction += text[k];
    }
  }
  if (whole.empty() && fraction.empty()) return -1;
  // The exponent moves the point.
  if (exponent > 0) {
    const std::size_t move = static_cast<std::size_t>(exponent);
    if (fraction.size() < move) fraction.append(move - fraction.size(), '0');
    whole += fraction.substr(0, move);
    fraction.erase(0, move);
  } else if (exponent < 0) {
    const std::size_t move = static_cast<std::size_t>(-exponent);
    if (whole.size() < move) whole.insert(0, move - whole.size(), '0');
    fraction.insert(0, whole.substr(whole.size() - move));
    whole.erase(whole.size() - move);
  }
  // Rounded to the column's decimals, half away from zero.
  const std::size_t keep = static_cast<std::size_t>(scale);
  if (fraction.size() > keep) {
    const bool up = fraction[keep] >= '5';
    fraction.erase(keep);
    if (up) {
      std::string digits = whole + fraction;
      std::size_t d = digits.size();
      while (d > 0 && digits[d - 1] == '9') digits[--d] = '0';
      if (d == 0) {
        digits.insert(0, 1, '1');
      } else {
        digits[d - 1]++;
      }
      whole = digits.substr(0, digits.size() - fraction.size());
      fraction = digits.substr(digits.size() - fraction.size());
    }
  }
  const std::size_t zeros = whole.find_first_not_of('0');
  whole.erase(0, zeros == std::string::npos ? whole.size() : zeros);
  if (whole.size() > static_cast<std::size_t>(integer_digits)) return -1;
  if (whole.empty()) whole = "0";
  std::string number;
  const bool zero =
      whole == "0" && fraction.find_first_not_of('0') == std::string::npos;
  if (negative && !zero) number += '-';
  number += whole;
  if (!fraction.empty()) number += '.' + fraction;
  if (number.size() > TYPED_NUMBER_SIZE) return -1;
  std::memcpy(out, number.data(), number.size());
  return static_cast<int>(number.size());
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
      const char original = text[i];
      text[i] = static_cast<char>(
          context.cvt->map[static_cast<unsigned char>(text[i])]);
      // A NUL of the value itself (V, memo) stays a NUL.
      if (text[i] == '\0' && original != '\0') {
        size = i;
        break;
      }
    }
  }
  if (translate && context.encoding) {
    // The file's code page to UTF-8; a value that does not decode is
    // refused by the caller, which knows the record and the field.
    import_encoding* e = context.encoding;
    const std::size_t bound = codepage_output_bound(e->values, size);
    if (e->buffer.size() < bound + 1) e->buffer.resize(bound + 1);
    codepage_span span{};
    if (codepage_convert(&e->values, text, size, e->buffer.data(),
                         e->buffer.size(), &span) != 0) {
      e->bad_offset = span.bad_offset;
      return nullptr;
    }
    text = e->buffer.data();
    size = span.out_size;
  }
  if (context.upper) upper_ascii(text, size);
  if (context.lower) lower_ascii(text, size);
  return put_quoted(context, text, size, p);
}

char* write_null(const value_context& context, char* p) {
  const char* null = context.load_file ? "\\N" : "NULL";
  const std::size_t n = std::strlen(null);
  std::memcpy(p, null, n);
  return p + n;
}

// Writes the decoded value of a binary field: numbers unquoted in INSERT
// text, dates and times quoted. Sets *bad when the bytes are no value.
char* write_decoded(const value_context& context, const xbase_table* table,
                    const xbase_record& record, std::size_t field, bool quote,
                    bool* bad, char* p) {
  const xbase_span bytes = xbase_field_bytes(table, record, field);
  char text[XBASE_DECODED_SIZE];
  const int length =
      table->fields[field].info->decode(bytes.data, bytes.size, text);
  if (length == XBASE_DECODED_BAD) *bad = true;
  if (length < 0) return write_null(context, p);
  const std::size_t size = static_cast<std::size_t>(length);
  if (quote || context.load_file) return put_quoted(context, text, size, p);
  std::memcpy(p, text, size);
  return p + size;
}

// Writes a memo value: text through the character treatments, or bytes.
char* write_memo(const value_context& context, const xbase_table* table,
                 const xbase_record& record, std::size_t field, bool as_text,
                 bool* bad, char* p) {
  xbase_span value;
  bool binary = false;
  const int state = xbase_memo_value(table, record, field, &value, &binary);
  if (state == XBASE_DECODED_BAD) *bad = true;
  if (state != 0) return write_null(context, p);
  if (!as_text || value.size == 0) {
    return put_quoted(context, reinterpret_cast<const char*>(value.data),
                      value.size, p);
  }
  // The value lies in the memo's own buffer, which the treatments may
  // change: it is read afresh for every value.
  char* text = reinterpret_cast<char*>(table->memo->buffer.get());
  return write_text(context, true, text, value.size, p);
}

// Says why a record is refused: on the error stream, or held for the
// caller (value_context::held_messages).
[[gnu::format(printf, 2, 3)]] void say_refused(const value_context& context,
                                               const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!context.held_messages) {
    vfprintf(stderr, format, args);
    va_end(args);
    return;
  }
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (size > 0) {
    std::string& held = *context.held_messages;
    const std::size_t at = held.size();
    held.resize(at + static_cast<std::size_t>(size) + 1);
    std::vsnprintf(held.data() + at, static_cast<std::size_t>(size) + 1, format,
                   again);
    held.resize(at + static_cast<std::size_t>(size));
  }
  va_end(again);
}

// Says why a record is refused under --typed.
void refuse(const value_context& context, const xbase_record& record,
            const xbase_field& field, const char* text, std::size_t size,
            const char* what) {
  say_refused(context,
              "Refused record %04u: field %s holds '%s', which is %s\n",
              record.number, visible_text(field.name).c_str(),
              visible_bytes(text, size).c_str(), what);
}

bool all_zeros(const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) {
    if (text[i] != '0') return false;
  }
  return true;
}

// A D value as a DATE: 'YYYY-MM-DD'; blank and zeros (the writers' "no
// date") NULL. Returns null for anything else.
char* write_typed_date(const value_context& context, const char* text,
                       std::size_t size, char* p) {
  if (size == 0 || all_zeros(text, size)) return write_null(context, p);
  int year, month, day;
  if (xbase_date_parse(text, size, &year, &month, &day) != 0) return nullptr;
  const char date[10] = {text[0], text[1], text[2], text[3], '-',
                         text[4], text[5], '-',     text[6], text[7]};
  return put_quoted(context, date, sizeof date, p);
}

// An L value as a BOOLEAN. Returns null for a letter that is none.
char* write_typed_logical(const value_context& context, const char* text,
                          std::size_t size, char* p) {
  if (size == 0) return write_null(context, p);
  if (size != 1) return nullptr;
  const char* truth = nullptr;
  switch (xbase_logical_value(text[0])) {
    case XBASE_LOGICAL_TRUE: truth = "1"; break;
    case XBASE_LOGICAL_FALSE: truth = "0"; break;
    case XBASE_LOGICAL_UNKNOWN: return write_null(context, p);
    case XBASE_LOGICAL_BAD: return nullptr;
  }
  if (!truth) return nullptr;
  if (context.load_file) return put_quoted(context, truth, 1, p);
  *p++ = truth[0];
  return p;
}

// An N or F value as the number of its column: DECIMAL of the field's
// precision and scale with decimals, else the whole-number column of its
// width (plan.cpp). Blank and asterisks as today (0, or NULL with -n).
// Returns null for text that is no number or has more digits before the
// point than the column holds.
char* write_typed_number(const value_context& context, const xbase_field& field,
                         const char* text, std::size_t size, char* p) {
  if (size == 0 || only_asterisks(text, size)) {
    const char* empty = context.load_file
                            ? (context.allow_nulls ? "\\N" : "'0'")
                            : (context.allow_nulls ? "NULL" : "0");
    const std::size_t n = std::strlen(empty);
    std::memcpy(p, empty, n);
    return p + n;
  }
  int integer_digits, scale;
  if (field.decimals != 0) {
    int precision;
    typed_decimal(field, &precision, &scale);
    integer_digits = precision - scale;
  } else {
    // int, bigint or decimal (width, 0): the digits each holds whole.
    scale = 0;
    integer_digits = field.length <= 9    ? 9
                     : field.length <= 18 ? 18
                     : field.length <= 65 ? field.length
                                          : 65;
  }
  char number[TYPED_NUMBER_SIZE];
  const int n =
      plain_number(text, size, field.decimals, integer_digits, scale, number);
  if (n < 0) return nullptr;
  if (context.load_file) {
    return put_quoted(context, number, static_cast<std::size_t>(n), p);
  }
  std::memcpy(p, number, static_cast<std::size_t>(n));
  return p + n;
}

}  // namespace

value_context make_value_context(const import_settings& settings, MYSQL* conn,
                                 const conversion* cvt,
                                 value_problems* problems,
                                 import_encoding* encoding) {
  value_context context = {conn,
                           cvt,
                           settings.quick_mode != 0 && !settings.sql_file,
                           settings.sql_file.has_value(),
                           settings.allow_nulls != 0,
                           settings.trim_values != 0,
                           settings.upper_values != 0,
                           settings.lower_values != 0,
                           problems,
                           encoding && encoding->on ? encoding : nullptr,
                           nullptr};
  context.typed = settings.typed != 0;
  return context;
}

void print_value_problems(const value_problems& problems) {
  if (problems.records == 0) return;
  fprintf(stderr,
          "Warning: %llu records held values that could not be read (memo "
          "pointers, lengths, dates); they were loaded as NULL, the first in "
          "record %u\n",
          static_cast<unsigned long long>(problems.records), problems.first);
}

std::size_t values_size(const xbase_table* table,
                        const value_context* context) {
  // Text converted to UTF-8 takes at most three bytes a byte (U+FFFD for a
  // byte that does not decode).
  const std::size_t growth = context && context->encoding ? 3 : 1;
  std::size_t size = 1;
  for (std::size_t i = 0; i < table->field_count; i++) {
    const xbase_field& f = table->fields[i];
    // "_utf8mb4 X''" and the comma around two hex digits a byte.
    std::size_t field = 2 * growth * std::size_t{f.length} + 13;
    if (f.info->decode) field = std::max(field, XBASE_DECODED_SIZE + 13);
    // --typed writes numbers anew: an exponent may widen them.
    if (context && context->typed && f.info->kind == XBASE_KIND_NUMBER) {
      field = std::max(field, TYPED_NUMBER_SIZE + 13);
    }
    if (f.info->kind == XBASE_KIND_MEMO ||
        f.info->kind == XBASE_KIND_MEMO_BINARY) {
      field = table->memo ? 2 * growth * f.memo_longest + 13 : 13;
    }
    size += field;
  }
  return size;
}

char* write_record_values(const value_context& context, const column_plan& plan,
                          const xbase_table* table, const xbase_record& record,
                          char* out) {
  char scratch[SCRATCH_SIZE];
  char* p = out;
  bool bad = false;
  for (const plan_column& column : plan.columns) {
    if (column.name.empty()) continue;
    if (p != out) *p++ = ',';
    const std::size_t field = column.field;
    if (table->null_flags >= 0) {
      const int state = xbase_field_state(table, record, field);
      if (state == XBASE_DECODED_BAD) bad = true;
      if (state != 0) {
        p = write_null(context, p);
        continue;
      }
    }
    switch (column.writer) {
      case WRITE_NUMBER: {
        const std::size_t size = take_value(table, record, field, scratch);
        p = write_number(context, scratch, size, p);
        break;
      }
      case WRITE_TEXT:
      case WRITE_OTHER: {
        const std::size_t size = take_value(table, record, field, scratch);
        p = write_text(context, column.writer == WRITE_TEXT, scratch, size, p);
        break;
      }
      case WRITE_DECODED_NUMBER:
      case WRITE_DECODED_TEXT:
        p = write_decoded(context, table, record, field,
                          column.writer == WRITE_DECODED_TEXT, &bad, p);
        break;
      case WRITE_VARCHAR: {
        const xbase_span value = xbase_field_value(table, record, field);
        std::memcpy(scratch, value.data, value.size);
        p = write_text(context, true, scratch, value.size, p);
        break;
      }
      case WRITE_BINARY: {
        const xbase_span value = xbase_field_value(table, record, field);
        p = put_quoted(context, reinterpret_cast<const char*>(value.data),
                       value.size, p);
        break;
      }
      case WRITE_MEMO:
      case WRITE_MEMO_BINARY:
        p = write_memo(context, table, record, field,
                       column.writer == WRITE_MEMO, &bad, p);
        break;
      case WRITE_TYPED_DATE:
      case WRITE_TYPED_LOGICAL:
      case WRITE_TYPED_NUMBER: {
        const std::size_t size = take_value(table, record, field, scratch);
        const xbase_field& f = table->fields[field];
        char* end = nullptr;
        const char* what = "no date";
        if (column.writer == WRITE_TYPED_DATE) {
          end = write_typed_date(context, scratch, size, p);
        } else if (column.writer == WRITE_TYPED_LOGICAL) {
          end = write_typed_logical(context, scratch, size, p);
          what = "no logical value";
        } else {
          end = write_typed_number(context, f, scratch, size, p);
          what = f.decimals != 0 ? "no number that its DECIMAL column holds"
                                 : "no number that its column holds";
        }
        if (!end) {
          refuse(context, record, f, scratch, size, what);
          return nullptr;
        }
        p = end;
        break;
      }
    }
    if (!p) {
      // Character bytes that the file's code page does not decode.
      say_refused(
          context,
          "Refused record %04u: field %s holds bytes that are no %s text "
          "(byte %zu of its value)\n",
          record.number, visible_text(table->fields[field].name).c_str(),
          context.encoding->page.iconv_name.c_str(),
          context.encoding->bad_offset + 1);
      return nullptr;
    }
  }
  if (bad && context.problems) {
    if (context.problems->records == 0) context.problems->first = record.number;
    context.problems->records++;
  }
  return p;
}
