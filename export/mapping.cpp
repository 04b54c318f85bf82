#include "export/mapping.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The widest field a descriptor can describe: its length is one byte.
constexpr unsigned long WIDEST_FIELD = 255;

// FLOAT and DOUBLE columns without a fixed number of decimals report 31 (or
// more); their values come as the shortest text that gives the number back,
// in exponent form where that is shorter ("1e25").
constexpr unsigned int UNFIXED_DECIMALS = 31;

// The character set number of binary columns, whose bytes are no text.
constexpr unsigned int BINARY_CHARSET = 63;

// The declared length of LONGTEXT and LONGBLOB, the largest there is, in
// any character set.
constexpr unsigned long LARGEST_LENGTH = 4294967295ul;

// The width of an M field: the block number as up to 10 digits.
constexpr std::uint8_t MEMO_FIELD_WIDTH = 10;

// Width rules of the type table: the column's declared width, or a fixed
// one for integers (the longest value of the type with its sign).
constexpr int DECLARED = -1;

// One row per column type code: the class, how values are written, the
// type letter and the width. A code not listed gets no field.
struct type_row {
  enum_field_types type;
  column_class kind;
  value_form form;
  char letter;
  int width;  // DECLARED, or the fixed width
};

constexpr type_row TYPE_TABLE[] = {
    {MYSQL_TYPE_DECIMAL, INT_REAL, FORM_NUMBER, 'N', DECLARED},
    {MYSQL_TYPE_NEWDECIMAL, INT_REAL, FORM_NUMBER, 'N', DECLARED},
    // FORM_FLOATING for DECIMAL, and for FLOAT and DOUBLE without fixed
    // decimals (shape_of_column).
    {MYSQL_TYPE_FLOAT, INT_REAL, FORM_NUMBER, 'N', DECLARED},
    {MYSQL_TYPE_DOUBLE, INT_REAL, FORM_NUMBER, 'N', DECLARED},
    // The longest value of each type with its sign: -128, -32768,
    // -2147483648 (unsigned ones one less, shape_of_column).
    {MYSQL_TYPE_TINY, INT_TYPE, FORM_NUMBER, 'N', 4},
    {MYSQL_TYPE_SHORT, INT_TYPE, FORM_NUMBER, 'N', 6},
    {MYSQL_TYPE_LONG, INT_TYPE, FORM_NUMBER, 'N', 11},
    // -8388608 and 16777215; -9223372036854775808 and
    // 18446744073709551615; four-digit years.
    {MYSQL_TYPE_INT24, INT_TYPE, FORM_NUMBER, 'N', 8},
    {MYSQL_TYPE_LONGLONG, INT_TYPE, FORM_NUMBER, 'N', 20},
    {MYSQL_TYPE_YEAR, INT_TYPE, FORM_NUMBER, 'N', 4},
    // The width follows from the number of bits (shape_of_column).
    {MYSQL_TYPE_BIT, INT_TYPE, FORM_BITS, 'N', DECLARED},
    {MYSQL_TYPE_DATE, INT_DATE, FORM_DATE, 'D', 8},
    {MYSQL_TYPE_NEWDATE, INT_DATE, FORM_DATE, 'D', 8},
    // Times and dates with a time keep the server's text: dBASE III has no
    // field type for them.
    {MYSQL_TYPE_TIMESTAMP, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_TIMESTAMP2, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_DATETIME, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_DATETIME2, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_TIME, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_TIME2, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    // SELECT NULL: a column of NULLs, blank in a field at least 1 wide.
    {MYSQL_TYPE_NULL, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_VARCHAR, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_ENUM, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_SET, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_TINY_BLOB, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_MEDIUM_BLOB, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_LONG_BLOB, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_BLOB, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_VAR_STRING, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_STRING, INT_CHAR, FORM_TEXT, 'C', DECLARED},
    {MYSQL_TYPE_JSON, INT_CHAR, FORM_TEXT, 'C', DECLARED},
};

std::uint8_t capped_width(unsigned long length) {
  return static_cast<std::uint8_t>(length > WIDEST_FIELD ? WIDEST_FIELD
                                                         : length);
}

// Digits of the largest unsigned number of bits bits: 2^64 - 1 has 20.
std::uint8_t digits_of_bits(unsigned long bits) {
  if (bits == 0) bits = 1;
  if (bits > 64) bits = 64;
  std::uint64_t largest =
      bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  std::uint8_t digits = 1;
  while (largest >= 10) {
    largest /= 10;
    digits++;
  }
  return digits;
}

void upper_case(char* text) {
  for (; *text; text++) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 32);
  }
}

bool name_taken(const export_plan& plan, unsigned int before,
                const char* name) {
  for (unsigned int i = 0; i < before; i++) {
    if (plan.columns[i].shape.kind != NO_CLASS &&
        std::strcmp(plan.columns[i].name, name) == 0) {
      return true;
    }
  }
  return false;
}

// Gives column i of plan its field name: file_name (the column's name in
// the file's code page, at most 10 bytes) upper-cased, made unique among the
// fields before it by "_1", "_2", ... in place of its last characters. An
// empty name becomes FIELD.
void name_field(export_plan* plan, unsigned int i, const char* column_name,
                const char* file_name, int verbosity) {
  export_column& column = plan->columns[i];
  char base[XBASE_NAME_SIZE] = {};
  const char* from = file_name[0] ? file_name : "FIELD";
  std::memcpy(base, from, strnlen(from, XBASE_NAME_SIZE - 1));
  upper_case(base);
  std::strcpy(column.name, base);
  for (unsigned int k = 1; name_taken(*plan, i, column.name); k++) {
    char suffix[16];
    const int suffix_size = std::snprintf(suffix, sizeof suffix, "_%u", k);
    const std::size_t keep = XBASE_NAME_SIZE - 1 - suffix_size;
    std::size_t base_size = std::strlen(base);
    if (base_size > keep) base_size = keep;
    std::memcpy(column.name, base, base_size);
    std::memcpy(column.name + base_size, suffix, suffix_size + 1);
  }
  if (verbosity >= 1 && std::strcmp(column.name, base) != 0) {
    std::printf("Field name %s is taken: column %s becomes field %s\n", base,
                column_name, column.name);
  }
}

void note_changed(export_column* column, std::uint64_t row) {
  if (column->changed++ == 0) column->first_changed = row;
}

// Copies size bytes of text into slot, cut to the slot's width. Returns
// false when the record will not hold all of text: it was cut, or holds a
// NUL, which ends the value in the record.
bool copy_text(xbase_value* slot, const char* text, std::size_t size) {
  std::size_t kept = size > slot->length ? slot->length : size;
  std::memcpy(slot->value, text, kept);
  slot->value[kept] = '\0';
  return kept == size && std::memchr(text, '\0', kept) == nullptr;
}

void put_text(xbase_value* slot, const char* text, std::size_t size,
              export_column* column, std::uint64_t row) {
  if (!copy_text(slot, text, size)) note_changed(column, row);
}

// The fixed-point text of a floating value with the column's decimals, or
// the server's own text when no N field of the column's shape holds it.
void put_floating(xbase_value* slot, const char* text, std::size_t size,
                  export_column* column, std::uint64_t row) {
  char fixed[WIDEST_FIELD + 1 + FLOATING_MAX_DECIMALS + 2];
  int integer_width = 0, decimals = 0;
  int length = fixed_point_text(text, size, fixed, &integer_width, &decimals);
  const int wanted = column->shape.decimals;
  if (length >= 0 && decimals <= wanted &&
      integer_width + (wanted ? 1 + wanted : 0) <= slot->length) {
    if (wanted > 0) {
      if (decimals == 0) fixed[length++] = '.';
      for (; decimals < wanted; decimals++) fixed[length++] = '0';
    }
    std::memcpy(slot->value, fixed, static_cast<std::size_t>(length));
    slot->value[length] = '\0';
    return;
  }
  note_changed(column, row);
  copy_text(slot, text, size);
}

// BIT values come as their bytes, the most significant first.
void put_bits(xbase_value* slot, const char* text, std::size_t size,
              export_column* column, std::uint64_t row) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; i++) {
    value = value << 8 | static_cast<unsigned char>(text[i]);
  }
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%llu",
                                   static_cast<unsigned long long>(value));
  put_text(slot, digits, static_cast<std::size_t>(length), column, row);
}

bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// YYYY-MM-DD as YYYYMMDD. The zero date stays blank, as NULL does; any other
// text that is no calendar date (a zero month or day, February 30) is left
// blank too and counted: readers refuse such a date.
void put_date(xbase_value* slot, const char* text, std::size_t size,
              export_column* column, std::uint64_t row) {
  slot->value[0] = '\0';
  if (size == 10 && std::memcmp(text, "0000-00-00", 10) == 0) return;
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool valid = size == 10 && text[4] == '-' && text[7] == '-';
  int parts[3] = {0, 0, 0};
  const int starts[3] = {0, 5, 8}, sizes[3] = {4, 2, 2};
  for (int p = 0; valid && p < 3; p++) {
    for (int k = 0; k < sizes[p]; k++) {
      const char c = text[starts[p] + k];
      if (c < '0' || c > '9') valid = false;
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  if (valid) {
    const int year = parts[0], month = parts[1], day = parts[2];
    valid = year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
            day <= DAYS[month - 1] + (month == 2 && leap_year(year));
  }
  if (!valid || slot->length < 8) {
    note_changed(column, row);
    return;
  }
  std::memcpy(slot->value, text, 4);
  std::memcpy(slot->value + 4, text + 5, 2);
  std::memcpy(slot->value + 6, text + 8, 2);
  slot->value[8] = '\0';
}

// A BOOLEAN as a logical field: 0 is F, every other number T (as SQL
// takes it); a number other than 0 and 1 is counted, since the field
// cannot give it back.
void put_logical(xbase_value* slot, const char* text, std::size_t size,
                 export_column* column, std::uint64_t row) {
  const bool zero = size == 1 && text[0] == '0';
  const bool one = size == 1 && text[0] == '1';
  if (!zero && !one) note_changed(column, row);
  slot->value[0] = zero ? 'F' : 'T';
  slot->value[1] = '\0';
}

// -u and -l: ASCII letters of the size bytes of text.
void change_case(char* text, std::size_t size, const export_settings& s) {
  if (s.upper_values) {
    for (std::size_t i = 0; i < size; i++) {
      if (text[i] >= 'a' && text[i] <= 'z') text[i] -= 32;
    }
  } else if (s.lower_values) {
    for (std::size_t i = 0; i < size; i++) {
      if (text[i] >= 'A' && text[i] <= 'Z') text[i] += 32;
    }
  }
}

// Owns a slot array until the end of the rows.
struct slots_guard {
  xbase_table* table;
  xbase_value* slots;
  slots_guard(xbase_table* t, xbase_value* s) : table(t), slots(s) {}
  ~slots_guard() {
    if (slots != xbase_fail<xbase_value>()) xbase_free_record(table, slots);
  }
  slots_guard(const slots_guard&) = delete;
  slots_guard& operator=(const slots_guard&) = delete;
};

// After the last row of a result that is read as it comes: an error the
// server or the connection reported ends the run.
int check_result_end(MYSQL* conn) {
  if (mysql_errno(conn) == 0) return 0;
  std::fprintf(stderr, "Error storing query result.\nDetailed report: %s\n",
               mysql_error(conn));
  return -1;
}

// Puts the size bytes of value (null for NULL), row number of the result,
// into slot as the text of column's field; a memo text goes to memo and its
// block number into slot. Returns 0, or -1 after printing why (a write to
// the memo file at path failed, a character the code page cannot hold).
int put_column_value(export_column* column, const char* column_name,
                     char* value, unsigned long size, xbase_value* slot,
                     std::uint64_t number, export_encoding* encoding,
                     memo_file* memo, std::vector<char>* memo_text,
                     const char* path, const export_settings& settings) {
  slot->decimals = 0;
  slot->value[0] = '\0';
  if (!value || size == 0) return 0;
  if (column->convert) {
    // -u and -l on the server's text, where a byte below 0x80 is
    // always an ASCII character: in cp932 or cp950 it may be the second
    // byte of a character.
    change_case(value, size, settings);
    const char* text = value;
    char* out = slot->value;
    std::size_t room = slot->length;
    if (column->shape.form == FORM_MEMO) {
      const std::size_t bound = codepage_output_bound(encoding->values, size);
      if (memo_text->size() < bound) memo_text->resize(bound);
      out = memo_text->data();
      room = bound;
    }
    codepage_span span{};
    const std::uint64_t replaced = encoding->values.replaced;
    const int converted =
        codepage_convert(&encoding->values, text, size, out, room, &span);
    if (converted == CODEPAGE_CONVERT_BAD) {
      std::fprintf(stderr,
                   "Row %llu, column %s: a character that %s cannot "
                   "hold, at byte %zu of the value; "
                   "--encoding-errors=replace writes '?' for it\n",
                   static_cast<unsigned long long>(number), column_name,
                   encoding->shown.c_str(), span.bad_offset + 1);
      return -1;
    }
    if (replaced == 0 && encoding->values.replaced != 0) {
      encoding->first_row = number;
      encoding->first_column = column_name;
    }
    if (column->shape.form == FORM_MEMO) {
      if (std::memchr(out, MEMO_END, span.out_size) != nullptr) {
        note_changed(column, number);
      }
      const std::int64_t block = memo_append(memo, out, span.out_size);
      if (block < 0) {
        std::fprintf(stderr, "Error writing xbase-file %s\n", path);
        return -1;
      }
      std::snprintf(slot->value, slot->length + 1u, "%lld",
                    static_cast<long long>(block));
      return 0;
    }
    slot->value[span.out_size] = '\0';
    if (converted == CODEPAGE_CONVERT_FULL ||
        std::memchr(out, '\0', span.out_size) != nullptr) {
      note_changed(column, number);
    }
    return 0;
  }
  switch (column->shape.form) {
    case FORM_FLOATING: put_floating(slot, value, size, column, number); break;
    case FORM_BITS: put_bits(slot, value, size, column, number); break;
    case FORM_DATE: put_date(slot, value, size, column, number); break;
    case FORM_LOGICAL: put_logical(slot, value, size, column, number); break;
    case FORM_MEMO: {
      change_case(value, size, settings);
      // Readers end a memo text at its first 0x1A.
      if (std::memchr(value, MEMO_END, size) != nullptr) {
        note_changed(column, number);
      }
      const std::int64_t block = memo_append(memo, value, size);
      if (block < 0) {
        std::fprintf(stderr, "Error writing xbase-file %s\n", path);
        return -1;
      }
      std::snprintf(slot->value, slot->length + 1u, "%lld",
                    static_cast<long long>(block));
      break;
    }
    default: put_text(slot, value, size, column, number); break;
  }
  if (column->shape.form != FORM_MEMO) {
    change_case(slot->value, std::strlen(slot->value), settings);
  }
  return 0;
}

}  // namespace

unsigned long column_characters(const MYSQL_FIELD& column,
                                int connection_bytes) {
  if (column.charsetnr == BINARY_CHARSET || column.length == LARGEST_LENGTH) {
    return column.length;
  }
  return column.length / static_cast<unsigned long>(connection_bytes);
}

field_shape shape_of_column(const MYSQL_FIELD& column, bool memo,
                            int connection_bytes, int file_bytes) {
  // BOOLEAN is TINYINT(1): a logical field, as the importer's --typed
  // makes BOOLEAN of one.
  if (column.type == MYSQL_TYPE_TINY && column.length == 1) {
    return {INT_TYPE, FORM_LOGICAL, 'L', 1, 0};
  }
  for (const type_row& row : TYPE_TABLE) {
    if (row.type != column.type) continue;
    field_shape shape{row.kind, row.form, row.letter, 0, 0};
    if (row.width != DECLARED) {
      shape.length = static_cast<std::uint8_t>(row.width);
      // Without a sign: 255, 65535, 4294967295 (the others keep theirs).
      const bool small = column.type == MYSQL_TYPE_TINY ||
                         column.type == MYSQL_TYPE_SHORT ||
                         column.type == MYSQL_TYPE_LONG;
      if (small && (column.flags & UNSIGNED_FLAG)) shape.length--;
    } else if (row.form == FORM_BITS) {
      shape.length = digits_of_bits(column.length);
    } else {
      shape.length = capped_width(column.length);
    }
    if (row.kind == INT_REAL) {
      shape.decimals = static_cast<std::uint8_t>(column.decimals);
      const bool floating =
          column.type == MYSQL_TYPE_FLOAT || column.type == MYSQL_TYPE_DOUBLE;
      if (floating && column.decimals >= UNFIXED_DECIMALS) {
        // Width and decimals come from the values (scan_floating_columns).
        shape.form = FORM_FLOATING;
        shape.decimals = 0;
      }
      // DECIMAL keeps its decimals and takes the width its values need,
      // so that a field loaded as DECIMAL comes back as wide as it was.
      if (!floating && column.decimals <= FLOATING_MAX_DECIMALS) {
        shape.form = FORM_FLOATING;
      }
    }
    if (row.form == FORM_TEXT) {
      // The most bytes a value takes in the file; with the 255 of the
      // largest field a descriptor holds, no product overflows.
      unsigned long bytes = column_characters(column, connection_bytes);
      if (column.charsetnr != BINARY_CHARSET) {
        const unsigned long most = (WIDEST_FIELD + 1) / file_bytes + 1;
        bytes = bytes > most ? WIDEST_FIELD + 1 : bytes * file_bytes;
      }
      shape.length = capped_width(bytes);
      if (memo && bytes > WIDEST_FIELD) {
        return {INT_MEMO, FORM_MEMO, 'M', MEMO_FIELD_WIDTH, 0};
      }
      if (column.type == MYSQL_TYPE_NULL && shape.length == 0) {
        shape.length = 1;
      }
    }
    return shape;
  }
  return {NO_CLASS, FORM_NONE, 0, 0, 0};
}

int fixed_point_text(const char* text, std::size_t size, char* out,
                     int* integer_width, int* decimals) {
  std::size_t i = 0;
  bool negative = false;
  if (i < size && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    i++;
  }
  // The significant digits without the point, and where the point stands
  // among them. Doubles come with at most 17 significant digits.
  char digits[80];
  int count = 0, point = 0, seen = 0;
  bool after_point = false;
  for (; i < size; i++) {
    const char c = text[i];
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    seen++;
    if (count == 0 && c == '0') {
      // A leading zero moves the point left when it follows it.
      if (after_point) point--;
      continue;
    }
    if (count == static_cast<int>(sizeof digits)) return -1;
    digits[count++] = c;
    if (!after_point) point++;
  }
  if (seen == 0) return -1;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    bool exponent_negative = false;
    if (i < size && (text[i] == '-' || text[i] == '+')) {
      exponent_negative = text[i] == '-';
      i++;
    }
    int exponent = 0, exponent_digits = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; i++) {
      // Far beyond any double: the result would not fit anyway.
      if (++exponent_digits > 4) return -1;
      exponent = exponent * 10 + (text[i] - '0');
    }
    if (exponent_digits == 0) return -1;
    point += exponent_negative ? -exponent : exponent;
  }
  if (i != size) return -1;
  while (count > 0 && digits[count - 1] == '0') count--;

  int length = 0;
  if (negative) out[length++] = '-';
  if (count == 0) {
    out[length++] = '0';
    *integer_width = length;
    *decimals = 0;
    return length;
  }
  const int places = count > point ? count - point : 0;
  const int integer_digits = point > 0 ? point : 1;
  if (places > FLOATING_MAX_DECIMALS) return -1;
  if (length + integer_digits + (places ? 1 + places : 0) >
      static_cast<int>(WIDEST_FIELD)) {
    return -1;
  }
  if (point <= 0) {
    out[length++] = '0';
    out[length++] = '.';
    for (int k = point; k < 0; k++) out[length++] = '0';
    for (int k = 0; k < count; k++) out[length++] = digits[k];
  } else {
    for (int k = 0; k < point; k++) out[length++] = k < count ? digits[k] : '0';
    if (count > point) {
      out[length++] = '.';
      for (int k = point; k < count; k++) out[length++] = digits[k];
    }
  }
  *integer_width = (negative ? 1 : 0) + integer_digits;
  *decimals = places;
  return length;
}

int plan_columns(MYSQL_RES* result, const export_settings& settings,
                 export_encoding* encoding, export_plan* plan) {
  const unsigned int count = mysql_num_fields(result);
  MYSQL_FIELD* fields = mysql_fetch_fields(result);
  plan->columns.reset(new (std::nothrow) export_column[count]());
  if (!plan->columns) {
    std::fprintf(stderr, "Memory allocation error in function plan_columns\n");
    return -1;
  }
  plan->column_count = count;
  plan->field_count = 0;
  plan->needs_scan = false;
  plan->has_memo = false;
  plan->left_out = 0;
  plan->file_bytes = encoding->page.longest;
  for (unsigned int i = 0; i < count; i++) {
    export_column& column = plan->columns[i];
    column.shape = shape_of_column(
        fields[i], settings.memo, CONNECTION_CHARACTER_BYTES, plan->file_bytes);
    column.convert =
        fields[i].charsetnr != BINARY_CHARSET &&
        (column.shape.form == FORM_TEXT || column.shape.form == FORM_MEMO);
    column.declared_length =
        column_characters(fields[i], CONNECTION_CHARACTER_BYTES);
    if (column.shape.kind == NO_CLASS) {
      std::fprintf(stderr,
                   "Warning: column %s has no xbase field type and is left "
                   "out\n",
                   fields[i].name);
      plan->left_out++;
      continue;
    }
    // The header counts fields in one byte; a table that silently left out
    // the 256th column would hold less than the result.
    if (plan->field_count == XBASE_MAX_FIELDS) {
      std::fprintf(stderr,
                   "Too many fields for an xbase-file (more than 255)!\n");
      return -1;
    }
    // The name in the file's code page, cut between characters.
    char file_name[XBASE_NAME_SIZE] = {};
    codepage_span span{};
    const std::uint64_t replaced = encoding->names.replaced;
    codepage_convert(&encoding->names, fields[i].name,
                     std::strlen(fields[i].name), file_name,
                     XBASE_NAME_SIZE - 1, &span);
    file_name[span.out_size] = '\0';
    name_field(plan, i, fields[i].name, file_name, settings.verbosity);
    if (encoding->names.replaced != replaced) {
      std::fprintf(stderr,
                   "Warning: column %s: characters that %s cannot hold are "
                   "'?' in field name %s\n",
                   fields[i].name, encoding->shown.c_str(), column.name);
    }
    plan->field_count++;
    if (column.shape.form == FORM_FLOATING) plan->needs_scan = true;
    // A DECIMAL's decimals are fixed; its values never have more.
    if (column.shape.form == FORM_FLOATING &&
        fields[i].type != MYSQL_TYPE_FLOAT &&
        fields[i].type != MYSQL_TYPE_DOUBLE) {
      column.widths.decimals = static_cast<int>(fields[i].decimals);
    }
    if (column.shape.form == FORM_MEMO) plan->has_memo = true;
  }
  if (plan->field_count == 0) {
    std::fprintf(stderr,
                 "The result has no column that can become a field of an "
                 "xbase-file.\n");
    return -1;
  }
  return 0;
}

namespace {

// Bytes of the spool that stand for a NULL in place of a value's length.
constexpr std::uint32_t SPOOLED_NULL = 0xFFFFFFFFu;

// Learns the widths of a FLOAT or DOUBLE value's column from its text.
void measure_floating(export_column* column, const char* text,
                      std::size_t size) {
  char fixed[WIDEST_FIELD + 1];
  int integer_width = 0, decimals = 0;
  floating_widths& w = column->widths;
  if (fixed_point_text(text, size, fixed, &integer_width, &decimals) >= 0) {
    if (integer_width > w.integer_width) w.integer_width = integer_width;
    if (decimals > w.decimals) w.decimals = decimals;
  } else if (static_cast<int>(size) > w.text_width) {
    w.text_width = static_cast<int>(size);
  }
}

// A slot of its own for each of count columns (NO_CLASS columns take
// none), each with a value buffer of the field's width.
struct own_slots {
  std::vector<xbase_value> slots;
  std::vector<char> text;
};

void make_slots(const export_plan& plan, bool floating, own_slots* out) {
  std::size_t bytes = 0;
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const field_shape& shape = plan.columns[i].shape;
    if (shape.kind == NO_CLASS || (shape.form == FORM_FLOATING) != floating) {
      continue;
    }
    bytes += shape.length + 1u;
  }
  out->text.assign(bytes ? bytes : 1, '\0');
  char* text = out->text.data();
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& column = plan.columns[i];
    const field_shape& shape = column.shape;
    if (shape.kind == NO_CLASS || (shape.form == FORM_FLOATING) != floating) {
      continue;
    }
    xbase_value slot{};
    std::memcpy(slot.name, column.name, sizeof slot.name);
    slot.type = shape.type;
    slot.length = shape.length;
    slot.value = text;
    text += shape.length + 1u;
    out->slots.push_back(slot);
  }
}

// Every so many bytes of records written as the rows come, the disk starts
// on them, so that the closing fsync finds little left to write.
constexpr std::uint64_t WRITEBACK_BYTES = 8u << 20;

void start_writeback(const xbase_table* table, std::uint64_t* written) {
  *written += table->record_length;
  if (*written < WRITEBACK_BYTES) return;
  *written = 0;
  // Only a hint: fsync still waits for every byte.
  sync_file_range(table->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

namespace {

// Keeps rows in a spool: every field but the floating ones as its bytes in
// the record (a blank deletion flag, then the fields in order), then each
// floating value's length (SPOOLED_NULL for NULL) and server text.
struct row_spooler {
  own_slots narrow;
  std::size_t narrow_bytes = 1;
  std::vector<unsigned char> record;
  std::vector<char> memo_text;
};

// The bytes a spooled row's record part takes: the deletion flag and every
// field but the floating ones.
std::size_t narrow_record_bytes(const export_plan& plan) {
  std::size_t bytes = 1;
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const field_shape& shape = plan.columns[i].shape;
    if (shape.kind != NO_CLASS && shape.form != FORM_FLOATING) {
      bytes += shape.length;
    }
  }
  return bytes;
}

void spooler_init(const export_plan& plan, row_spooler* sp) {
  make_slots(plan, false, &sp->narrow);
  sp->narrow_bytes = narrow_record_bytes(plan);
  sp->record.assign(sp->narrow_bytes, ' ');
}

// Measures the floating values of row (number number of the result) and
// keeps the row in spool. Returns 0, or -1 after printing why.
int spool_row(row_spooler* sp, MYSQL_ROW row, const unsigned long* sizes,
              const MYSQL_FIELD* fields, std::uint64_t number,
              export_plan* plan, export_encoding* encoding, memo_file* memo,
              row_spool* spool, const char* path,
              const export_settings& settings) {
  std::size_t field = 0;
  for (unsigned int i = 0; i < plan->column_count; i++) {
    export_column* column = &plan->columns[i];
    if (column->shape.kind == NO_CLASS) continue;
    if (column->shape.form == FORM_FLOATING) {
      if (row[i]) measure_floating(column, row[i], sizes[i]);
      continue;
    }
    if (put_column_value(column, fields[i].name, row[i], sizes[i],
                         &sp->narrow.slots[field++], number, encoding, memo,
                         &sp->memo_text, path, settings) != 0) {
      return -1;
    }
  }
  xbase_format_fields(sp->narrow.slots.data(), sp->narrow.slots.size(),
                      sp->record.data() + 1, sp->narrow_bytes - 1);
  if (spool_put(spool, sp->record.data(), sp->narrow_bytes) != 0) {
    return spool_failed(path);
  }
  for (unsigned int i = 0; i < plan->column_count; i++) {
    if (plan->columns[i].shape.form != FORM_FLOATING) continue;
    std::uint32_t length = SPOOLED_NULL;
    if (row[i]) {
      // A floating value's text is a few dozen bytes at most.
      length = sizes[i] < SPOOLED_NULL ? static_cast<std::uint32_t>(sizes[i])
                                       : SPOOLED_NULL - 1;
    }
    if (spool_put(spool, &length, sizeof length) != 0 ||
        (row[i] && spool_put(spool, row[i], length) != 0)) {
      return spool_failed(path);
    }
  }
  return 0;
}

// Whether every floating value of row goes into the fields as they are now,
// as the fixed-point text it would have in fields as wide as all the rows
// need (so no value that keeps the server's text).
bool row_fits(const export_plan& plan, MYSQL_ROW row,
              const unsigned long* sizes) {
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& column = plan.columns[i];
    if (column.shape.form != FORM_FLOATING || !row[i]) continue;
    char fixed[WIDEST_FIELD + 1];
    int integer_width = 0, decimals = 0;
    if (fixed_point_text(row[i], sizes[i], fixed, &integer_width, &decimals) <
            0 ||
        integer_width > column.widths.integer_width ||
        decimals > column.widths.decimals) {
      return false;
    }
  }
  return true;
}

}  // namespace

int spool_result_rows(MYSQL_RES* result, MYSQL* conn, export_plan* plan,
                      export_encoding* encoding, memo_file* memo,
                      row_spool* spool, const char* path,
                      const export_settings& settings, std::uint64_t limit,
                      std::uint64_t* rows, bool* ended) {
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  row_spooler sp;
  spooler_init(*plan, &sp);
  *ended = false;
  for (std::uint64_t taken = 0; limit == 0 || taken < limit; taken++) {
    MYSQL_ROW row = mysql_fetch_row(result);
    if (!row) {
      *ended = true;
      return check_result_end(conn);
    }
    const std::uint64_t number = ++*rows;
    if (spool_row(&sp, row, mysql_fetch_lengths(result), fields, number, plan,
                  encoding, memo, spool, path, settings) != 0) {
      return -1;
    }
  }
  return 0;
}

bool floating_text_kept(const export_plan& plan) {
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& column = plan.columns[i];
    if (column.shape.form == FORM_FLOATING && column.widths.text_width > 0) {
      return true;
    }
  }
  return false;
}

void settle_floating_widths(export_plan* plan) {
  for (unsigned int i = 0; i < plan->column_count; i++) {
    export_column& column = plan->columns[i];
    if (column.shape.form != FORM_FLOATING) continue;
    const floating_widths& w = column.widths;
    // At least a digit before the point, also when no row has a value.
    const int integer_width = w.integer_width > 0 ? w.integer_width : 1;
    int width = integer_width + (w.decimals ? 1 + w.decimals : 0);
    if (w.text_width > width) width = w.text_width;
    if (width < 1) width = 1;
    if (width > static_cast<int>(WIDEST_FIELD)) width = WIDEST_FIELD;
    column.shape.length = static_cast<std::uint8_t>(width);
    column.shape.decimals = static_cast<std::uint8_t>(w.decimals);
  }
}

int write_result_rows(MYSQL_RES* result, MYSQL* conn, export_plan* plan,
                      export_encoding* encoding, xbase_table* table,
                      memo_file* memo, row_spool* spool, const char* path,
                      const export_settings& settings, progress_meter* meter,
                      std::uint64_t* rows, bool* misfit) {
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  std::vector<char> memo_text;
  slots_guard slots(table, xbase_alloc_record(table));
  if (slots.slots == xbase_fail<xbase_value>()) {
    std::fprintf(stderr,
                 "Memory allocation error in function write_result_rows\n");
    return -1;
  }
  row_spooler sp;
  std::uint64_t spooled = 0, written = 0;
  *misfit = false;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* sizes = mysql_fetch_lengths(result);
    if (!*misfit && !row_fits(*plan, row, sizes)) {
      *misfit = true;
      spooler_init(*plan, &sp);
    }
    if (*misfit) {
      // This row and every later one wait in the spool for the widths.
      const std::uint64_t number = *rows + ++spooled;
      if (spool_row(&sp, row, sizes, fields, number, plan, encoding, memo,
                    spool, path, settings) != 0) {
        return -1;
      }
      progress_update(meter, number);
      continue;
    }
    const std::uint64_t number = ++*rows;
    std::size_t field = 0;
    for (unsigned int i = 0; i < plan->column_count; i++) {
      export_column* column = &plan->columns[i];
      if (column->shape.kind == NO_CLASS) continue;
      if (put_column_value(column, fields[i].name, row[i], sizes[i],
                           &slots.slots[field++], number, encoding, memo,
                           &memo_text, path, settings) != 0) {
        return -1;
      }
    }
    if (xbase_write_record(table, slots.slots, table->record_count + 1) != 0) {
      std::fprintf(stderr, "Error writing xbase-file %s\n", path);
      return -1;
    }
    start_writeback(table, &written);
    progress_update(meter, number);
  }
  return check_result_end(conn);
}

int relay_records(const xbase_table* from, export_plan* plan, xbase_table* to,
                  const char* path) {
  own_slots floating;
  make_slots(*plan, true, &floating);
  const std::size_t from_length = from->record_length;
  // Many records a read.
  const std::size_t per_read =
      from_length < (1u << 20) ? (1u << 20) / from_length : 1;
  std::vector<unsigned char> chunk(per_read * from_length);
  std::vector<unsigned char> record(to->record_length);
  std::vector<char> text;
  for (std::uint32_t n = 0; n < from->record_count;) {
    std::uint32_t count = from->record_count - n;
    if (count > per_read) count = static_cast<std::uint32_t>(per_read);
    const std::size_t bytes = count * from_length;
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t got =
          pread(from->fd, chunk.data() + done, bytes - done,
                static_cast<off_t>(from->header_length +
                                   std::uint64_t{n} * from_length + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        std::fprintf(stderr, "Error writing xbase-file %s\n", path);
        return -1;
      }
      done += static_cast<std::size_t>(got);
    }
    for (std::uint32_t k = 0; k < count; k++, n++) {
      const unsigned char* old = chunk.data() + k * from_length;
      record[0] = old[0];
      std::size_t at = 1, to_at = 1, f = 0, slot = 0;
      for (unsigned int i = 0; i < plan->column_count; i++) {
        export_column* column = &plan->columns[i];
        if (column->shape.kind == NO_CLASS) continue;
        const std::size_t old_width = from->fields[f++].length;
        const std::size_t width = column->shape.length;
        if (column->shape.form != FORM_FLOATING) {
          std::memcpy(record.data() + to_at, old + at, width);
        } else {
          // The fixed-point text the value had, written again with the
          // decimals every row needs.
          std::size_t start = at, end = at + old_width;
          while (start < end && old[start] == ' ') start++;
          while (end > start && old[end - 1] == ' ') end--;
          xbase_value* s = &floating.slots[slot++];
          s->value[0] = '\0';
          if (end > start) {
            text.assign(reinterpret_cast<const char*>(old) + start,
                        reinterpret_cast<const char*>(old) + end);
            text.push_back('\0');
            put_floating(s, text.data(), end - start, column, n + 1u);
          }
          xbase_format_fields(s, 1, record.data() + to_at, width);
        }
        at += old_width;
        to_at += width;
      }
      if (xbase_append_record(to, record.data()) != 0) {
        std::fprintf(stderr, "Error writing xbase-file %s\n", path);
        return -1;
      }
    }
  }
  return 0;
}

int write_spooled_rows(row_spool* spool, export_plan* plan, xbase_table* table,
                       const char* path, const export_settings& settings,
                       progress_meter* meter, std::uint64_t* rows) {
  own_slots floating;
  make_slots(*plan, true, &floating);
  std::vector<unsigned char> narrow(narrow_record_bytes(*plan));
  std::vector<unsigned char> record(table->record_length);
  std::vector<char> text;
  for (;;) {
    const int got = spool_take(spool, narrow.data(), narrow.size());
    if (got == 0) break;
    if (got < 0) return spool_failed(path);
    const std::uint64_t number = ++*rows;
    record[0] = narrow[0];
    std::size_t from = 1, to = 1, k = 0;
    for (unsigned int i = 0; i < plan->column_count; i++) {
      export_column* column = &plan->columns[i];
      const std::size_t width = column->shape.length;
      if (column->shape.kind == NO_CLASS) continue;
      if (column->shape.form != FORM_FLOATING) {
        std::memcpy(record.data() + to, narrow.data() + from, width);
        from += width;
        to += width;
        continue;
      }
      std::uint32_t length = 0;
      const int took = spool_take(spool, &length, sizeof length);
      if (took != 1) {
        if (took == 0) errno = EIO;
        return spool_failed(path);
      }
      xbase_value* slot = &floating.slots[k++];
      slot->value[0] = '\0';
      if (length != SPOOLED_NULL) {
        if (text.size() < length + 1u) text.resize(length + 1u);
        const int took_text =
            length > 0 ? spool_take(spool, text.data(), length) : 1;
        if (took_text != 1) {
          if (took_text == 0) errno = EIO;
          return spool_failed(path);
        }
        text[length] = '\0';
        if (length > 0) {
          put_floating(slot, text.data(), length, column, number);
          change_case(slot->value, std::strlen(slot->value), settings);
        }
      }
      xbase_format_fields(slot, 1, record.data() + to, width);
      to += width;
    }
    if (xbase_append_record(table, record.data()) != 0) {
      std::fprintf(stderr, "Error writing xbase-file %s\n", path);
      return -1;
    }
    progress_update(meter, number);
  }
  return 0;
}

int add_result_fields(const export_plan& plan, xbase_table* table,
                      const export_settings& settings) {
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& column = plan.columns[i];
    const field_shape& shape = column.shape;
    if (shape.kind == NO_CLASS) continue;
    if (xbase_add_field(table, column.name, shape.type, shape.length,
                        shape.decimals) != 0) {
      std::fprintf(stderr,
                   "Memory allocation error in function add_result_fields\n");
      return -1;
    }
    if (settings.verbosity >= 2) {
      // The declared length in full: 4294967295 for a LONGTEXT column.
      switch (shape.kind) {
        case INT_REAL:
          std::printf("Adding field: %s, INT_REAL, %lu\n", column.name,
                      column.declared_length);
          break;
        case INT_TYPE:
          std::printf("Adding field: %s, INT_TYPE, %lu\n", column.name,
                      column.declared_length);
          break;
        case INT_DATE:
          std::printf("Adding field: %s, INT_DATE, %lu\n", column.name,
                      column.declared_length);
          break;
        case INT_MEMO:
          std::printf("Adding field: %s, INT_MEMO, %lu\n", column.name,
                      column.declared_length);
          break;
        default:
          std::printf("Adding field: %s, INT_CHAR, %lu\n", column.name,
                      column.declared_length);
          break;
      }
      // What the file gets, which the class and the column's length alone
      // do not tell: N(9,2) for a DECIMAL(9,2), C(255) for a longer text.
      if (shape.type == 'N' || shape.type == 'F') {
        std::printf("  written as %c(%d,%d)\n", shape.type, int{shape.length},
                    int{shape.decimals});
      } else {
        std::printf("  written as %c(%d)\n", shape.type, int{shape.length});
      }
    }
  }
  if (plan.has_memo) table->has_memo = 1;
  return 0;
}

void print_widened_fields(const export_plan& plan) {
  std::printf(
      "A later row does not fit the first rows' widths: the records so far "
      "move into a new table with these fields\n");
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& column = plan.columns[i];
    if (column.shape.kind == NO_CLASS || column.shape.form != FORM_FLOATING) {
      continue;
    }
    std::printf("  %s written as %c(%d,%d)\n", column.name, column.shape.type,
                int{column.shape.length}, int{column.shape.decimals});
  }
}

std::uint64_t print_changed_values(const export_plan& plan) {
  std::uint64_t total = 0;
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& c = plan.columns[i];
    if (c.changed == 0) continue;
    total += c.changed;
    const unsigned long long n = c.changed, first = c.first_changed;
    switch (c.shape.form) {
      case FORM_FLOATING:
        std::fprintf(stderr,
                     "Warning: field %s: %llu values need more than %d "
                     "decimals or %lu characters and keep the server's text, "
                     "the first in row %llu\n",
                     c.name, n, FLOATING_MAX_DECIMALS, WIDEST_FIELD, first);
        break;
      case FORM_LOGICAL:
        std::fprintf(stderr,
                     "Warning: field %s: %llu values are neither 0 nor 1 and "
                     "are written T, the first in row %llu\n",
                     c.name, n, first);
        break;
      case FORM_DATE:
        std::fprintf(stderr,
                     "Warning: field %s: %llu values are no calendar date and "
                     "are left blank, the first in row %llu\n",
                     c.name, n, first);
        break;
      case FORM_MEMO:
        std::fprintf(stderr,
                     "Warning: field %s: %llu values hold the byte 0x1A, "
                     "where readers end a memo, the first in row %llu\n",
                     c.name, n, first);
        break;
      default:
        std::fprintf(stderr,
                     "Warning: field %s: %llu values cut (to the field's %d "
                     "bytes, or at a NUL byte), the first in row %llu\n",
                     c.name, n, int{c.shape.length}, first);
        break;
    }
  }
  return total;
}
