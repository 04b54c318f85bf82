// The code page of the exported text, and the command-line texts sent to
// the server.
//
// The connection always speaks utf8mb4; the exporter converts every text
// value of a non-binary column into the file's code page itself, so that a
// character the code page cannot hold is noticed. Binary columns (BLOB,
// BINARY, VARBINARY) and the texts of numbers and dates pass as they come.
//
// Without --encoding the file's code page is latin1 as the server has it
// (cp1252, with the C1 controls at the five bytes cp1252 leaves undefined):
// the bytes of every character latin1 holds are those a latin1 connection
// delivers, the header's language-driver byte stays 0 and no .cpg is
// written; a character latin1 cannot hold becomes '?' and is counted. With
// --encoding=NAME, byte 29 gets NAME's language-driver byte (where it has
// one), a .cpg naming NAME is written beside the table, and a character
// NAME cannot hold ends the run unless --encoding-errors=replace.
#ifndef EXPORT_ENCODING_H
#define EXPORT_ENCODING_H

#include <cstdint>
#include <string>

#include "common/codepage.h"
#include "export/settings.h"

// Bytes of the longest character of the connection's utf8mb4: a column of
// n characters is declared n * 4 bytes long.
constexpr int CONNECTION_CHARACTER_BYTES = 4;

struct export_encoding {
  codepage page;              // the file's code page
  bool marked;                // --encoding: byte 29 and .cpg written
  std::string shown;          // the name in messages: NAME or latin1
  codepage_converter values;  // stops or replaces as asked
  codepage_converter names;   // field names: always replaces
  std::uint64_t first_row;    // of the first replaced character
  std::string first_column;   // its column's name
};

// Chooses the file's code page from settings and opens the converters.
// Returns 0, or -1 after printing why (an unknown or unsuitable NAME).
int export_encoding_open(const export_settings& settings,
                         export_encoding* encoding);

// Converts text, given on the command line in the locale's character set
// (nl_langinfo(CODESET); the C locale's ASCII is taken as UTF-8), into
// UTF-8 for the connection. Returns 0, or -1 after printing that the text
// of option (such as "-q") is not text of that character set.
int locale_text_for_connection(const std::string& text, const char* option,
                               std::string* out);

// Prints the closing warning about characters written as '?'. Returns
// their number.
std::uint64_t print_replaced_characters(const export_encoding& encoding);

#endif  // EXPORT_ENCODING_H
