// xBase table files (dBASE III/IV/5/7, FoxBASE, FoxPro, Visual FoxPro):
// layout, handle, byte-order helpers, memo files.
//
// Layout; every integer is little-endian:
//   0              header, 32 bytes: version (1), date of last update (3:
//                  year - 1900, month 1-12, day 1-31), record count (4),
//                  header length (2), record length (2), reserved (20);
//                  dBASE 7 adds a language driver name (32) and 4 reserved
//                  bytes: 68 bytes
//   32 (68)        one descriptor per field. 32 bytes: name (11,
//                  NUL-padded), type letter (1), reserved (4; Visual FoxPro:
//                  the field's offset), length (1), decimals (1), reserved
//                  (14; Visual FoxPro: flags in byte 18: 0x01 system field,
//                  0x02 may be null, 0x04 binary). dBASE 7: 48 bytes: name
//                  (32), type (1), length (1), decimals (1), reserved (13)
//   after them     0x0D, the end of the descriptor list; Visual FoxPro
//                  follows it with a 263-byte backlink to its database
//   header length  the records, record length bytes each; byte 0 is the
//                  deletion flag (' ' live, '*' deleted), then the fields in
//                  descriptor order, each exactly its length wide
//
// The version byte names the member of the family (see xbase_version_of);
// bytes outside the family open as dBASE III when one of their two low bits
// is set. The number of fields follows from the header length, so more
// than 255 are read when the header describes them. Text fields pass
// through byte for byte: reading drops trailing bytes <= 0x20 from 'C'
// fields and leading ones from the other text types; binary types are
// decoded by their row of the type table (xbase_types.h). Writing produces
// dBASE III files: it left-aligns 'C', right-aligns the rest, re-formats
// 'N' values that have decimals.
//
// Memo fields hold the number of a block in a memo file beside the table
// (10 ASCII digits, or 4 binary bytes in Visual FoxPro):
//   .dbt, dBASE III   512-byte blocks; a text runs to its first 0x1A
//   .dbt, dBASE IV/7  header: block size at bytes 20-21; a block starts
//                     FF FF 08 00 and the length (4) of header and text
//   .fpt, FoxPro      header: block size at bytes 6-7, high byte first; a
//                     block starts with its type (4: 0 picture, 1 text,
//                     2 object) and the length (4) of the data, high byte
//                     first
// Block 0 is the header: a pointer of 0 or blanks means no memo.
//
// The library keeps no global state and prints nothing. Operations that
// return a pointer return xbase_fail<T>() on failure, never null.
#ifndef XBASE_XBASE_H
#define XBASE_XBASE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "xbase/xbase_types.h"

constexpr int XBASE_VALID = 32;    // ' ': the record is live
constexpr int XBASE_DELETED = 42;  // '*': the record is deleted

constexpr int XBASE_HEADER_SIZE = 32;
constexpr int XBASE_DESCRIPTOR_SIZE = 32;
constexpr unsigned char XBASE_TERMINATOR = 0x0D;
// Bytes of a field name in a descriptor; slots keep one more for a NUL.
constexpr int XBASE_NAME_SIZE = 11;
// Bytes of a field name in a dBASE 7 descriptor; descriptors in memory keep
// one more for a NUL.
constexpr int XBASE_LONG_NAME_SIZE = 32;
// Fields a written table can have: the writer makes dBASE III tables.
constexpr int XBASE_MAX_FIELDS = 255;
// The byte after the last record that writers add (and readers ignore).
constexpr unsigned char XBASE_END_MARK = 0x1A;
// Header byte 28 (table flags) and byte 29 (the language driver, the code
// page of the table's text; common/codepage.h names its values).
constexpr int XBASE_FLAGS_OFFSET = 28;
constexpr int XBASE_LANGUAGE_DRIVER_OFFSET = 29;
// Table flags of FoxPro: the table has a memo file (its .fpt), also when
// no field uses it.
constexpr std::uint8_t XBASE_FLAG_MEMO = 0x02;

// Field flags (Visual FoxPro descriptor byte 18).
constexpr std::uint8_t XBASE_FIELD_SYSTEM = 0x01;    // hidden (_NullFlags)
constexpr std::uint8_t XBASE_FIELD_NULLABLE = 0x02;  // has a null bit
constexpr std::uint8_t XBASE_FIELD_BINARY = 0x04;    // bytes, not text

// Why xbase_open_why refused a file.
enum xbase_open_error {
  XBASE_OPEN_OK,
  XBASE_OPEN_SYSTEM,   // open or read failed, or no memory: see errno
  XBASE_OPEN_VERSION,  // the version byte names no xBase table
  XBASE_OPEN_HEADER,   // the header and descriptors do not fit each other
  // The header length leaves no room for the descriptors before their
  // terminator: the records would begin inside them.
  XBASE_OPEN_TERMINATOR,
};

// Memo file layouts.
enum xbase_memo_format {
  XBASE_MEMO_DBT3,  // dBASE III .dbt
  XBASE_MEMO_DBT4,  // dBASE IV and 7 .dbt
  XBASE_MEMO_FPT,   // FoxPro and Visual FoxPro .fpt
};

// One member of the family, by its version byte.
struct xbase_version {
  unsigned char byte;
  xbase_dialect dialect;
  int header_size;         // bytes before the first descriptor
  int descriptor_size;     // bytes per descriptor
  int name_size;           // bytes of a name in a descriptor
  xbase_memo_format memo;  // the layout of its .dbt, if it has one
  const char* name;        // "dBASE III", ...
};

// The failure result of the operations that return a pointer: all bits set,
// never null. Compare every such result with it.
template <typename T>
inline T* xbase_fail() {
  return reinterpret_cast<T*>(~std::uintptr_t{0});
}

// One field descriptor in memory.
struct xbase_field {
  char name[XBASE_LONG_NAME_SIZE + 1];  // NUL-terminated; at most 11
                                        // characters but in dBASE 7
  char type;                            // type letter: C, N, D, L, M, ...
  std::uint16_t length;                 // width in bytes within the record:
                                        // up to 255, but Clipper's long
                                        // character fields (see xbase_open)
  std::uint8_t decimals;                // decimal places ('N')
  // Set by the library when the table is opened or the field added:
  std::uint32_t offset;      // first byte within the record (flag is 0)
  const xbase_type* info;    // the row of type in the type table
  std::uint8_t flags;        // XBASE_FIELD_...; 0 outside Visual FoxPro
  std::int16_t null_bit;     // bit in _NullFlags set for NULL; -1: none
  std::int16_t length_bit;   // V, Q: bit in _NullFlags set when the length
                             // stands in the last byte; -1: none
  std::size_t memo_longest;  // memo fields: the longest value a record
                             // points at (set by xbase_memo_attach)
};

// A record as the file holds it, without copies: bytes[0] is the deletion
// flag, the fields follow at their offsets. The bytes belong to the handle
// and stay valid until the next read or write through it.
struct xbase_record {
  const unsigned char* bytes;  // record_length bytes
  std::uint32_t number;        // record number, from 0
};

// Bytes of one field of a record view; NUL bytes are part of them.
struct xbase_span {
  const unsigned char* data;
  std::size_t size;
};

// One field's slot in a record being read or written: a copy of the field's
// descriptor and its text. value points to length + 1 bytes owned by the
// slot array (see xbase_alloc_record).
struct xbase_value {
  char name[XBASE_NAME_SIZE + 1];
  char type;
  std::uint16_t length;
  std::uint8_t decimals;
  char* value;
};

// An open memo file, owned by the table it belongs to.
struct xbase_memo {
  int fd;
  xbase_memo_format format;
  std::uint32_t block_size;
  std::uint64_t file_size;
  std::size_t longest;  // the longest value any record points at
  std::unique_ptr<unsigned char[]> buffer;  // longest bytes, for one value
  ~xbase_memo();
};

// Gives the one block of a slot array (see xbase_alloc_record) back.
struct xbase_slots_delete {
  void operator()(xbase_value* slots) const {
    ::operator delete(static_cast<void*>(slots));
  }
};

// The handle of one open table file.
struct xbase_table {
  int fd;                         // the open file; owned by the handle
  std::int64_t offset;            // just past the last record read or written
  std::uint8_t has_memo;          // version byte has bit 7 set
  std::uint8_t year, month, day;  // header bytes 1-3 as read; 0 when created
  std::uint8_t table_flags;       // header byte 28 as read; 0 when created
  // Header byte 29 as read; written with every header write (0: none).
  std::uint8_t language_driver;
  std::int32_t header_length;  // where the records begin
  std::uint32_t record_count;
  std::int32_t current_record;  // number of the last record read
  std::uint16_t record_length;  // deletion flag included
  std::uint16_t field_count;    // up to 2046 read, up to 255 written
  std::unique_ptr<unsigned char[]> record_buffer;  // record_length bytes
  std::unique_ptr<xbase_field[]> fields;           // field_count entries
  const xbase_version* version;      // the member of the family (read tables)
  std::int32_t null_flags;           // index of the _NullFlags field; -1: none
  std::unique_ptr<xbase_memo> memo;  // attached by xbase_memo_attach

  // Read-ahead window: a run of whole records read with one system call, so
  // that reading a table front to back costs one call per window, not one
  // per record. Any record outside it is fetched afresh.
  std::unique_ptr<unsigned char[]> window;
  std::size_t window_size;    // bytes allocated
  std::int64_t window_start;  // file position of window[0]
  std::size_t window_length;  // valid bytes in window

  // Write-behind buffer for appended records; flushed by every header or
  // descriptor write, by every write in place, before every record read
  // and by xbase_flush.
  std::unique_ptr<unsigned char[]> pending;
  std::size_t pending_size;    // bytes allocated
  std::int64_t pending_start;  // file position of pending[0]
  std::size_t pending_length;  // bytes waiting to be written

  // The last slot array given back, kept for the next xbase_alloc_record:
  // callers take and return one array per record, so this spares an
  // allocation per record. Released when the field list changes, and with
  // the handle: the programs delete their handles without xbase_close.
  std::unique_ptr<xbase_value, xbase_slots_delete> spare_slots;
};

// Little-endian integers of the header, built from bytes so that the host's
// byte order never matters.
inline std::uint32_t get_le32(const unsigned char* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
         std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}
inline std::int16_t get_le16(const unsigned char* b) {
  return static_cast<std::int16_t>(b[0] | b[1] << 8);
}
inline void put_le32(unsigned char* b, std::uint32_t v) {
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}
inline void put_le16(unsigned char* b, std::uint16_t v) {
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}

// --- Reading -------------------------------------------------------------

// The member of the family that version byte names; for a byte outside the
// family that has one of its two low bits set, dBASE III. Null for every
// other byte.
const xbase_version* xbase_version_of(unsigned char byte);

// Opens an existing table with the open flags given (no creation mode) and
// reads its header and descriptors. Refuses files that are not tables,
// headers cut short and headers whose numbers do not fit each other.
// Clipper keeps the width of a character field above 255 in two bytes,
// the decimals byte being the high one: a C field is read so when only
// that reading makes the widths add up to the record length.
// Returns the new handle, or xbase_fail with nothing left open.
xbase_table* xbase_open(const char* path, int flags);

// xbase_open that also says why it refused a file: *why gets an
// xbase_open_error, *version_byte byte 0 of the file (when it was read),
// *header_length (when given) the header length that a header of whole
// 32 bytes states, and for XBASE_OPEN_TERMINATOR *terminator (when given)
// the position of the descriptors' terminator.
xbase_table* xbase_open_why(const char* path, int flags, int* why,
                            unsigned char* version_byte,
                            std::int64_t* terminator = nullptr,
                            std::int32_t* header_length = nullptr);

// Reads record n (from 0) as a view into the handle's buffers. Returns
// XBASE_VALID or XBASE_DELETED with *record set, or -1 when the file does
// not hold the whole record (*record untouched).
int xbase_read_view(xbase_table* table, std::uint32_t n, xbase_record* record);

// The bytes of field i of record as they stand, padding included.
inline xbase_span xbase_field_bytes(const xbase_table* table,
                                    const xbase_record& record, std::size_t i) {
  const xbase_field& field = table->fields[i];
  return {record.bytes + field.offset, field.length};
}

// The value of field i of record: its bytes without the padding of its
// type (bytes up to 0x20 at the end of text, at the start of every other
// type). NUL bytes inside the value are kept.
xbase_span xbase_field_value(const xbase_table* table,
                             const xbase_record& record, std::size_t i);

// Whether field i of record holds a value: 0, XBASE_DECODED_NULL when the
// table's _NullFlags mark it null, XBASE_DECODED_BAD when its bytes cannot
// be a value (a V or Q field whose length byte exceeds its width).
int xbase_field_state(const xbase_table* table, const xbase_record& record,
                      std::size_t i);

// Allocates one slot per field, each with a value buffer of length + 1
// bytes (uninitialised), in one block. Returns the array, owned by the
// caller until xbase_free_record, or xbase_fail with nothing allocated.
xbase_value* xbase_alloc_record(xbase_table* table);

// Reads record n (from 0) into slots: each slot gets its field's value (as
// xbase_field_value gives it), cut at its first NUL byte and terminated.
// Returns XBASE_VALID with the texts in the slots, XBASE_DELETED with the
// slots untouched, or -1 when the file does not hold the whole record
// (slots untouched).
int xbase_read_record(xbase_table* table, xbase_value* slots, std::uint32_t n);

// Releases a slot array from xbase_alloc_record.
void xbase_free_record(xbase_table* table, xbase_value* slots);

// Writes pending records (if any), closes the file and releases the handle.
void xbase_close(xbase_table* table);

// Whether the file of table, size bytes long, ends with XBASE_END_MARK.
// False when that byte cannot be read.
bool xbase_ends_with_mark(const xbase_table* table, std::uint64_t size);

// --- Files ----------------------------------------------------------------
//
// Every byte of a table, memo or code-page file is read and written through
// these two: the system may deliver fewer bytes than asked, or be
// interrupted by a signal, and both are retried.

// Reads size bytes at position pos of fd. Returns the bytes read (fewer only
// at the end of the file), or -1 when the system reports an error.
ssize_t xbase_pread_full(int fd, void* buffer, std::size_t size,
                         std::int64_t pos);

// Writes all size bytes at position pos of fd. Returns 0, or -1 when the
// system reports an error or stores nothing.
int xbase_pwrite_full(int fd, const void* buffer, std::size_t size,
                      std::int64_t pos);

// How xbase_sibling_paths compares the stem of a name.
enum xbase_stem_match {
  XBASE_STEM_EXACT,     // byte for byte
  XBASE_STEM_ANY_CASE,  // ASCII letters in any case; exact stems first
};

// The files beside the table at table_path (memo, index and code-page
// files) named with its stem and the extension ext in any case of its
// letters: "T.DBF" with "cpg" finds "T.cpg" and "T.CPG". The stem is the
// last part of the path without its extension; a leading dot starts a
// hidden name, not an extension. Paths (the folder of table_path, then
// the name found) in byte order; empty when there is none or the folder
// cannot be read.
std::vector<std::string> xbase_sibling_paths(
    const char* table_path, const char* ext,
    xbase_stem_match stem = XBASE_STEM_EXACT);

// The first of xbase_sibling_paths, or "" when there is none.
std::string xbase_sibling_path(const char* table_path, const char* ext,
                               xbase_stem_match stem = XBASE_STEM_EXACT);

// The name of the file with extension ext (lower-case letters) beside the
// table at table_path: its stem and ext, in capitals when the table's
// extension holds a capital letter.
std::string xbase_sibling_name(const char* table_path, const char* ext);

// Reads the code-page file at path: its first size bytes at most into
// text. Only a regular file is read (a named pipe or a device would block
// or never end). Returns 0, or -1 when it cannot be opened or read.
int xbase_cpg_read(const char* path, std::size_t size, std::string* text);

// Writes text as the whole content of the existing, empty code-page file at
// path (never through a symbolic link) and forces it to the disk. Returns
// 0, or -1 when it cannot be written.
int xbase_cpg_write(const char* path, const std::string& text);

// --- Memo files ------------------------------------------------------------

// True when some field of table keeps its value in a memo file.
bool xbase_has_memo_fields(const xbase_table* table);

// The memo file of the table at table_path: the same name with the
// extension .dbt or .fpt (.fpt first for FoxPro tables), found in any case
// of its letters. Writes the path found into path (size bytes) and returns
// 0; or writes the name expected (in the case of the table's extension) and
// returns -1 when there is none, or -1 with path empty when size is too
// small.
int xbase_memo_path(const char* table_path, const xbase_table* table,
                    char* path, std::size_t size);

// The index files beside the table at table_path: the same name with the
// extension .mdx, .cdx, .ndx, .ntx or .idx in any case of its letters, in
// byte order. Empty when there is none or the folder cannot be read.
std::vector<std::string> xbase_index_paths(const char* table_path);

// Opens the memo file at path for table and measures the longest value
// that a record points at. Its layout follows its extension (.fpt, .dbt
// in the table's dBASE layout); a file of any other name takes the table's
// own. Returns 0, or -1 with the table unchanged (the
// file cannot be opened or read, its header is cut short or names a block
// size of 0, no memory).
int xbase_memo_attach(xbase_table* table, const char* path);

// The value of memo field i of record: bytes in the memo's buffer, valid
// until the next call (0 or a blank pointer: no bytes). Returns 0,
// XBASE_DECODED_NULL when no memo file is attached, or XBASE_DECODED_BAD
// when the pointer is no block number or points outside the file as it was
// attached, the block's length runs past its end, the file no longer holds
// the bytes, or the value is longer than the field's memo_longest (the file
// changed after it was attached). For FoxPro blocks *binary is set when the
// block holds a picture or an object.
int xbase_memo_value(const xbase_table* table, const xbase_record& record,
                     std::size_t i, xbase_span* value, bool* binary);

// --- Writing -------------------------------------------------------------

// Opens path with flags (mode 0644 when they ask for creation) as a new,
// empty table without fields. Returns the handle, or xbase_fail.
xbase_table* xbase_create(const char* path, int flags);

// Adds a field in memory. Returns 0, or -1 with the table unchanged (no
// memory, or already 255 fields).
int xbase_add_field(xbase_table* table, const char* name, char type,
                    std::uint8_t length, std::uint8_t decimals);

// Writes pending records, then the 32-byte header stamped with today's local
// date and carrying the handle's language_driver. Returns 0, or -1 when a
// write fails.
int xbase_write_header(xbase_table* table);

// Writes the descriptors and their terminator from byte 32. Returns 0, or -1
// when a write fails.
int xbase_write_fields(xbase_table* table);

// Writes the texts of slots as record n, at header_length + n *
// record_length: n > record_count appends (the record is written as number
// record_count, which is then counted), a smaller or equal n writes in
// place. Appended records may wait in memory until the next header write,
// read or xbase_flush. Returns 0, or -1 when a write fails.
int xbase_write_record(xbase_table* table, xbase_value* slots, std::uint32_t n);

// Appends record, record_length bytes with the deletion flag first, as
// xbase_write_record appends. Returns 0, or -1 when a write fails.
int xbase_append_record(xbase_table* table, const unsigned char* record);

// Writes the texts of count slots one after another into the size bytes at
// out, each padded or cut to its slot's width as in a record (numbers with
// decimals printed with exactly that many); bytes past the last slot are
// blanks. The fields of a record without its deletion flag.
void xbase_format_fields(const xbase_value* slots, std::size_t count,
                         unsigned char* out, std::size_t size);

// Writes the appended records that wait in memory. Returns 0, or -1 when
// the write fails (they are then dropped).
int xbase_flush(xbase_table* table);

// --- Tables shaped like another --------------------------------------------
//
// A table that takes some records of another as they stand (the records a
// server refused, say): the same header and descriptors byte for byte, so
// that every program that reads the model reads it alike.

// The memo file of a table shaped like model: a copy of model's attached
// memo file (the block numbers of the records copied point at their texts
// there too), or, when no memo file is attached and model's header
// announces one (a Visual FoxPro table without memo fields keeps its
// .fpt, and readers look for it), an empty one. Returns 1 with *format
// set to its layout, or 0 when there is none.
int xbase_like_memo(const xbase_table* model, xbase_memo_format* format);

// Makes the existing, empty file at path (never through a symbolic link) a
// table shaped like model, without records: model's header and
// descriptors as its file holds them, the record count 0. When
// xbase_like_memo names a memo file, memo_path is the existing, empty file
// that receives it (null: none is made). Records are added with
// xbase_append_record; xbase_finish_like ends the table. Returns the
// handle, or xbase_fail when a file cannot be read or written (or no
// memory).
xbase_table* xbase_create_like(const char* path, const xbase_table* model,
                               const char* memo_path);

// Ends a table from xbase_create_like: writes its pending records, its
// record count into the header and the end mark behind the last record,
// closes the file and releases the handle. Returns 0, or -1 when a write
// or the close fails (the handle is released all the same).
int xbase_finish_like(xbase_table* table);

#endif  // XBASE_XBASE_H
