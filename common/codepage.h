// Code pages of xBase text: which one a table uses, and conversion between
// it and UTF-8 through the C library's iconv.
//
// A table marks its code page in two ways, both optional:
//   header byte 29   the language driver: one byte naming a DOS, Windows
//                    or Macintosh code page (0x01 cp437, 0x26 cp866,
//                    0x57 ANSI, 0xC9 cp1251, ...; several bytes per page)
//   <name>.cpg       a text file beside the table, holding the code page's
//                    name: "UTF-8", "1252", "CP866", "ANSI 1251",
//                    "OEM 866", "ISO-8859-1", "88591", ...
// CODEPAGES is the one table of the code pages known by these marks: the
// iconv name, the language-driver bytes (the first is the one written),
// the .cpg spelling written, other spellings read, and the bytes of its
// longest character. Any other name that iconv knows can be used too; its
// properties are then found by asking iconv.
//
// Only code pages in which every ASCII character keeps its byte and which
// carry no shift state are accepted: xBase numbers, dates and names are
// ASCII, and every value must be readable on its own.
//
// Conversion runs one way per converter: a file's bytes to UTF-8
// (CODEPAGE_DECODE, the importer) or UTF-8 to a file's bytes
// (CODEPAGE_ENCODE, the exporter). The iconv descriptor is opened once per
// run and reused for every value.
#ifndef COMMON_CODEPAGE_H
#define COMMON_CODEPAGE_H

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Language-driver bytes of one row: at most this many, 0 ends the list.
constexpr int CODEPAGE_MAX_DRIVERS = 12;
// Other .cpg spellings of one row: at most this many, null ends the list.
constexpr int CODEPAGE_MAX_ALIASES = 6;

// One row of the code-page table.
struct codepage_row {
  const char* iconv_name;  // as iconv_open takes it
  int number;              // DOS/Windows number ("1252", "CP1252"); 0: none
  unsigned char drivers[CODEPAGE_MAX_DRIVERS];  // header byte 29 values
  const char* cpg_name;                         // written into a .cpg
  const char* aliases[CODEPAGE_MAX_ALIASES];    // other names read
  int longest;  // bytes of the longest character
};

extern const codepage_row CODEPAGES[];
extern const std::size_t CODEPAGE_COUNT;

// The code page a run uses: a row of the table or another name iconv knows.
struct codepage {
  const codepage_row* row;  // null: a name outside the table
  std::string iconv_name;   // as iconv_open takes it
  std::string cpg_name;     // the .cpg spelling to write
  unsigned char driver;     // header byte 29 to write; 0: none
  int longest;              // bytes of the longest character
};

// Results of codepage_by_name and codepage_by_cpg.
constexpr int CODEPAGE_UNKNOWN = -1;     // iconv does not know the name
constexpr int CODEPAGE_UNSUITABLE = -2;  // not ASCII-based, or with shifts

// Finds the code page a user names: trimmed, any case; a row's iconv name,
// number ("1252", "cp1252", "windows-1252", "ibm866") or alias, or any
// other name iconv knows. Returns 0 with *out set, CODEPAGE_UNKNOWN or
// CODEPAGE_UNSUITABLE.
int codepage_by_name(const char* name, codepage* out);

// Finds the code page a .cpg file's text names ("ANSI 1251", "OEM 866",
// "88591", "UTF-8", ...; trimmed, any case). Returns as codepage_by_name.
int codepage_by_cpg(const char* text, std::size_t size, codepage* out);

// Asks iconv what it makes of iconv_name: whether every ASCII character
// keeps its byte both ways and no character leaves a shift state, and the
// bytes of the longest character. Returns 0 with *longest set,
// CODEPAGE_UNKNOWN or CODEPAGE_UNSUITABLE.
int codepage_probe(const char* iconv_name, int* longest);

// The row whose language-driver bytes hold byte; null when none does
// (0 and unknown bytes).
const codepage_row* codepage_by_driver(unsigned char byte);

// The code page of row, as codepage_by_name gives it.
void codepage_from_row(const codepage_row* row, codepage* out);

// Prints, for --help, the names of the table's code pages in lower case,
// after "auto" when with_auto, wrapped in lines of at most 78 columns on
// standard output, under a heading that names option.
void codepage_print_names(const char* option, bool with_auto);

// The paths of every .cpg file beside the table at table_path (the same
// name with its extension replaced by "cpg" in any case), in byte order.
std::vector<std::string> codepage_list_cpg(const char* table_path);

// Looks for the .cpg file beside the table at table_path: the same name
// with its extension replaced by "cpg" in any case ("T.DBF" finds "T.cpg"
// and "T.CPG"; of several, the first in byte order). Returns 1 with
// *cpg_path and *text (its content, at most 256 bytes) set, 0 when there is
// none, -1 when one exists but cannot be read (*cpg_path set).
int codepage_find_cpg(const char* table_path, std::string* cpg_path,
                      std::string* text);

// The .cpg path the exporter writes beside table_path: the extension
// replaced by .cpg (.CPG after an extension in capitals), or added.
std::string codepage_cpg_path(const std::string& table_path);

enum codepage_direction {
  CODEPAGE_DECODE,  // the code page's bytes to UTF-8
  CODEPAGE_ENCODE,  // UTF-8 to the code page's bytes
};

enum codepage_errors {
  CODEPAGE_ERRORS_STOP,     // codepage_convert stops at a bad character
  CODEPAGE_ERRORS_REPLACE,  // U+FFFD (decoding) or '?' (encoding), counted
};

// Options of codepage_open. CODEPAGE_C1_BYTES (encoding only): the bytes
// 0x80-0x9F that the code page leaves undefined stand for the code points
// of the same number, as the servers' latin1 (cp1252) has them.
constexpr int CODEPAGE_C1_BYTES = 1;

// Characters of two UTF-8 bytes: U+0080 to U+07FF, lead bytes 0xC2-0xDF.
constexpr std::size_t TWO_BYTE_CHARACTERS = 30 * 64;

struct codepage_converter {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  codepage_direction direction = CODEPAGE_DECODE;
  codepage_errors errors = CODEPAGE_ERRORS_STOP;
  std::uint32_t c1_bytes = 0;  // bit b: byte 0x80 + b passes as U+0080 + b
  std::uint64_t replaced = 0;  // replacements since the converter opened
  // Encoding: for each two-byte character (TWO_BYTE_CHARACTERS, from
  // U+0080) the one byte the code page holds it in, or 0; spares iconv
  // the Latin, Greek and Cyrillic letters of single-byte code pages.
  std::unique_ptr<unsigned char[]> two_byte;

  codepage_converter() = default;
  ~codepage_converter();
  codepage_converter(const codepage_converter&) = delete;
  codepage_converter& operator=(const codepage_converter&) = delete;
};

// Opens c for the code page iconv_name in direction. Returns 0, or -1 when
// iconv cannot convert between it and UTF-8 (c stays closed).
int codepage_open(codepage_converter* c, const char* iconv_name,
                  codepage_direction direction, codepage_errors errors,
                  int options = 0);

// What one codepage_convert call did.
struct codepage_span {
  std::size_t in_used;     // input bytes converted (or replaced)
  std::size_t out_size;    // bytes written to out
  std::size_t bad_offset;  // CODEPAGE_CONVERT_BAD: offset in the input
};

// Results of codepage_convert besides 0 (all input converted).
constexpr int CODEPAGE_CONVERT_FULL = 1;  // out full: the rest did not fit
constexpr int CODEPAGE_CONVERT_BAD = -1;  // a character that cannot convert

// Converts the in_size bytes of in into out (room for out_capacity bytes).
// Writes whole characters only: when the next one does not fit, stops
// there and returns CODEPAGE_CONVERT_FULL. A byte sequence that does not
// decode, or a character the code page cannot hold, ends the call with
// CODEPAGE_CONVERT_BAD and its offset (with CODEPAGE_ERRORS_STOP), or is
// replaced by one U+FFFD per byte (decoding) or one '?' per character
// (encoding) and counted in c->replaced. Returns 0 when all of in was
// converted; result tells how far it got in every case.
int codepage_convert(codepage_converter* c, const char* in, std::size_t in_size,
                     char* out, std::size_t out_capacity,
                     codepage_span* result);

// Room that converting in_size bytes in c's direction never exceeds.
std::size_t codepage_output_bound(const codepage_converter& c,
                                  std::size_t in_size);

#endif  // COMMON_CODEPAGE_H
