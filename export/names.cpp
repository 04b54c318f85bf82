// Field names: the column names in the file's code page, upper-cased, cut
// to 10 bytes and made unique; and the plan of the columns they belong to.
#include <cstdio>
#include <cstring>
#include <new>

#include "common/strcase.h"
#include "export/mapping.h"
#include "export/messages.h"

namespace {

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
  str_upper(base);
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
    std::fprintf(export_out(),
                 "Field name %s is taken: column %s becomes field %s\n", base,
                 column_name, column.name);
  }
}

}  // namespace

int plan_columns(MYSQL_RES* result, const export_settings& settings,
                 export_encoding* encoding, export_plan* plan) {
  const unsigned int count = mysql_num_fields(result);
  MYSQL_FIELD* fields = mysql_fetch_fields(result);
  plan->columns.reset(new (std::nothrow) export_column[count]());
  if (!plan->columns) {
    std::fprintf(export_err(),
                 "Memory allocation error in function plan_columns\n");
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
      std::fprintf(export_err(),
                   "Warning: column %s has no xbase field type and is left "
                   "out\n",
                   fields[i].name);
      plan->left_out++;
      continue;
    }
    // The header counts fields in one byte; a table that silently left out
    // the 256th column would hold less than the result.
    if (plan->field_count == XBASE_MAX_FIELDS) {
      std::fprintf(export_err(),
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
      std::fprintf(export_err(),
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
    std::fprintf(export_err(),
                 "The result has no column that can become a field of an "
                 "xbase-file.\n");
    return -1;
  }
  return 0;
}
