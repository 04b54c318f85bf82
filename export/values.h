// The text a value gets in its field: what the row steps of relay.cpp share
// with values.cpp. Each value is one column's text from the server (its
// size bytes, followed by a NUL) or null for SQL NULL; it becomes the text
// of the column's slot, which the record writer pads and aligns.
#ifndef EXPORT_VALUES_H
#define EXPORT_VALUES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/mapping.h"

// One value of a result row and where it stands.
struct column_value {
  export_column* column;    // counts the value when it is not written as sent
  const char* column_name;  // the result column's, for messages
  char* text;               // null for NULL; case-changed in place
  unsigned long size;       // bytes of text
  std::uint64_t row;        // number of the row in the result, from 1
};

// Notes that a value of column, in row, did not reach the file as sent.
void note_changed(export_column* column, std::uint64_t row);

// -u and -l (as settings ask) on the size bytes of text, each NUL inside
// included; text[size] is a NUL.
void change_case(char* text, std::size_t size, const export_settings& s);

// The fixed-point text of a floating value with the column's decimals into
// slot, or the server's own text when no N field of the column's shape
// holds it (counted).
void put_floating(xbase_value* slot, const char* text, std::size_t size,
                  export_column* column, std::uint64_t row);

// Puts value into slot as the text of its column's field; a memo text goes
// to the target's memo file and its block number into slot. memo_text is
// room the conversion of memo texts may grow. Returns 0, or -1 after
// printing why (a write to the memo file failed, a character the code page
// cannot hold).
int put_column_value(const column_value& value, xbase_value* slot,
                     const row_target& target, std::vector<char>* memo_text);

// Slots of their own for the columns of a plan that have a field, each with
// a value buffer of the field's width.
struct own_slots {
  std::vector<xbase_value> slots;
  std::vector<char> text;
};

// Fills *out with a slot per FORM_FLOATING column of plan (floating true)
// or per other column with a field (false).
void make_slots(const export_plan& plan, bool floating, own_slots* out);

#endif  // EXPORT_VALUES_H
