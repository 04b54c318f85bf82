// Index files of xBase tables: the directory of their tags (name, key
// expression, FOR filter, flags), not their keys. Every integer is
// little-endian unless said otherwise.
//
//   .ndx  dBASE III, one key. Block 0 (512 bytes): root (4), blocks (4),
//         reserved (4), key length (2), keys per block (2), key type (2),
//         key record size (2), reserved (3), unique flag (1), the key
//         expression from byte 24, NUL-terminated.
//   .ntx  Clipper, one key. Header (1024 bytes): signature (2), version
//         (2), root (4), next free page (4), item size (2), key size (2),
//         decimals (2), items per page (2), half page (2), key expression
//         (256, from byte 22), unique flag (2, byte 278), descending (2,
//         byte 280), FOR expression (256, byte 282), tag name (12, byte
//         538).
//   .idx  FoxBASE/FoxPro, one key. Header (512 bytes): root (4), free list
//         (4), end of file (4), key length (2), options (1: 0x01 unique,
//         0x08 FOR, 0x20 compact, 0x40 compound), signature (1), key
//         expression (220, byte 16), FOR expression (220, byte 236), order
//         (2, byte 502: 0 ascending). A compact header runs to 1024 bytes
//         and keeps both expressions, NUL-terminated one after the other,
//         in its second half (byte 512).
//   .cdx  FoxPro/Visual FoxPro compound: a compact header at 0 whose tree
//         (512-byte nodes) is the tag directory: its keys are the tag
//         names and their record numbers the offsets of the tags'
//         compact headers. Tag options add 0x04 for a candidate key.
//         A node: attributes (2: bit 1 leaf), key count (2), left and
//         right sibling (4 each, -1 none). An interior node holds key,
//         record number and child (4 each, high byte first) per entry from
//         byte 12; a leaf holds from byte 20 the bit counts of record
//         number, duplicate and trailing bytes (1 each) and the size of an
//         entry (1), the entries from byte 24 and the keys' own bytes
//         packed from the end of the node backwards.
//   .mdx  dBASE IV/5/7 production: header (512 bytes: version (1), date
//         (3), table name (16), block size in 512-byte pages (2) and in
//         bytes (2), production flag (1), tag slots (1), slot size (1),
//         reserved (1), tags used (2)); tag slots from byte 544: header
//         page (4), name (11), key format (1), threads (3), reserved (1),
//         key type (1). A tag header (a block of 1024 bytes at its page *
//         512): root (4), size (4), key format (1: 0x08 descending, 0x20
//         distinct, 0x40 unique), key type (1), reserved (2), key length
//         (2), keys per page (2), secondary type (2), item length (2),
//         reserved (3), unique flag (1: 0x01 unique, 0x21 distinct), key
//         expression (220, byte 24), reserved (1), FOR flag (1, byte 245:
//         not 0 when the tag has a filter), keys flag (1), reserved (1),
//         first and last leaf (4 each), and in the block's second page the
//         FOR expression (byte 762, NUL-terminated). A dBASE 7 distinct tag
//         refuses equal keys: a candidate key. An xBase unique one keeps
//         the first of them.
//
// A table announces its production index (.cdx or .mdx of its own name) in
// header byte 28, bit 0x01.
//
// Readers read whole blocks only, never beyond one; every walk through the
// blocks of a file is bounded by the number of blocks the file has, so no
// bytes can make them read outside the file or loop. The library keeps no
// global state and prints nothing.
#ifndef XBASE_XBASE_INDEX_H
#define XBASE_XBASE_INDEX_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/xbase.h"

// Longest tag name kept (the file name serves for single-key files),
// and longest expression: the largest pool any layout has.
constexpr int XBASE_TAG_NAME_SIZE = 64;
constexpr int XBASE_EXPRESSION_SIZE = 512;

enum xbase_index_format {
  XBASE_INDEX_NDX,
  XBASE_INDEX_NTX,
  XBASE_INDEX_IDX,
  XBASE_INDEX_CDX,
  XBASE_INDEX_MDX,
};

// Why xbase_index_open refused a file.
enum xbase_index_error {
  XBASE_INDEX_OK,
  XBASE_INDEX_SYSTEM,    // open or read failed, or no memory: see errno
  XBASE_INDEX_NAME,      // the extension names no index format
  XBASE_INDEX_NOT_FILE,  // not a regular file
  XBASE_INDEX_DAMAGED,   // the header or tag directory does not hold
};

// One tag (order) of an index file. Texts are NUL-terminated, trailing
// blanks dropped.
struct xbase_tag {
  char name[XBASE_TAG_NAME_SIZE + 1];
  char key[XBASE_EXPRESSION_SIZE + 1];     // the key expression
  char filter[XBASE_EXPRESSION_SIZE + 1];  // the FOR expression; empty: none
  std::uint8_t unique;      // xBase unique: the first of equal keys is kept
  std::uint8_t candidate;   // equal keys are refused (a candidate key)
  std::uint8_t descending;  // keys in descending order
};

// The tags of one index file, in the order of its directory.
struct xbase_index {
  xbase_index_format format;
  std::size_t tag_count;
  std::unique_ptr<xbase_tag[]> tags;  // tag_count entries
};

// Table header byte 28: the table has a production index.
constexpr std::uint8_t XBASE_PRODUCTION_INDEX = 0x01;

// The format that the extension of path names (.ndx, .ntx, .idx, .cdx,
// .mdx in any case). Returns 0 with *format set, or -1 for any other name.
int xbase_index_format_of(const char* path, xbase_index_format* format);

// Opens the index file at path (read-only, without blocking; regular files
// only), in the format its extension names, and reads its tags. Returns the
// new index, owned by the caller, or xbase_fail with *why (when given) set
// to an xbase_index_error.
xbase_index* xbase_index_open(const char* path, int* why = nullptr);

// xbase_index_open for a file of the format given, whatever its name. name
// is the tag name of single-key files that keep none of their own (the
// file name is usual); null: path's last part.
xbase_index* xbase_index_open_as(const char* path, xbase_index_format format,
                                 const char* name, int* why = nullptr);

// The production index that header byte 28 of table (opened from
// table_path) announces: the table's name with .cdx (FoxPro, Visual
// FoxPro) or .mdx (the others), found in any case of its letters. Returns
// 1 with the path found written into path (size bytes), 0 when the header
// announces none, -1 with the expected path written when the file is not
// there (path empty when size is too small).
int xbase_index_production(const char* table_path, const xbase_table* table,
                           char* path, std::size_t size);

// --- Autoincrement fields and database containers -------------------------
//
// A Visual FoxPro field counts by itself when its flags (descriptor byte
// 18) have 0x0C set; bytes 19-22 hold the next value, byte 23 the step. A
// dBASE 7 '+' field holds its next value in descriptor bytes 42-45.
//
// A Visual FoxPro table that belongs to a database container names it in
// the 263 bytes after the descriptors' terminator (its backlink). The
// container (.dbc) is itself a table: one record per object, with
// OBJECTID, PARENTID, OBJECTTYPE ("Table", "Field", "Index", ...) and
// OBJECTNAME; the Field records of a table follow its fields' order and
// carry their long names. The PROPERTY memo (in the .dct beside it) holds
// properties, each its length (4, itself included), 2 reserved bytes, its
// number (1) and its value: property 20 of a Table record names the tag
// of its primary key.

// Whether field i of table counts by itself. Returns 1 with *next (the
// value the next record gets) and *step set, or 0 when it does not (also
// when its descriptor cannot be read again).
int xbase_autoincrement(const xbase_table* table, std::size_t i,
                        std::int64_t* next, int* step);

// The database container that the backlink of table (opened from
// table_path) names, looked for beside the table by its last name part in
// any case of its letters. Returns 1 with its path in path (size bytes), 0
// when the table has no backlink, -1 with the name of the backlink in path
// when the container is not there (path empty when size is too small).
int xbase_container_path(const char* table_path, const xbase_table* table,
                         char* path, std::size_t size);

// The long names of the fields of the table called name (ASCII case
// ignored) in the container at path, in field order, into names, and the
// tag of its primary key into primary (empty: none, or the container's
// memo file cannot be read). Returns 0, or -1 when the container cannot be
// read or does not list the table.
int xbase_container_names(const char* path, const char* name,
                          std::vector<std::string>* names,
                          std::string* primary);

#endif  // XBASE_XBASE_INDEX_H
