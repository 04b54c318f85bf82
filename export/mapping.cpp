#include "export/mapping.h"

#include <cstdio>
#include <cstring>

#include "common/strcase.h"
#include "export/settings.h"

namespace {

// The widest field a descriptor can describe: its length is one byte.
constexpr unsigned long WIDEST_FIELD = 255;

// Any integer of a TINY, SHORT or LONG column fits: -2147483648.
constexpr std::uint8_t INTEGER_WIDTH = 11;

// FLOAT and DOUBLE columns without a fixed number of decimals report 31 (or
// more); their values come as the shortest text that gives the number back,
// in exponent form where that is shorter ("1e25").
constexpr unsigned int UNFIXED_DECIMALS = 31;

// The longest such text of a double, -2.2250738585072014e-308; the server
// declares 22 or 23, too few for a negative number with a 3-digit exponent.
constexpr unsigned long FLOATING_TEXT_WIDTH = 24;

std::uint8_t capped_width(unsigned long length) {
  return static_cast<std::uint8_t>(length > WIDEST_FIELD ? WIDEST_FIELD
                                                         : length);
}

}  // namespace

column_class class_of_type(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: return INT_REAL;
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG: return INT_TYPE;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING: return INT_CHAR;
    default: return NO_CLASS;
  }
}

field_shape shape_of_column(const MYSQL_FIELD& column) {
  switch (class_of_type(column.type)) {
    case INT_REAL: {
      const bool floating =
          column.type == MYSQL_TYPE_FLOAT || column.type == MYSQL_TYPE_DOUBLE;
      if (floating && column.decimals >= UNFIXED_DECIMALS) {
        // Printing such values with 31 decimals and cutting them to the
        // width would turn 1e25 into 1000000000000000090596: they keep the
        // server's text, in a field wide enough for every double.
        unsigned long width = column.length;
        if (width < FLOATING_TEXT_WIDTH) width = FLOATING_TEXT_WIDTH;
        return {INT_REAL, 'N', capped_width(width), 0};
      }
      return {INT_REAL, 'N', capped_width(column.length),
              static_cast<std::uint8_t>(column.decimals)};
    }
    case INT_TYPE: return {INT_TYPE, 'N', INTEGER_WIDTH, 0};
    case INT_CHAR: return {INT_CHAR, 'C', capped_width(column.length), 0};
    case NO_CLASS: break;
  }
  return {NO_CLASS, 0, 0, 0};
}

int add_result_fields(MYSQL_RES* result, xbase_table* table,
                      const export_settings& settings) {
  while (MYSQL_FIELD* column = mysql_fetch_field(result)) {
    str_upper(column->name);
    const field_shape shape = shape_of_column(*column);
    if (shape.kind == NO_CLASS) continue;
    // The header counts fields in one byte; a table that silently left out
    // the 256th column would hold less than the result.
    if (table->field_count == XBASE_MAX_FIELDS) {
      std::fprintf(stderr,
                   "Too many fields for an xbase-file (more than 255)!\n");
      return -1;
    }
    if (xbase_add_field(table, column->name, shape.type, shape.length,
                        shape.decimals) != 0) {
      std::fprintf(stderr,
                   "Memory allocation error in function add_result_fields\n");
      return -1;
    }
    if (settings.verbosity >= 2) {
      // The declared length in full: 4294967295 for a LONGTEXT column.
      switch (shape.kind) {
        case INT_REAL:
          std::printf("Adding field: %s, INT_REAL, %lu\n", column->name,
                      column->length);
          break;
        case INT_TYPE:
          std::printf("Adding field: %s, INT_TYPE, %lu\n", column->name,
                      column->length);
          break;
        default:
          std::printf("Adding field: %s, INT_CHAR, %lu\n", column->name,
                      column->length);
          break;
      }
    }
  }
  return 0;
}

int write_result_rows(MYSQL_RES* result, xbase_table* table, const char* path,
                      const export_settings& settings) {
  // A table without fields has records of the deletion flag alone, which
  // carry nothing: such a result gives a table without records.
  if (table->field_count == 0) return 0;

  const unsigned int column_count = mysql_num_fields(result);
  const MYSQL_FIELD* columns = mysql_fetch_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* sizes = mysql_fetch_lengths(result);
    xbase_value* slots = xbase_alloc_record(table);
    // A row left out would go unnoticed: the run ends instead.
    if (slots == xbase_fail<xbase_value>()) {
      std::fprintf(stderr,
                   "Memory allocation error in function write_result_rows\n");
      return -1;
    }
    std::size_t field = 0;
    for (unsigned int i = 0; i < column_count && field < table->field_count;
         i++) {
      if (class_of_type(columns[i].type) == NO_CLASS) continue;
      xbase_value& slot = slots[field++];
      // The record writer would print numbers with decimals again through a
      // double, losing every digit past the 17th of a DECIMAL(30,4); the
      // server's text already has exactly the column's decimals.
      slot.decimals = 0;
      // A value is a text: a NUL inside it ends it, here and in the record
      // writer alike. Only what fits the field is copied.
      std::size_t size = row[i] ? sizes[i] : 0;
      if (size > slot.length) size = slot.length;
      std::memcpy(slot.value, row[i] ? row[i] : "", size);
      slot.value[size] = '\0';
      if (settings.upper_values) {
        str_upper(slot.value);
      } else if (settings.lower_values) {
        str_lower(slot.value);
      }
    }
    const int written =
        xbase_write_record(table, slots, table->record_count + 1);
    xbase_free_record(table, slots);
    if (written != 0) {
      std::fprintf(stderr, "Error writing xbase-file %s\n", path);
      return -1;
    }
  }
  return 0;
}
