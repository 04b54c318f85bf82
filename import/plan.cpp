#include "import/plan.h"

#include <cstdio>

#include "common/strcase.h"

namespace {

// The column type of a field by the kind of its type letter.
std::string column_type(const import_settings& settings,
                        const xbase_table* table, const xbase_field& field) {
  char text[40];
  switch (field.info->kind) {
    case XBASE_KIND_DATE:
      // Blank and zero dates become NULL; an impossible one refuses its
      // record.
      if (settings.typed) return " date";
      [[fallthrough]];
    case XBASE_KIND_TEXT:
      // Dates stay text of their width: the server would refuse the
      // blank and partial dates that real files hold.
      std::snprintf(text, sizeof text, "%s (%d)",
                    settings.use_varchar ? " varchar" : " char", field.length);
      return text;
    case XBASE_KIND_LOGICAL: return settings.typed ? " boolean" : " char (1)";
    case XBASE_KIND_NUMBER:
      if (field.decimals != 0 && settings.typed) {
        int precision, scale;
        typed_decimal(field, &precision, &scale);
        std::snprintf(text, sizeof text, " decimal (%d,%d)", precision, scale);
        return text;
      }
      if (field.decimals != 0) return " real";
      // Whole numbers get a column that holds every value of the field's
      // width: int holds 9 digits, bigint 18; a wider field would lose its
      // large values to the server's range check.
      if (field.length <= 9) return " int";
      if (field.length <= 18) return " bigint";
      std::snprintf(text, sizeof text, " decimal (%d,0)",
                    field.length <= 65 ? field.length : 65);
      return text;
    case XBASE_KIND_INTEGER: return " int";
    case XBASE_KIND_DOUBLE: return " double";
    // 64 bits of ten-thousandths: 15 digits before the point, 4 after.
    case XBASE_KIND_CURRENCY: return " decimal (19,4)";
    case XBASE_KIND_DATETIME: return " datetime";
    case XBASE_KIND_VARCHAR:
      std::snprintf(text, sizeof text, " varchar (%d)", field.length);
      return text;
    case XBASE_KIND_VARBINARY:
      std::snprintf(text, sizeof text, " varbinary (%d)", field.length);
      return text;
    case XBASE_KIND_MEMO:
    case XBASE_KIND_MEMO_BINARY: {
      // The smallest column that holds the longest value of the file.
      const std::size_t longest = table->memo ? field.memo_longest : 0;
      const bool binary = field.info->kind == XBASE_KIND_MEMO_BINARY ||
                          (field.flags & XBASE_FIELD_BINARY);
      if (longest <= 0xFFFF) return binary ? " blob" : " text";
      if (longest <= 0xFFFFFF) return binary ? " mediumblob" : " mediumtext";
      return binary ? " longblob" : " longtext";
    }
    case XBASE_KIND_SYSTEM:
    case XBASE_KIND_OTHER:
      // No column type: the server refuses the statement, unless -o
      // leaves the field out.
      break;
  }
  return "";
}

value_writer writer_of(const import_settings& settings,
                       const xbase_field& field) {
  switch (field.info->kind) {
    case XBASE_KIND_NUMBER:
      return settings.typed ? WRITE_TYPED_NUMBER : WRITE_NUMBER;
    case XBASE_KIND_DATE:
      return settings.typed ? WRITE_TYPED_DATE : WRITE_OTHER;
    case XBASE_KIND_LOGICAL:
      return settings.typed ? WRITE_TYPED_LOGICAL : WRITE_OTHER;
    case XBASE_KIND_TEXT: return WRITE_TEXT;
    case XBASE_KIND_INTEGER:
    case XBASE_KIND_DOUBLE:
    case XBASE_KIND_CURRENCY: return WRITE_DECODED_NUMBER;
    case XBASE_KIND_DATETIME: return WRITE_DECODED_TEXT;
    case XBASE_KIND_VARCHAR: return WRITE_VARCHAR;
    case XBASE_KIND_VARBINARY: return WRITE_BINARY;
    case XBASE_KIND_MEMO:
      return (field.flags & XBASE_FIELD_BINARY) ? WRITE_MEMO_BINARY
                                                : WRITE_MEMO;
    case XBASE_KIND_MEMO_BINARY: return WRITE_MEMO_BINARY;
    case XBASE_KIND_SYSTEM:
    case XBASE_KIND_OTHER: return WRITE_OTHER;
  }
  return WRITE_OTHER;
}

// Columns whose values can be NULL whatever -n says: fields with a null
// bit, and every type whose bytes can fail to be a value (an empty date
// and time, a memo pointer outside its file, a length that lies).
bool may_be_null(const import_settings& settings, const xbase_field& field) {
  if (field.null_bit >= 0) return true;
  switch (field.info->kind) {
    case XBASE_KIND_DATE:
    case XBASE_KIND_LOGICAL: return settings.typed != 0;
    case XBASE_KIND_OTHER:
    case XBASE_KIND_TEXT:
    case XBASE_KIND_NUMBER:
    case XBASE_KIND_SYSTEM: return false;
    case XBASE_KIND_MEMO:
    case XBASE_KIND_MEMO_BINARY:
    case XBASE_KIND_INTEGER:
    case XBASE_KIND_DOUBLE:
    case XBASE_KIND_CURRENCY:
    case XBASE_KIND_DATETIME:
    case XBASE_KIND_VARCHAR:
    case XBASE_KIND_VARBINARY: return true;
  }
  return true;
}

void lower_ascii(std::string* text) { *text = lowered(*text); }

}  // namespace

void typed_decimal(const xbase_field& field, int* precision, int* scale) {
  const int digits = field.length + field.decimals;
  *precision = digits < 65 ? digits : 65;
  *scale = field.decimals < 30 ? field.decimals : 30;
}

void plan_init(const xbase_table* table, column_plan* plan) {
  plan->columns.clear();
  plan->selected = 0;
  plan->columns.reserve(table->field_count);
  for (std::size_t i = 0; i < table->field_count; i++) {
    if (table->fields[i].info->kind == XBASE_KIND_SYSTEM) continue;
    plan->columns.push_back({i, table->fields[i].name, "", WRITE_OTHER, false});
  }
}

void plan_finish(const import_settings& settings, const xbase_table* table,
                 column_plan* plan) {
  plan->selected = 0;
  for (plan_column& column : plan->columns) {
    const xbase_field& field = table->fields[column.field];
    if (settings.lower_field_names) lower_ascii(&column.name);
    column.sql_type = column_type(settings, table, field);
    column.writer = writer_of(settings, field);
    column.nullable = may_be_null(settings, field);
    if (!column.name.empty()) plan->selected++;
  }
}
