// Fuzz target: the input chooses fields (type, width, decimals, name) and a
// run of record writes (appended, in place, or at the count) with texts of
// any bytes. The table is written through a handle open for reading and
// writing; after every write the record is read back through the same
// handle, and at the end the whole file must equal the bytes a plain model
// of the layout gives.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_file.h"
#include "xbase/xbase.h"

namespace {

// Hands out input bytes; zeros once the input is used up.
struct input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool empty() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

struct model_field {
  std::string name;
  char type;
  std::uint8_t length, decimals;
};

// The bytes a field holds for text, as the layout prescribes: blanks for
// no text, 'C' left-aligned, every other type right-aligned, 'N' with
// decimals printed with exactly that many; a text longer than the field
// keeps its first characters.
std::string field_bytes(const model_field& f, const std::string& text) {
  std::string out(f.length, ' ');
  if (text.empty()) return out;
  std::string shown = text;
  if (f.type == 'N' && f.decimals != 0) {
    std::vector<char> number(1024);
    std::snprintf(number.data(), number.size(), "%.*f", int{f.decimals},
                  std::atof(text.c_str()));
    shown = number.data();
  }
  if (shown.size() >= f.length) return shown.substr(0, f.length);
  if (f.type == 'C') return out.replace(0, shown.size(), shown);
  return out.replace(f.length - shown.size(), shown.size(), shown);
}

// The text a read gives for the bytes of a field.
std::string read_text(const model_field& f, std::string bytes) {
  if (f.type == 'C') {
    while (!bytes.empty() && static_cast<std::uint8_t>(bytes.back()) <= 0x20) {
      bytes.pop_back();
    }
  } else {
    std::size_t k = 0;
    while (k < bytes.size() && static_cast<std::uint8_t>(bytes[k]) <= 0x20) k++;
    bytes.erase(0, k);
  }
  return bytes.substr(0, bytes.find('\0'));
}

void put(std::string& file, std::size_t pos, const std::string& bytes) {
  if (file.size() < pos + bytes.size()) file.resize(pos + bytes.size(), '\0');
  file.replace(pos, bytes.size(), bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  input in{data, size};
  memory_file file;
  xbase_table* table = xbase_create(file.path.c_str(), O_RDWR);
  fuzz_check(table != xbase_fail<xbase_table>(), "create");

  std::vector<model_field> fields(1 + in.byte() % 6);
  std::size_t record_length = 1;
  for (model_field& f : fields) {
    static const char types[] = {'C', 'N', 'N', 'D', 'L', 'M'};
    std::uint8_t kind = in.byte();
    f.type = kind < 250 ? types[kind % 6] : static_cast<char>(in.byte());
    f.length = in.byte();
    f.decimals = f.type == 'N' ? in.byte() % 16 : 0;
    for (int k = in.byte() % 13; k > 0; k--)
      f.name += static_cast<char>(in.byte());
    f.name = f.name.substr(0, f.name.find('\0'));
    fuzz_check(xbase_add_field(table, f.name.c_str(), f.type, f.length,
                               f.decimals) == 0,
               "add a field");
    record_length += f.length;
  }
  const std::size_t header_length = 32 + 32 * fields.size() + 1;
  fuzz_check(table->header_length == static_cast<std::int32_t>(header_length) &&
                 table->record_length == record_length,
             "header and record length after adding fields");
  fuzz_check(xbase_write_header(table) == 0, "write the header");
  fuzz_check(xbase_write_fields(table) == 0, "write the descriptors");

  std::string model(header_length, '\0');
  for (std::size_t i = 0; i < fields.size(); i++) {
    const std::size_t at = 32 + 32 * i;
    model.replace(at, std::min<std::size_t>(fields[i].name.size(), 10),
                  fields[i].name, 0, 10);
    model[at + 11] = fields[i].type;
    model[at + 16] = static_cast<char>(fields[i].length);
    model[at + 17] = static_cast<char>(fields[i].decimals);
  }
  model[header_length - 1] = '\x0d';
  std::uint32_t count = 0;

  xbase_value* slots = xbase_alloc_record(table);
  fuzz_check(slots != xbase_fail<xbase_value>(), "allocate slots");
  xbase_value* read_slots = xbase_alloc_record(table);
  fuzz_check(read_slots != xbase_fail<xbase_value>(), "allocate slots");
  for (int records = 0; records < 40 && !in.empty(); records++) {
    std::uint8_t how = in.byte();
    std::uint32_t n = count + 1;                           // append
    if (how % 4 == 1 && count > 0) n = in.byte() % count;  // in place
    if (how % 4 == 2) n = count;                           // at the count
    if (how % 4 == 3) n = 0xFFFFFFFFu;                     // far beyond

    std::string record = " ";
    for (std::size_t i = 0; i < fields.size(); i++) {
      std::string text;
      for (int k = in.byte() % (fields[i].length + 1); k > 0; k--) {
        text += static_cast<char>(in.byte());
      }
      std::memcpy(slots[i].value, text.data(), text.size());
      slots[i].value[text.size()] = '\0';
      record += field_bytes(fields[i], text.substr(0, text.find('\0')));
    }
    const std::size_t pos =
        header_length + (n > count ? count : n) * record_length;
    if (n > count) count++;
    fuzz_check(xbase_write_record(table, slots, n) == 0, "write a record");
    fuzz_check(table->record_count == count, "record count");
    fuzz_check(table->offset == static_cast<std::int64_t>(pos + record_length),
               "offset after a write");
    put(model, pos, record);

    // Read back through the same handle: the record just written, then the
    // first one.
    const std::uint32_t written =
        static_cast<std::uint32_t>((pos - header_length) / record_length);
    for (std::uint32_t r : {written, 0u}) {
      fuzz_check(xbase_read_record(table, read_slots, r) == XBASE_VALID,
                 "read back a record");
      std::size_t at = header_length + r * record_length + 1;
      for (std::size_t i = 0; i < fields.size(); i++) {
        fuzz_check(read_text(fields[i], model.substr(at, fields[i].length)) ==
                       read_slots[i].value,
                   "text read back");
        at += fields[i].length;
      }
    }
  }
  xbase_free_record(table, read_slots);
  xbase_free_record(table, slots);
  fuzz_check(xbase_write_header(table) == 0, "write the header again");

  const std::string bytes = file.contents();
  model[0] = '\x03';
  model.replace(1, 3, bytes.substr(1, 3));
  put_le32(reinterpret_cast<unsigned char*>(&model[4]), count);
  put_le16(reinterpret_cast<unsigned char*>(&model[8]),
           static_cast<std::uint16_t>(header_length));
  put_le16(reinterpret_cast<unsigned char*>(&model[10]),
           static_cast<std::uint16_t>(record_length));
  fuzz_check(bytes == model, "file bytes");
  xbase_close(table);
  return 0;
}
