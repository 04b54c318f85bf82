// Table images for the xBase library tests: the bytes of a table file built
// from its fields and records, with any header number overridable so that a
// test can build exactly the malformed or unusual file it is about.
#ifndef TESTS_XBASE_IMAGE_H
#define TESTS_XBASE_IMAGE_H

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_util.h"
#include "xbase/xbase.h"

// One descriptor of a table image.
struct field_spec {
  std::string name;  // written as given, at most 11 bytes, NUL-padded
  char type;
  std::uint8_t length;
  std::uint8_t decimals;
  std::uint8_t flags = 0;  // byte 18: Visual FoxPro field flags
};

// The bytes of a table file. The header numbers are derived from the fields
// and records unless set; header_length pads (or cuts) the area before the
// records, so that tests can move the terminator and the first record.
struct table_image {
  unsigned char version = 0x03;
  unsigned char date[3] = {126, 12, 16};
  std::vector<field_spec> fields;
  std::vector<std::string> records;  // each with its deletion flag
  long header_length = -1;
  long record_length = -1;
  long long record_count = -1;

  std::string bytes() const {
    long derived_record_length = 1;
    for (const field_spec& f : fields) derived_record_length += f.length;
    const long hl = header_length >= 0
                        ? header_length
                        : 32 + 32 * static_cast<long>(fields.size()) + 1;
    const long rl = record_length >= 0 ? record_length : derived_record_length;
    const long long rc = record_count >= 0
                             ? record_count
                             : static_cast<long long>(records.size());

    std::string out(32, '\0');
    unsigned char* h = reinterpret_cast<unsigned char*>(out.data());
    h[0] = version;
    h[1] = date[0];
    h[2] = date[1];
    h[3] = date[2];
    put_le32(h + 4, static_cast<std::uint32_t>(rc));
    put_le16(h + 8, static_cast<std::uint16_t>(hl));
    put_le16(h + 10, static_cast<std::uint16_t>(rl));
    for (const field_spec& f : fields) {
      std::string d(32, '\0');
      d.replace(0, f.name.size() > 11 ? 11 : f.name.size(), f.name, 0, 11);
      d[11] = f.type;
      d[16] = static_cast<char>(f.length);
      d[17] = static_cast<char>(f.decimals);
      d[18] = static_cast<char>(f.flags);
      out += d;
    }
    out += '\x0d';
    out.resize(static_cast<std::size_t>(hl), '\0');
    for (const std::string& r : records) out += r;
    return out;
  }
};

// Writes bytes to the guarded file and opens it as a table.
inline xbase_table* open_image(const scoped_file& file,
                               const std::string& bytes, int flags = O_RDONLY) {
  if (!write_bytes(file.path, bytes)) return xbase_fail<xbase_table>();
  return xbase_open(file.path.c_str(), flags);
}

inline bool xbase_failed(const xbase_table* t) {
  return t == xbase_fail<xbase_table>();
}

// Closes a table when the test leaves, whichever way.
struct table_guard {
  xbase_table* table;
  explicit table_guard(xbase_table* t) : table(t) {}
  ~table_guard() {
    if (table && !xbase_failed(table)) xbase_close(table);
  }
  table_guard(const table_guard&) = delete;
  table_guard& operator=(const table_guard&) = delete;
};

// Frees a slot array when the test leaves.
struct slots_guard {
  xbase_table* table;
  xbase_value* slots;
  slots_guard(xbase_table* t, xbase_value* s) : table(t), slots(s) {}
  ~slots_guard() {
    if (slots != xbase_fail<xbase_value>()) xbase_free_record(table, slots);
  }
  slots_guard(const slots_guard&) = delete;
  slots_guard& operator=(const slots_guard&) = delete;
};

#endif  // TESTS_XBASE_IMAGE_H
