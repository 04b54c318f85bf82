// Values of one record as SQL or LOAD DATA text. Each selected column of
// the plan is written by its value writer: numbers as they stand (blank or
// asterisks as 0, or NULL with -n), binary numbers, dates and times decoded
// by their type's decoder, everything else quoted and escaped. Character
// values (C, V, memo text) are trimmed (-r), translated through the -e byte
// map and case-changed (-u, -l) on the way; a NUL byte ends a C value, V,
// Q and memo values pass whole. A field that the table's null flags mark
// null is NULL; a value that cannot be read (a memo pointer outside its
// file, a lying length, an impossible date) is NULL too, and its record is
// counted.
//
// INSERT text:      'text',12,NULL,''      escaped by the connection
// SQL script text:  'it''s',12,_latin1 X'5C41'
// LOAD DATA line:   'text','12',\N,''      read with
//   fields terminated by ',' enclosed by '''' escaped by '\\'
// Inside the quotes of a line a backslash goes before backslash and quote,
// and line feed, carriage return and NUL are written \n, \r and \0, so
// that every value comes back byte for byte. An unquoted \N is SQL NULL; '' is
// the empty string.
#ifndef IMPORT_VALUES_H
#define IMPORT_VALUES_H

#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "import/conversion.h"
#include "import/encoding.h"
#include "import/plan.h"
#include "import/settings.h"
#include "xbase/xbase.h"

// Records that held values which could not be read.
struct value_problems {
  std::uint64_t records;  // records with at least one such value
  std::uint32_t first;    // number of the first of them
};

// What the value writers need, chosen once per run.
struct value_context {
  MYSQL* conn;            // escapes INSERT text (a handle, connected or not)
  const conversion* cvt;  // the -e map
  bool load_file;         // LOAD DATA line instead of INSERT text
  // INSERT text for an SQL script: the same under every sql_mode, so no
  // backslash escapes (quotes doubled; a value with a backslash or a
  // control byte as an introduced hex literal).
  bool script;
  bool allow_nulls;          // -n
  bool trim;                 // -r
  bool upper;                // -u
  bool lower;                // -l
  value_problems* problems;  // counts unreadable values; may be null
  // --encoding: character values converted from the file's code page to
  // UTF-8; null without.
  import_encoding* encoding;
  // Where the reason a record is refused goes: appended here, for a caller
  // that must say it later, in the order of the records; null: printed on
  // the error stream at once.
  std::string* held_messages = nullptr;
  // --typed: numbers are written anew, an exponent may widen them.
  bool typed = false;
};

// The context for settings; load_file follows -q.
value_context make_value_context(const import_settings& settings, MYSQL* conn,
                                 const conversion* cvt,
                                 value_problems* problems = nullptr,
                                 import_encoding* encoding = nullptr);

// Prints the warning line about records with unreadable values on the
// error stream, when there were any.
void print_value_problems(const value_problems& problems);

// Bytes the values of any record of table can take, terminator included:
// per field a comma and every byte escaped (two bytes) or written in hex,
// with the quotes or the introduced hex literal around them; a decoded
// value takes its decoder's room, a memo value the longest value of the
// attached memo file.
std::size_t values_size(const xbase_table* table,
                        const value_context* context = nullptr);

// Writes the values of the selected columns of record from out on,
// separated by commas; returns the end (nothing terminated). out needs
// values_size(table) bytes. Returns null, after printing why, when --typed
// finds a value that is no value of its column (an impossible date, an
// unknown logical letter, text that is no number, a number too large):
// the record is refused.
char* write_record_values(const value_context& context, const column_plan& plan,
                          const xbase_table* table, const xbase_record& record,
                          char* out);

#endif  // IMPORT_VALUES_H
