// The field types of xBase tables: one row per type letter, saying what
// kind of value the field's bytes hold and how they are laid out. Every
// part of the system that treats fields differently by type asks this
// table (the reader for padding, the writer for alignment, the importer
// for the column type and the value writer); none of them tests a letter.
//
// A few letters mean different things in different members of the family
// ('I' is a little-endian integer in Visual FoxPro and a big-endian one
// with its sign bit flipped in dBASE 7; 'B' is a double in Visual FoxPro
// and a binary memo elsewhere). Such a letter has a row per dialect; a
// table asks with its own dialect, and rows of XBASE_DIALECT_ANY serve
// every dialect that has no row of its own.
//
// Binary types decode their bytes into the text of an SQL literal (digits,
// a date and time) through the decoder of their row.
//
// A new type letter is a new row here, with its kind, and where its bytes
// need decoding beyond text, a decoder beside the others.
#ifndef XBASE_XBASE_TYPES_H
#define XBASE_XBASE_TYPES_H

#include <cstddef>

enum xbase_kind {
  XBASE_KIND_OTHER,        // a letter without a known meaning; passed as text
  XBASE_KIND_TEXT,         // C: characters, padded with blanks at the end
  XBASE_KIND_NUMBER,       // N, F: digits, sign and point, right-aligned
  XBASE_KIND_DATE,         // D: YYYYMMDD
  XBASE_KIND_LOGICAL,      // L: one letter (T, F, Y, N, ?)
  XBASE_KIND_MEMO,         // M: the block number of a text in a memo file
  XBASE_KIND_MEMO_BINARY,  // G, P, W, B: the block number of bytes
  XBASE_KIND_INTEGER,      // I, +: a 32-bit integer
  XBASE_KIND_DOUBLE,       // B, O: an IEEE double
  XBASE_KIND_CURRENCY,     // Y: a 64-bit integer of ten-thousandths
  XBASE_KIND_DATETIME,     // T, @: a day and a time of day
  XBASE_KIND_VARCHAR,      // V: characters, length in the last byte
  XBASE_KIND_VARBINARY,    // Q: bytes, length in the last byte
  XBASE_KIND_SYSTEM,       // 0: _NullFlags, the bits of null fields
};

// The members of the family whose letters differ.
enum xbase_dialect {
  XBASE_DIALECT_ANY,     // dBASE III/IV/5, FoxBASE, Clipper and the rest
  XBASE_DIALECT_FOX,     // FoxPro and Visual FoxPro
  XBASE_DIALECT_DBASE7,  // dBASE 7
};

// Where a field's padding stands: text is left-aligned and padded at the
// end, every other text type is right-aligned and padded at the start;
// binary types and V/Q have none (every byte counts).
enum xbase_padding { XBASE_PAD_END, XBASE_PAD_START, XBASE_PAD_NONE };

// Results of a decoder besides the length of its text.
constexpr int XBASE_DECODED_NULL = -1;  // the field holds no value
constexpr int XBASE_DECODED_BAD = -2;   // the bytes cannot be a value
// Room a decoder needs for its text; no decoded text is longer.
constexpr std::size_t XBASE_DECODED_SIZE = 32;

// Writes the value of a field's bytes (its whole width) into out, which
// has XBASE_DECODED_SIZE bytes, as SQL literal text (no quotes, not
// terminated). Returns the length of the text, XBASE_DECODED_NULL or
// XBASE_DECODED_BAD.
using xbase_decoder = int (*)(const unsigned char* bytes, std::size_t size,
                              char* out);

struct xbase_type {
  char letter;
  xbase_dialect dialect;
  xbase_kind kind;
  xbase_padding padding;
  // Writing a value into a field with decimals prints it again with
  // exactly that many (numbers laid out as N).
  bool reprint_decimals;
  xbase_decoder decode;  // null: the bytes are the value's text
  const char* name;      // for messages: "character", "number", ...
};

// The row of letter in dialect; a letter the table does not know gets a row
// of kind XBASE_KIND_OTHER, padded at the start. Never null.
const xbase_type* xbase_type_of(char letter,
                                xbase_dialect dialect = XBASE_DIALECT_ANY);

// What the letter of an L field stands for.
enum xbase_logical {
  XBASE_LOGICAL_FALSE,    // F f N n
  XBASE_LOGICAL_TRUE,     // T t Y y
  XBASE_LOGICAL_UNKNOWN,  // ?: not yet set, no value
  XBASE_LOGICAL_BAD,      // any other byte
};

// The value of the letter of an L field.
xbase_logical xbase_logical_value(char letter);

// Whether year, month and day name a day of the proleptic Gregorian
// calendar from the year 1 on: month 1-12, day within its month (February
// 29 in leap years only).
bool xbase_date_valid(int year, int month, int day);

// A D field's value: exactly 8 digits YYYYMMDD that name a calendar day
// (xbase_date_valid). Returns 0 with *year, *month and *day set, or -1.
int xbase_date_parse(const char* text, std::size_t size, int* year, int* month,
                     int* day);

// Julian day number of a civil date (proleptic Gregorian calendar), and
// back; both are exact for every day from the year 1 to 9999.
long xbase_julian_day(int year, int month, int day);
void xbase_civil_date(long julian_day, int* year, int* month, int* day);

#endif  // XBASE_XBASE_TYPES_H
