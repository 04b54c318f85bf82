// Values of one record as SQL or LOAD DATA text. Each selected column of
// the plan is written by its value writer: numbers as they stand (blank or
// asterisks as 0, or NULL with -n), everything else quoted and escaped.
// Character values are trimmed (-r), translated through the -e byte map and
// case-changed (-u, -l) on the way; a NUL byte ends a value.
//
// INSERT text:      'text',12,NULL,''      escaped by the connection
// SQL script text:  'it''s',12,_latin1 X'5C41'
// LOAD DATA line:   'text','12',\N,''      read with
//   fields terminated by ',' enclosed by '''' escaped by '\\'
// Inside the quotes of a line a backslash goes before backslash and quote,
// and line feed and carriage return are written \n and \r, so that every
// value comes back byte for byte. An unquoted \N is SQL NULL; '' is the
// empty string.
#ifndef IMPORT_VALUES_H
#define IMPORT_VALUES_H

#include <mysql.h>

#include <cstddef>

#include "import/conversion.h"
#include "import/plan.h"
#include "import/settings.h"
#include "xbase/xbase.h"

// What the value writers need, chosen once per run.
struct value_context {
  MYSQL* conn;            // escapes INSERT text (a handle, connected or not)
  const conversion* cvt;  // the -e map
  bool load_file;         // LOAD DATA line instead of INSERT text
  // INSERT text for an SQL script: the same under every sql_mode, so no
  // backslash escapes (quotes doubled; a value with a backslash or a
  // control byte as an introduced hex literal).
  bool script;
  bool allow_nulls;  // -n
  bool trim;         // -r
  bool upper;        // -u
  bool lower;        // -l
};

// The context for settings; load_file follows -q.
value_context make_value_context(const import_settings& settings, MYSQL* conn,
                                 const conversion* cvt);

// Bytes the values of any record of table can take, terminator included:
// per field a comma and every byte escaped (two bytes) or written in hex,
// with the quotes or the introduced hex literal around them.
std::size_t values_size(const xbase_table* table);

// Writes the values of the selected columns of record from out on,
// separated by commas; returns the end (nothing terminated). out needs
// values_size(table) bytes.
char* write_record_values(const value_context& context, const column_plan& plan,
                          const xbase_table* table, const xbase_record& record,
                          char* out);

#endif  // IMPORT_VALUES_H
