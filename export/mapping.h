// From a query result to the fields and records of a new table: the
// records every part of the mapping shares, and its operations, by the file
// that holds them (types.cpp, names.cpp, values.cpp, widths.cpp, relay.cpp).
//
// Every result column becomes one field, in column order; its shape follows
// from the column's type code (one row per code in the table of mapping.cpp):
//   INT_REAL  DECIMAL, NEWDECIMAL, and FLOAT, DOUBLE  N, declared width and
//             with fixed decimals                     decimals
//   INT_REAL  FLOAT, DOUBLE without fixed decimals    N, width and decimals
//                                                     from the values
//   INT_TYPE  TINY, SHORT, LONG                       N, width 11
//             INT24 (MEDIUMINT), LONGLONG (BIGINT),   N, 8, 20, 4 and the
//             YEAR, BIT                               digits of the bits
//   INT_DATE  DATE                                    D (YYYYMMDD)
//   INT_CHAR  strings, blobs, times and dates with    C, declared width
//             a time, ENUM, SET, NULL
//   INT_MEMO  text longer than 255 bytes, with --memo M (block number)
// Declared widths above 255 (the widest field a descriptor holds) give 255.
// A text column of a character set declares its width in characters of the
// connection (n * 4 bytes in utf8mb4); its field is n times the bytes of
// the file code page's longest character wide. Binary columns keep their
// width in bytes.
// GEOMETRY columns get no field and a warning.
//
// Field names are the upper-cased column names cut to 10 characters; a name
// already taken gets "_1", "_2", ... in place of its last characters. NULL
// and the empty text both leave a field blank.
//
// Text of a character set is converted into the file's code page (see
// export/encoding.h) and cut only between characters. Every value that does
// not reach the file as the server sent it is counted per column: text or a
// number cut to its field, a floating-point value no N field of at most 15
// decimals holds (written as the server's text), a date that is no calendar
// date (left blank), a memo text holding 0x1A.
#ifndef EXPORT_MAPPING_H
#define EXPORT_MAPPING_H

#include <mysql.h>

#include <cstdint>
#include <memory>

#include "common/progress.h"
#include "export/encoding.h"
#include "export/settings.h"
#include "export/spool.h"
#include "xbase/xbase.h"
#include "xbase/xbase_memo_write.h"

// The kind of field a column becomes, as the -vv lines name it.
enum column_class {
  NO_CLASS,
  INT_REAL,
  INT_TYPE,
  INT_CHAR,
  INT_DATE,
  INT_MEMO
};

// How a column's values become the text of its field.
enum value_form {
  FORM_NONE,      // no field
  FORM_TEXT,      // left-aligned, cut to the width
  FORM_NUMBER,    // the server's text, right-aligned
  FORM_FLOATING,  // fixed-point text, as wide as the values need, with the
                  // column's decimals (DECIMAL) or the values' (FLOAT)
  FORM_BITS,      // BIT bytes (most significant first) as a whole number
  FORM_DATE,      // YYYY-MM-DD as YYYYMMDD
  FORM_LOGICAL,   // BOOLEAN (TINYINT(1)): 1 as T, 0 as F
  FORM_MEMO,      // the text into the memo file, its block number here
};

// What one result column becomes in the table.
struct field_shape {
  column_class kind;  // NO_CLASS: no field
  value_form form;
  char type;  // N, C, D, L or M
  std::uint8_t length;
  std::uint8_t decimals;
};

// Largest number of decimals written into an N field: what dBASE readers
// accept.
constexpr int FLOATING_MAX_DECIMALS = 15;

// The widest field a descriptor can describe: its length is one byte.
constexpr unsigned long WIDEST_FIELD = 255;

// The character set number of binary columns, whose bytes are no text.
constexpr unsigned int BINARY_CHARSET = 63;

// The widths the values of a FLOAT or DOUBLE column without fixed decimals
// need, gathered before the fields are added.
struct floating_widths {
  int integer_width;  // sign and digits before the point
  int decimals;       // digits after it, at most FLOATING_MAX_DECIMALS
  int text_width;     // longest server text of a value kept as it is
};

// One result column and what became of it.
struct export_column {
  field_shape shape;
  char name[XBASE_NAME_SIZE + 1];  // the field's name, unique, NUL-ended
  unsigned long declared_length;   // the column's, for the -vv line
  bool convert;                    // text of a character set
  floating_widths widths;          // FORM_FLOATING only
  std::uint64_t changed;           // values not written as sent
  std::uint64_t first_changed;     // the row (from 1) of the first one
};

struct export_plan {
  std::unique_ptr<export_column[]> columns;  // one per result column
  unsigned int column_count;
  unsigned int field_count;  // columns that get a field
  bool needs_scan;           // a FORM_FLOATING column: widths from the rows
  bool has_memo;             // a FORM_MEMO column
  unsigned int left_out;     // columns without a field
  int file_bytes;            // bytes of the file's longest character
};

// --- Types and shapes (types.cpp) -----------------------------------------

// The characters of a text column declared length bytes long in a
// connection whose longest character takes connection_bytes; the length
// itself for a binary column (character set 63) and for the largest length
// there is (LONGTEXT).
unsigned long column_characters(const MYSQL_FIELD& column,
                                int connection_bytes);

// The field for column, from its type code, declared length and decimals;
// memo asks for M fields for text longer than 255 bytes. A text column's
// width is its characters (column_characters) times file_bytes.
field_shape shape_of_column(const MYSQL_FIELD& column, bool memo,
                            int connection_bytes, int file_bytes);

// Adds one field to table (which has none yet) per column of plan that has
// one; prints an "Adding field" line for each at verbosity 2. Returns 0, or
// -1 after printing why (no memory).
int add_result_fields(const export_plan& plan, xbase_table* table,
                      const export_settings& settings);

// --- Field names (names.cpp) -----------------------------------------------

// Builds the plan for result's columns: shapes, unique names in the file's
// code page (each change told at verbosity 1). Prints a warning for each
// column left out, and for each name with characters the code page cannot
// hold. Returns 0, or -1 after printing why (no column can become a field,
// more than 255 fields, no memory).
int plan_columns(MYSQL_RES* result, const export_settings& settings,
                 export_encoding* encoding, export_plan* plan);

// --- Floating widths (widths.cpp) ------------------------------------------

// The shortest fixed-point text (no exponent, no trailing zeros after the
// point) of the number in the size bytes of text, which may have an
// exponent ("1e25", "-2.5E-3"). Writes it to out (room for 256 bytes) and
// returns its length, with *integer_width the sign and digits before the
// point and *decimals the digits after it; -1 when text is not a number or
// the result needs more than FLOATING_MAX_DECIMALS decimals or 255 bytes.
int fixed_point_text(const char* text, std::size_t size, char* out,
                     int* integer_width, int* decimals);

// Learns the widths of a FLOAT or DOUBLE value's column from its text.
void measure_floating(export_column* column, const char* text,
                      std::size_t size);

// Whether a floating value measured so far keeps the server's text.
bool floating_text_kept(const export_plan& plan);

// Sets the length and decimals of the FORM_FLOATING columns from the
// widths their values measured so far need.
void settle_floating_widths(export_plan* plan);

// Prints, for -vv, that a later row did not fit the widths tried and the
// field each floating column is now written as.
void print_widened_fields(const export_plan& plan);

// --- Value text (values.cpp) -----------------------------------------------

// Prints one warning line per column with values not written as sent.
// Returns the number of such values.
std::uint64_t print_changed_values(const export_plan& plan);

// --- Rows, spool and relay (relay.cpp) -------------------------------------

// A plan with FORM_FLOATING columns (needs_scan) learns their widths from
// the rows. The rows of the result go through spool (open, in the
// directory of the file at path) on their way: every other field already
// as its bytes in the record (texts converted, memo texts written to
// memo), the floating values as the server's texts. The first rows are
// taken that way; when more follow and none of the first needs the
// server's text, the widths the first ones need are tried for the rest,
// whose records are written as the rows come; only from a row that needs
// wider fields on do the rows wait in the spool again, and the records
// written by then are moved into a table of the final widths.

// What the row steps of one result share: where the values come from, what
// they become and where they go. The pointers belong to the caller.
struct row_target {
  MYSQL* conn;                      // whose result the rows are
  export_plan* plan;                // counts the values not written as sent
  export_encoding* encoding;        // converts text, counts replacements
  memo_file* memo;                  // memo texts; null without a memo column
  row_spool* spool;                 // rows waiting for their widths
  const char* path;                 // the output, as messages name it
  const export_settings* settings;  // -u, -l
  progress_meter* meter;            // told of every row written or kept
};

// Reads up to limit rows of result (0: all), measures their floating values
// and keeps them in the spool; *rows counts them (from its value on),
// *ended tells whether the result ended. Returns 0, or -1 after printing
// why (the rows could not be read or kept, or as write_result_rows).
int spool_result_rows(MYSQL_RES* result, const row_target& target,
                      std::uint64_t limit, std::uint64_t* rows, bool* ended);

// Appends one record to table for every row that spool_result_rows kept,
// with the floating values in the widths settled; *rows counts them (from
// its value on). Returns 0, or -1 after printing why.
int write_spooled_rows(const row_target& target, xbase_table* table,
                       std::uint64_t* rows);

// Appends every record of from (its appended records written out, its file
// open for reading) to to, whose floating fields have the widths settled
// since: their values written again in them, every other field copied.
// Returns 0, or -1 after printing why.
int relay_records(const xbase_table* from, export_plan* plan, xbase_table* to,
                  const char* path);

// Appends one record to table for every further row of result, in order.
// Counts the values not written as sent in the plan and the records in
// *rows (from its value on). While the plan has FORM_FLOATING columns
// (their widths settled from the first rows), a row whose floating value
// does not fit them sets *misfit, and that row and the rest are measured
// and kept in the spool (empty) instead of written. Returns 0, or -1 after
// printing why (no memory, the rows could not be read or kept, a write to
// the file failed, a character the code page cannot hold).
int write_result_rows(MYSQL_RES* result, const row_target& target,
                      xbase_table* table, std::uint64_t* rows, bool* misfit);

#endif  // EXPORT_MAPPING_H
