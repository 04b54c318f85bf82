// The column plan: what each field of the table becomes in the server
// table, worked out once per run from the descriptors and the options
// (-o, -s, -f, -F) and read by every later step (CREATE TABLE, INSERT and
// the LOAD DATA file). The descriptors themselves are never changed.
//
// The plan holds one entry per field, in file order. An entry whose name
// is empty is left out: it keeps its place, so that -s can still find it
// by its empty name, and no statement names or sends it.
#ifndef IMPORT_PLAN_H
#define IMPORT_PLAN_H

#include <cstddef>
#include <string>
#include <vector>

#include "import/settings.h"
#include "xbase/xbase.h"

// How a field's value is written into a statement or a line of the LOAD
// DATA file.
enum value_writer {
  WRITE_NUMBER,  // digits as they are, blank or asterisks as 0 or NULL
  WRITE_TEXT,    // quoted and escaped, through the -e byte map
  WRITE_OTHER,   // quoted and escaped, as it stands
};

struct plan_column {
  std::size_t field;     // index of the source field in the table
  std::string name;      // column name; empty: the field is left out
  std::string sql_type;  // " varchar (30)", " int", ...; empty: none known
  value_writer writer;
};

struct column_plan {
  std::vector<plan_column> columns;  // one per field, in file order
  std::size_t selected;              // columns with a name
};

// Fills plan with one entry per field of table, named as in the file.
void plan_init(const xbase_table* table, column_plan* plan);

// Gives every entry its final name (-f lower-cases it), its column type
// (by the kind of its field's type and -F) and its value writer, and
// counts the selected columns. Call once, after -o and -s.
void plan_finish(const import_settings& settings, const xbase_table* table,
                 column_plan* plan);

#endif  // IMPORT_PLAN_H
