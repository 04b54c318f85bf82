// The column plan: what each field of the table becomes in the server
// table, worked out once per run from the descriptors and the options
// (-o, -s, -f, -F) and read by every later step (CREATE TABLE, INSERT and
// the LOAD DATA file). The descriptors themselves are never changed.
//
// The plan holds one entry per field, in file order, but for the hidden
// system field of Visual FoxPro (_NullFlags), which never becomes a column.
// An entry whose name is empty is left out: it keeps its place, so that -s
// can still find it by its empty name, and no statement names or sends it.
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
  WRITE_NUMBER,          // digits as they are, blank or asterisks as 0 or NULL
  WRITE_TEXT,            // quoted and escaped, through the -e byte map
  WRITE_OTHER,           // quoted and escaped, as it stands
  WRITE_DECODED_NUMBER,  // a binary number decoded, unquoted in INSERT
  WRITE_DECODED_TEXT,    // a binary date and time decoded, quoted
  WRITE_VARCHAR,         // V: the whole value, NUL bytes kept, through -e
  WRITE_BINARY,          // Q: the whole value as bytes
  WRITE_MEMO,            // memo text, through the -e byte map
  WRITE_MEMO_BINARY,     // memo bytes
  // --typed: values checked and written for their SQL type; a value that
  // is none refuses its record.
  WRITE_TYPED_DATE,     // YYYYMMDD as 'YYYY-MM-DD'; blank or zeros NULL
  WRITE_TYPED_LOGICAL,  // T t Y y 1, F f N n 0, ? and blank NULL
  WRITE_TYPED_NUMBER,   // N, F: the number spelled, for its column
};

struct plan_column {
  std::size_t field;     // index of the source field in the table
  std::string name;      // column name; empty: the field is left out
  std::string sql_type;  // " varchar (30)", " int", ...; empty: none known
  value_writer writer;
  bool nullable;  // the column is created NULL-able whatever -n says: its
                  // values can be NULL (null flags, unreadable values)
  bool key_not_null = false;  // --keys: part of the primary key, NOT NULL
};

struct column_plan {
  std::vector<plan_column> columns;  // one per field, in file order
  std::size_t selected;              // columns with a name
  // --keys (keys.h): clauses for CREATE TABLE (",PRIMARY KEY(...)") and
  // for the ALTER TABLE after the rows ("ADD INDEX ...,ADD UNIQUE ...").
  std::string create_keys;
  std::string later_keys;
  std::string create_options;   // " AUTO_INCREMENT=n" after the columns
  bool auto_increment = false;  // a column counts by itself
  // --upsert: " ON DUPLICATE KEY UPDATE ..." behind every INSERT statement.
  std::string upsert_tail;
};

// The DECIMAL column of an N or F field with decimals under --typed: room
// for every number the field's characters can spell (width digits before
// the point, decimals after it), capped at the server's 65 and 30.
void typed_decimal(const xbase_field& field, int* precision, int* scale);

// Fills plan with one entry per field of table, named as in the file.
void plan_init(const xbase_table* table, column_plan* plan);

// Gives every entry its final name (-f lower-cases it), its column type
// (by the kind of its field's type and -F; memo columns by the longest
// value of the attached memo file) and its value writer, and counts the
// selected columns. Call once, after -o and -s and after attaching the
// memo file.
void plan_finish(const import_settings& settings, const xbase_table* table,
                 column_plan* plan);

#endif  // IMPORT_PLAN_H
