// The type table: which field each result column becomes.
#include <cstdio>

#include "export/mapping.h"
#include "export/messages.h"

namespace {

// FLOAT and DOUBLE columns without a fixed number of decimals report 31 (or
// more); their values come as the shortest text that gives the number back,
// in exponent form where that is shorter ("1e25").
constexpr unsigned int UNFIXED_DECIMALS = 31;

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

int add_result_fields(const export_plan& plan, xbase_table* table,
                      const export_settings& settings) {
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& column = plan.columns[i];
    const field_shape& shape = column.shape;
    if (shape.kind == NO_CLASS) continue;
    if (xbase_add_field(table, column.name, shape.type, shape.length,
                        shape.decimals) != 0) {
      std::fprintf(export_err(),
                   "Memory allocation error in function add_result_fields\n");
      return -1;
    }
    if (settings.verbosity >= 2) {
      // The declared length in full: 4294967295 for a LONGTEXT column.
      switch (shape.kind) {
        case INT_REAL:
          std::fprintf(export_out(), "Adding field: %s, INT_REAL, %lu\n",
                       column.name, column.declared_length);
          break;
        case INT_TYPE:
          std::fprintf(export_out(), "Adding field: %s, INT_TYPE, %lu\n",
                       column.name, column.declared_length);
          break;
        case INT_DATE:
          std::fprintf(export_out(), "Adding field: %s, INT_DATE, %lu\n",
                       column.name, column.declared_length);
          break;
        case INT_MEMO:
          std::fprintf(export_out(), "Adding field: %s, INT_MEMO, %lu\n",
                       column.name, column.declared_length);
          break;
        default:
          std::fprintf(export_out(), "Adding field: %s, INT_CHAR, %lu\n",
                       column.name, column.declared_length);
          break;
      }
      // What the file gets, which the class and the column's length alone
      // do not tell: N(9,2) for a DECIMAL(9,2), C(255) for a longer text.
      if (shape.type == 'N' || shape.type == 'F') {
        std::fprintf(export_out(), "  written as %c(%d,%d)\n", shape.type,
                     int{shape.length}, int{shape.decimals});
      } else {
        std::fprintf(export_out(), "  written as %c(%d)\n", shape.type,
                     int{shape.length});
      }
    }
  }
  if (plan.has_memo) table->has_memo = 1;
  return 0;
}
