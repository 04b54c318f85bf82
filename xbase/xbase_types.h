// The field types of xBase tables: one row per type letter, saying what
// kind of value the field's bytes hold and how they are laid out. Every
// part of the system that treats fields differently by type asks this
// table (the reader for padding, the writer for alignment, the importer
// for the column type and the value writer); none of them tests a letter.
//
// A new type letter is a new row here, with its kind, and where its bytes
// need decoding beyond text, a decoder beside the others.
#ifndef XBASE_XBASE_TYPES_H
#define XBASE_XBASE_TYPES_H

enum xbase_kind {
  XBASE_KIND_OTHER,    // a letter without a known meaning; passed as text
  XBASE_KIND_TEXT,     // C: characters, padded with blanks at the end
  XBASE_KIND_NUMBER,   // N, F: digits, sign and point, right-aligned
  XBASE_KIND_DATE,     // D: YYYYMMDD
  XBASE_KIND_LOGICAL,  // L: one letter (T, F, Y, N, ?)
  XBASE_KIND_MEMO,     // M: the block number of a value in a memo file
};

// Where a field's padding stands: text is left-aligned and padded at the
// end, every other type is right-aligned and padded at the start.
enum xbase_padding { XBASE_PAD_END, XBASE_PAD_START };

struct xbase_type {
  char letter;
  xbase_kind kind;
  xbase_padding padding;
  // Writing a value into a field with decimals prints it again with
  // exactly that many (numbers laid out as N).
  bool reprint_decimals;
  const char* name;  // for messages: "character", "number", ...
};

// The row of letter; a letter the table does not know gets a row of kind
// XBASE_KIND_OTHER, padded at the start. Never null.
const xbase_type* xbase_type_of(char letter);

#endif  // XBASE_XBASE_TYPES_H
