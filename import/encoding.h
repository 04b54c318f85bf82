// The code page of the table's text. With --encoding the importer converts
// character values (and field names) from the file's code page to UTF-8
// itself and talks utf8mb4 to the server; without it the bytes travel as
// latin1, as they always have, and a file that declares another code page
// is warned about.
//
// --encoding=auto takes, in order: a .cpg file beside the table, the
// language-driver byte (header byte 29), a guess from the text, latin1.
#ifndef IMPORT_ENCODING_H
#define IMPORT_ENCODING_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "import/plan.h"
#include "import/settings.h"
#include "xbase/xbase.h"

// The source of the code page when the file marks none (--encoding=auto).
constexpr const char* NO_CODEPAGE_MARK = "no mark in the file";

struct import_encoding {
  bool on = false;             // --encoding: values converted to UTF-8
  codepage page;               // the file's code page
  std::string source;          // where it came from, for -v
  codepage_converter values;   // the file's bytes to UTF-8, for every value
  std::vector<char> buffer;    // converted text of one value; grows
  std::size_t bad_offset = 0;  // of the last value that did not decode
};

// Chooses the code page from settings, the .cpg beside path and header byte
// 29, and opens the converter. Without --encoding, warns when the file
// declares a code page other than latin1 (*warnings counts the line).
// Returns 0, or -1 after printing why (an unknown code page named by the
// option or by the .cpg, an unreadable .cpg).
int import_encoding_open(const import_settings& settings, const char* path,
                         xbase_table* table, import_encoding* encoding,
                         std::uint64_t* warnings);

// --encoding=auto for a file without a mark (detect.cpp): guesses the code
// page from a sample of its character values and memo texts. Returns 1
// with *page and *source set; 0 when the text is ASCII only, or after the
// warning line (counted in *warnings) when the guess is declined.
int guess_encoding(const import_settings& settings, const char* path,
                   xbase_table* table, codepage* page, std::string* source,
                   std::uint64_t* warnings);

// Converts the column names of plan from the file's code page to UTF-8.
// Returns 0, or -1 after printing the name that does not decode.
int import_encoding_names(import_encoding* encoding, column_plan* plan);

// Converts a text given on the command line (-t, -o, -s, -p, -i) from the
// locale's character set into the connection's: UTF-8 with --encoding,
// latin1 without. In the C locale bytes that are no UTF-8 pass unchanged.
// Returns 0, or -1 after printing that option's text cannot be had in the
// connection's character set.
int command_line_text(const std::string& text, const char* option, bool utf8,
                      std::string* out);

#endif  // IMPORT_ENCODING_H
