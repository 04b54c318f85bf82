// Opening tables, reading records into slots, slot arrays and closing.
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <new>

#include "xbase/xbase.h"

namespace {

// Bytes fetched per system call when records are read; a window always
// holds at least one whole record.
constexpr std::size_t WINDOW_BYTES = 128 * 1024;

// Visual FoxPro keeps the path of its database container (263 bytes)
// between the terminator and the first record; records begin at the header
// length all the same, so the layout needs nothing more.

// dBASE 7 adds a language driver name and four reserved bytes.
constexpr int DBASE7_HEADER = 68;
constexpr int DBASE7_DESCRIPTOR = 48;

// clang-format off
constexpr xbase_version VERSIONS[] = {
    // byte dialect              header             descriptor             name             memo             name
    {0x02, XBASE_DIALECT_ANY,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_DBT3, "FoxBASE"},
    {0x03, XBASE_DIALECT_ANY,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_DBT3, "dBASE III"},
    {0x83, XBASE_DIALECT_ANY,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_DBT3, "dBASE III with memo"},
    {0x43, XBASE_DIALECT_ANY,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_DBT4, "dBASE IV SQL table"},
    {0x63, XBASE_DIALECT_ANY,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_DBT4, "dBASE IV SQL system table"},
    {0x8B, XBASE_DIALECT_ANY,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_DBT4, "dBASE IV with memo"},
    // Perl's XBase module and others mark dBASE IV tables with memo so.
    {0x84, XBASE_DIALECT_ANY,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_DBT4, "dBASE IV with memo"},
    {0xCB, XBASE_DIALECT_ANY,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_DBT4, "dBASE IV SQL table with memo"},
    {0xFB, XBASE_DIALECT_ANY,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_DBT3, "FoxBASE with memo"},
    {0xF5, XBASE_DIALECT_FOX,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_FPT,  "FoxPro with memo"},
    {0x30, XBASE_DIALECT_FOX,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_FPT,  "Visual FoxPro"},
    {0x31, XBASE_DIALECT_FOX,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_FPT,  "Visual FoxPro with autoincrement"},
    {0x32, XBASE_DIALECT_FOX,    XBASE_HEADER_SIZE, XBASE_DESCRIPTOR_SIZE, XBASE_NAME_SIZE, XBASE_MEMO_FPT,  "Visual FoxPro with varchar"},
    {0x04, XBASE_DIALECT_DBASE7, DBASE7_HEADER,     DBASE7_DESCRIPTOR,     XBASE_LONG_NAME_SIZE, XBASE_MEMO_DBT4, "dBASE 7"},
    {0x8C, XBASE_DIALECT_DBASE7, DBASE7_HEADER,     DBASE7_DESCRIPTOR,     XBASE_LONG_NAME_SIZE, XBASE_MEMO_DBT4, "dBASE 7 with memo"},
};
// clang-format on

// Owns a file descriptor until release() hands it on; closes it otherwise.
struct fd_guard {
  int fd;
  explicit fd_guard(int f) : fd(f) {}
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
};

// Copies a descriptor name of size bytes: bytes up to the first NUL, the
// rest zeroed, and a terminator kept behind them whatever the source held.
void copy_name(char (&to)[XBASE_LONG_NAME_SIZE + 1], const char* from,
               std::size_t size) {
  std::size_t i = 0;
  for (; i < size && from[i] != '\0'; i++) to[i] = from[i];
  for (; i <= XBASE_LONG_NAME_SIZE; i++) to[i] = '\0';
}

// Gives each field its bits in the _NullFlags field: in field order, a V or
// Q field takes the next bit for its length, a field that may be null the
// next one for NULL. Bits that the _NullFlags field is too short to hold
// stay unassigned (-1), so no bit is ever read outside it.
void assign_null_bits(xbase_field* fields, std::size_t count,
                      std::int32_t null_flags) {
  const std::size_t bits = std::size_t{fields[null_flags].length} * 8;
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; i++) {
    xbase_field& field = fields[i];
    if (field.info->kind == XBASE_KIND_SYSTEM) continue;
    if (field.info->kind == XBASE_KIND_VARCHAR ||
        field.info->kind == XBASE_KIND_VARBINARY) {
      if (next < bits) field.length_bit = static_cast<std::int16_t>(next);
      next++;
    }
    if (field.flags & XBASE_FIELD_NULLABLE) {
      if (next < bits) field.null_bit = static_cast<std::int16_t>(next);
      next++;
    }
  }
}

// The bit of record's _NullFlags, 0 or 1.
int null_flag(const xbase_table* table, const xbase_record& record,
              std::int16_t bit) {
  const xbase_field& flags = table->fields[table->null_flags];
  const unsigned char byte = record.bytes[flags.offset + bit / 8];
  return (byte >> (bit % 8)) & 1;
}

// Points at the record_length bytes of the record at pos: in the read-ahead
// window when it is there or can be read there, else in record_buffer.
// Returns null when the file does not hold the whole record.
const unsigned char* fetch_record(xbase_table* table, std::int64_t pos) {
  // Records appended through this handle may still wait in memory; the file
  // must hold them before it is read.
  if (table->pending_length != 0 && xbase_flush(table) != 0) return nullptr;
  const std::size_t length = table->record_length;
  if (table->window && pos >= table->window_start &&
      static_cast<std::uint64_t>(pos - table->window_start) + length <=
          table->window_length) {
    return table->window.get() + (pos - table->window_start);
  }
  if (!table->window && table->window_size == 0) {
    // The first read decides the window; without memory for it every
    // record is read on its own.
    std::size_t size = length > WINDOW_BYTES ? length : WINDOW_BYTES;
    table->window.reset(new (std::nothrow) unsigned char[size]);
    table->window_size = table->window ? size : 1;
  }
  if (table->window) {
    table->window_length = 0;
    ssize_t got = xbase_pread_full(table->fd, table->window.get(),
                                   table->window_size, static_cast<off_t>(pos));
    if (got < 0 || static_cast<std::size_t>(got) < length) return nullptr;
    table->window_start = pos;
    table->window_length = static_cast<std::size_t>(got);
    return table->window.get();
  }
  ssize_t got = xbase_pread_full(table->fd, table->record_buffer.get(), length,
                                 static_cast<off_t>(pos));
  if (got < 0 || static_cast<std::size_t>(got) < length) return nullptr;
  return table->record_buffer.get();
}

// Copies a descriptor name into a slot exactly as strncpy(to, from, 12)
// would: the bytes up to the first NUL, every byte after it zeroed. Every
// record read copies every field's name, twice with the slot array; as a
// library call per field that was the largest single cost of reading a
// table, so the twelve bytes are handled as two machine words.
void copy_slot_name(char* to, const char* from) {
  static_assert(XBASE_NAME_SIZE + 1 == 12, "a name is two words: 8 + 4");
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + 8, sizeof tail);
    // The lowest set bit marks the first zero byte (bytes above it may be
    // marked falsely, after the borrow; they are cut off anyway).
    const std::uint64_t zero =
        (head - 0x0101010101010101ULL) & ~head & 0x8080808080808080ULL;
    if (zero != 0) {
      const int keep = std::countr_zero(zero) & ~7;  // bits before the NUL
      head &= (std::uint64_t{1} << keep) - 1;
      tail = 0;
    } else {
      const std::uint32_t zero_tail =
          (tail - 0x01010101U) & ~tail & 0x80808080U;
      if (zero_tail != 0) {
        const int keep = std::countr_zero(zero_tail) & ~7;
        tail &= (std::uint32_t{1} << keep) - 1;
      }
    }
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + 8, &tail, sizeof tail);
  } else {
    std::strncpy(to, from, XBASE_NAME_SIZE + 1);
  }
  // A dBASE 7 name may run on; a slot keeps its first 11 characters.
  to[XBASE_NAME_SIZE] = '\0';
}

// Eight bytes of a record as one word.
std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Marks the bytes of word above 0x20 (the bytes that are not padding) with
// their top bit: below 0x80, adding 0x5F carries into the top bit exactly
// from 0x21 on, and no byte carries into the next.
std::uint64_t text_bytes(std::uint64_t word) {
  return (((word & 0x7F7F7F7F7F7F7F7FULL) + 0x5F5F5F5F5F5F5F5FULL) | word) &
         0x8080808080808080ULL;
}

// The end of [begin, end) without its trailing bytes <= 0x20. Padding runs
// of unpredictable length cost a mispredicted branch per field when taken a
// byte at a time; on a little-endian machine whole words are looked at and
// the last text byte of a word is found from its bits.
const unsigned char* trim_end(const unsigned char* begin,
                              const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - begin >= 8) {
      const std::uint64_t text = text_bytes(load_word(end - 8));
      // The last byte of the word is its highest.
      if (text != 0) return end - std::countl_zero(text) / 8;
      end -= 8;
    }
  }
  while (end > begin && end[-1] <= 0x20) end--;
  return end;
}

// The start of [begin, end) without its leading bytes <= 0x20.
const unsigned char* trim_start(const unsigned char* begin,
                                const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - begin >= 8) {
      const std::uint64_t text = text_bytes(load_word(begin));
      // The first byte of the word is its lowest.
      if (text != 0) return begin + std::countr_zero(text) / 8;
      begin += 8;
    }
  }
  while (begin < end && *begin <= 0x20) begin++;
  return begin;
}

// Copies the size kept bytes of a field into a slot's value and
// terminates it. Field texts are short and of every length: the pieces are
// moved as overlapping words, as memcpy itself would, without a library
// call per field.
void copy_text(char* to, const unsigned char* from, std::size_t size) {
  if (size >= 8) {
    std::size_t done = 0;
    for (; done + 8 < size; done += 8) {
      std::uint64_t word;
      std::memcpy(&word, from + done, 8);
      std::memcpy(to + done, &word, 8);
    }
    std::uint64_t last;
    std::memcpy(&last, from + size - 8, 8);
    std::memcpy(to + size - 8, &last, 8);
  } else if (size >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + size - 4, 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + size - 4, &last, 4);
  } else {
    for (std::size_t i = 0; i < size; i++) to[i] = static_cast<char>(from[i]);
  }
  to[size] = '\0';
}

// The header length: bytes 8-9 as an unsigned number, so that the headers
// of more than 1022 fields (up to 2046) are read whole.
std::int32_t header_length_of(const unsigned char* header) {
  return static_cast<std::uint16_t>(get_le16(header + 8));
}

// Clipper writes a character field wider than 255 bytes with the high byte
// of its width in the decimals byte. When the plain widths do not add up
// to the record and the long ones do, the C fields take their long widths
// (and no decimals) and every offset follows. Returns true when it did so.
bool read_long_widths(xbase_field* fields, std::int32_t count,
                      std::uint32_t record_length) {
  std::uint64_t widths = 0;
  bool any = false;
  for (std::int32_t i = 0; i < count; i++) {
    widths += fields[i].length;
    if (fields[i].info->kind == XBASE_KIND_TEXT && fields[i].decimals != 0) {
      widths += std::uint64_t{fields[i].decimals} * 256;
      any = true;
    }
  }
  if (!any || widths + 1 != record_length) return false;
  std::uint32_t offset = 1;
  for (std::int32_t i = 0; i < count; i++) {
    xbase_field& field = fields[i];
    if (field.info->kind == XBASE_KIND_TEXT && field.decimals != 0) {
      field.length =
          static_cast<std::uint16_t>(field.length + field.decimals * 256u);
      field.decimals = 0;
    }
    field.offset = offset;
    offset += field.length;
  }
  return true;
}

}  // namespace

const xbase_version* xbase_version_of(unsigned char byte) {
  for (const xbase_version& version : VERSIONS) {
    if (version.byte == byte) return &version;
  }
  // Other bytes that have a low bit set have always opened as dBASE III
  // tables (dBASE 5, Clipper and HiPer-Six files among them).
  if ((byte & 0x03) != 0) return &VERSIONS[1];
  return nullptr;
}

xbase_table* xbase_open(const char* path, int flags) {
  int why;
  unsigned char version;
  return xbase_open_why(path, flags, &why, &version);
}

xbase_table* xbase_open_why(const char* path, int flags, int* why,
                            unsigned char* version_byte,
                            std::int64_t* terminator,
                            std::int32_t* header_length) {
  *why = XBASE_OPEN_SYSTEM;
  *version_byte = 0;
  std::unique_ptr<xbase_table> table(new (std::nothrow) xbase_table{});
  if (!table) return xbase_fail<xbase_table>();
  fd_guard file(open(path, flags));
  if (file.fd < 0) return xbase_fail<xbase_table>();

  unsigned char header[XBASE_HEADER_SIZE];
  const ssize_t got_header =
      xbase_pread_full(file.fd, header, sizeof header, 0);
  if (got_header < 0) return xbase_fail<xbase_table>();
  *why = XBASE_OPEN_HEADER;
  if (got_header >= 1) *version_byte = header[0];
  if (got_header != XBASE_HEADER_SIZE) return xbase_fail<xbase_table>();
  const xbase_version* version = xbase_version_of(header[0]);
  if (!version) {
    *why = XBASE_OPEN_VERSION;
    return xbase_fail<xbase_table>();
  }

  // Some writers mark dBASE IV tables of the 32-byte layout with the bytes
  // of dBASE 7 (0x04, and 0x84 with a memo). The header length tells the
  // layouts apart: 33 + 32n and 69 + 48m are never equal.
  const std::int32_t stated_length = header_length_of(header);
  if (header_length) *header_length = stated_length;
  if (version->dialect == XBASE_DIALECT_DBASE7 &&
      (stated_length - 33) % 32 == 0 && (stated_length - 69) % 48 != 0) {
    version = xbase_version_of(0x84);
  }

  // The file holds the whole header: dBASE 7 has 36 bytes more (the
  // language driver's name), which a table without fields might not reach.
  if (version->header_size > XBASE_HEADER_SIZE) {
    unsigned char rest[DBASE7_HEADER - XBASE_HEADER_SIZE];
    const std::size_t size =
        static_cast<std::size_t>(version->header_size - XBASE_HEADER_SIZE);
    if (xbase_pread_full(file.fd, rest, size, XBASE_HEADER_SIZE) !=
        static_cast<ssize_t>(size)) {
      return xbase_fail<xbase_table>();
    }
  }

  table->version = version;
  table->null_flags = -1;
  table->has_memo = (header[0] & 0x80) ? 1 : 0;
  table->year = header[1];
  table->month = header[2];
  table->day = header[3];
  table->table_flags = header[XBASE_FLAGS_OFFSET];
  table->language_driver = header[XBASE_LANGUAGE_DRIVER_OFFSET];
  table->record_count = get_le32(header + 4);
  table->header_length = header_length_of(header);
  table->record_length = static_cast<std::uint16_t>(get_le16(header + 10));

  // The header holds at least itself and the terminator.
  if (table->header_length < version->header_size + 1) {
    return xbase_fail<xbase_table>();
  }
  // Every record holds at least its deletion flag.
  if (table->record_length == 0) return xbase_fail<xbase_table>();

  // The room between header and records, counted in full width: files may
  // leave spare bytes after the terminator, so this is an upper bound. It
  // is below 2047 descriptors: the header length is below 0x10000.
  const std::int32_t room =
      (table->header_length - version->header_size) / version->descriptor_size;
  std::unique_ptr<xbase_field[]> fields(new (std::nothrow)
                                            xbase_field[room > 0 ? room : 1]());
  if (!fields) return xbase_fail<xbase_table>();

  // The descriptors follow one another from the end of the header until
  // the terminator; only the first byte of a descriptor can be the
  // terminator.
  const std::size_t size = static_cast<std::size_t>(version->descriptor_size);
  const bool dbase7 = version->dialect == XBASE_DIALECT_DBASE7;
  std::int32_t count = 0;
  std::uint32_t widths = 0;
  std::uint32_t offset = 1;
  unsigned char descriptor[DBASE7_DESCRIPTOR];
  for (; count < room; count++) {
    off_t pos = version->header_size + count * version->descriptor_size;
    ssize_t got = xbase_pread_full(file.fd, descriptor, size, pos);
    if (got >= 1 && descriptor[0] == XBASE_TERMINATOR) break;
    if (got != static_cast<ssize_t>(size)) return xbase_fail<xbase_table>();
    xbase_field& field = fields[count];
    copy_name(field.name, reinterpret_cast<const char*>(descriptor),
              static_cast<std::size_t>(version->name_size));
    // dBASE 7: name (32), type, length, decimals; the others: name (11),
    // type, 4 bytes, length, decimals, flags.
    const unsigned char* rest = descriptor + version->name_size;
    field.type = static_cast<char>(rest[0]);
    field.length = dbase7 ? rest[1] : rest[5];
    field.decimals = dbase7 ? rest[2] : rest[6];
    field.flags = version->dialect == XBASE_DIALECT_FOX ? rest[7] : 0;
    field.offset = offset;
    field.info = xbase_type_of(field.type, version->dialect);
    field.null_bit = -1;
    field.length_bit = -1;
    if (field.info->kind == XBASE_KIND_SYSTEM && table->null_flags < 0) {
      table->null_flags = count;
    }
    offset += field.length;
    widths += field.length;
  }
  if (widths != table->record_length - 1u &&
      read_long_widths(fields.get(), count, table->record_length)) {
    widths = table->record_length - 1u;
  }
  // The descriptors fill the whole header length without a terminator.
  // When more descriptors and then the terminator stand behind it, the
  // records would begin inside the descriptors: such a header is refused.
  // (A header without any terminator, as some writers leave it, still
  // opens.)
  if (count == room) {
    const off_t end = version->header_size + room * version->descriptor_size;
    for (std::int32_t k = 0; k < 2048; k++) {
      const off_t pos = end + k * version->descriptor_size;
      ssize_t got = xbase_pread_full(file.fd, descriptor, size, pos);
      if (got < 1) break;
      if (descriptor[0] == XBASE_TERMINATOR) {
        if (pos < table->header_length) break;  // where it belongs
        *why = XBASE_OPEN_TERMINATOR;
        if (terminator) *terminator = pos;
        return xbase_fail<xbase_table>();
      }
      // Only what looks like a descriptor (a name, then a letter of the
      // type table) leads on to the next.
      const char type = static_cast<char>(descriptor[version->name_size]);
      if (got != static_cast<ssize_t>(size) || descriptor[0] <= 0x20 ||
          descriptor[0] >= 0x7F ||
          xbase_type_of(type, version->dialect)->kind == XBASE_KIND_OTHER) {
        break;
      }
    }
  }
  // Every field must lie inside the record, behind the deletion flag; a
  // longer record only carries bytes that no field covers.
  if (widths > table->record_length - 1u) return xbase_fail<xbase_table>();
  if (table->null_flags >= 0) {
    assign_null_bits(fields.get(), static_cast<std::size_t>(count),
                     table->null_flags);
  }

  table->record_buffer.reset(
      new (std::nothrow) unsigned char[table->record_length]);
  if (!table->record_buffer) {
    *why = XBASE_OPEN_SYSTEM;
    return xbase_fail<xbase_table>();
  }

  table->field_count = static_cast<std::uint16_t>(count);
  table->fields = std::move(fields);
  table->offset = table->header_length;
  table->current_record = 0;
  table->fd = file.release();
  *why = XBASE_OPEN_OK;
  return table.release();
}

xbase_value* xbase_alloc_record(xbase_table* table) {
  // One block: the slots, then every value buffer behind them, so a record
  // costs one allocation however many fields it has.
  const std::size_t count = table->field_count;
  void* block = table->spare_slots.release();
  if (!block) {
    std::size_t bytes = count * sizeof(xbase_value);
    for (std::size_t i = 0; i < count; i++) {
      bytes += table->fields[i].length + 1u;
    }
    block = ::operator new(bytes ? bytes : 1, std::nothrow);
    if (!block) return xbase_fail<xbase_value>();
  }

  xbase_value* slots = static_cast<xbase_value*>(block);
  char* text = static_cast<char*>(block) + count * sizeof(xbase_value);
  for (std::size_t i = 0; i < count; i++) {
    const xbase_field& field = table->fields[i];
    xbase_value* slot = new (&slots[i]) xbase_value;
    copy_slot_name(slot->name, field.name);
    slot->type = field.type;
    slot->length = field.length;
    slot->decimals = field.decimals;
    slot->value = text;
    text += field.length + 1u;
  }
  return slots;
}

int xbase_read_view(xbase_table* table, std::uint32_t n, xbase_record* record) {
  const std::int64_t pos = table->header_length +
                           static_cast<std::int64_t>(n) * table->record_length;
  const unsigned char* bytes = fetch_record(table, pos);
  // A record the file does not hold completely is unreachable; nothing of
  // it is handed out.
  if (!bytes) return -1;
  table->current_record = static_cast<std::int32_t>(n);
  record->bytes = bytes;
  record->number = n;
  // offset stays at the start of a deleted record, past a live one.
  if (bytes[0] == '*') {
    table->offset = pos;
    return XBASE_DELETED;
  }
  table->offset = pos + table->record_length;
  return XBASE_VALID;
}

xbase_span xbase_field_value(const xbase_table* table,
                             const xbase_record& record, std::size_t i) {
  const xbase_field& field = table->fields[i];
  const unsigned char* begin = record.bytes + field.offset;
  const unsigned char* end = begin + field.length;
  // Text is padded at the end, every other type aligned to the right:
  // bytes up to 0x20 (blanks, controls, NUL) are padding.
  switch (field.info->padding) {
    case XBASE_PAD_END: end = trim_end(begin, end); break;
    case XBASE_PAD_START: begin = trim_start(begin, end); break;
    case XBASE_PAD_NONE:
      // V and Q: with their bit set, the last byte holds the length of
      // the value before it (cut to the field when it claims more).
      if (field.length_bit >= 0 && field.length > 0 &&
          null_flag(table, record, field.length_bit)) {
        const std::size_t size = end[-1];
        const std::size_t room = field.length - 1u;
        end = begin + (size < room ? size : room);
      }
      break;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

int xbase_field_state(const xbase_table* table, const xbase_record& record,
                      std::size_t i) {
  const xbase_field& field = table->fields[i];
  if (field.null_bit >= 0 && null_flag(table, record, field.null_bit)) {
    return XBASE_DECODED_NULL;
  }
  if (field.length_bit >= 0 && field.length > 0 &&
      null_flag(table, record, field.length_bit) &&
      record.bytes[field.offset + field.length - 1] > field.length - 1u) {
    return XBASE_DECODED_BAD;
  }
  return 0;
}

int xbase_read_record(xbase_table* table, xbase_value* slots, std::uint32_t n) {
  xbase_record record;
  const int state = xbase_read_view(table, n, &record);
  if (state != XBASE_VALID) {
    // The record buffer holds the last record read, deleted ones too.
    if (state == XBASE_DELETED && record.bytes != table->record_buffer.get()) {
      std::memcpy(table->record_buffer.get(), record.bytes,
                  table->record_length);
    }
    return state;
  }
  if (record.bytes != table->record_buffer.get()) {
    std::memcpy(table->record_buffer.get(), record.bytes, table->record_length);
  }

  // NUL bytes in fields are rare; one search of the whole record spares a
  // search per field in every other record.
  const bool has_nul =
      std::memchr(record.bytes + 1, '\0', table->record_length - 1u) != nullptr;
  for (std::size_t i = 0; i < table->field_count; i++) {
    const xbase_field& field = table->fields[i];
    xbase_value& slot = slots[i];
    // Names in the descriptors are always terminated; the copy stops at the
    // NUL and zeroes the rest, whatever a caller's edit left behind it.
    copy_slot_name(slot.name, field.name);
    slot.type = field.type;
    slot.length = field.length;
    slot.decimals = field.decimals;

    // Slots keep the rule of text fields for every type: 'C'-like text
    // trimmed at the end, everything else at the start.
    const unsigned char* begin = record.bytes + field.offset;
    const unsigned char* end = begin + field.length;
    if (field.info->padding == XBASE_PAD_END) {
      end = trim_end(begin, end);
    } else {
      begin = trim_start(begin, end);
    }
    xbase_span value{begin, static_cast<std::size_t>(end - begin)};
    // A slot holds a text: a NUL inside the value ends it. Only a record
    // that holds one at all is searched field by field.
    if (has_nul && value.size != 0) {
      const void* nul = std::memchr(value.data, '\0', value.size);
      if (nul) {
        value.size = static_cast<std::size_t>(
            static_cast<const unsigned char*>(nul) - value.data);
      }
    }
    copy_text(slot.value, value.data, value.size);
  }
  return XBASE_VALID;
}

void xbase_free_record(xbase_table* table, xbase_value* slots) {
  if (!table->spare_slots) {
    table->spare_slots.reset(slots);
    return;
  }
  xbase_slots_delete{}(slots);
}

bool xbase_ends_with_mark(const xbase_table* table, std::uint64_t size) {
  unsigned char last = 0;
  return size > 0 &&
         xbase_pread_full(table->fd, &last, 1,
                          static_cast<std::int64_t>(size - 1)) == 1 &&
         last == XBASE_END_MARK;
}

void xbase_close(xbase_table* table) {
  xbase_flush(table);
  close(table->fd);
  delete table;
}
