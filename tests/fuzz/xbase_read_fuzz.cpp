// Fuzz target: any bytes as a table file. Opening must refuse or accept
// without a memory fault; an accepted table must be consistent, and every
// record read must match what a plain reading of the same bytes gives: the
// flag, then each field trimmed by its type and cut at a NUL.
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_file.h"
#include "xbase/xbase.h"

namespace {

// The result and texts record n should give, worked out from the bytes.
int expected_record(const std::uint8_t* data, std::size_t size,
                    const xbase_table* table, std::uint32_t n,
                    std::vector<std::string>& texts) {
  const std::uint64_t pos =
      static_cast<std::uint64_t>(table->header_length) +
      static_cast<std::uint64_t>(n) * table->record_length;
  if (pos + table->record_length > size) return -1;
  const std::uint8_t* record = data + pos;
  if (record[0] == '*') return XBASE_DELETED;
  texts.clear();
  std::size_t at = 1;
  for (int i = 0; i < table->field_count; i++) {
    const xbase_field& f = table->fields[i];
    std::size_t begin = at, end = at + f.length;
    if (f.type == 'C') {
      while (end > begin && record[end - 1] <= 0x20) end--;
    } else {
      while (begin < end && record[begin] <= 0x20) begin++;
    }
    std::string text(reinterpret_cast<const char*>(record + begin),
                     end - begin);
    texts.push_back(text.substr(0, text.find('\0')));
    at += f.length;
  }
  return XBASE_VALID;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  memory_file file;
  file.write_all(data, size);
  xbase_table* table = xbase_open(file.path.c_str(), O_RDONLY);
  if (table == xbase_fail<xbase_table>()) return 0;

  // What an accepted table promises: the header describes the bytes read.
  fuzz_check(size >= 32, "opened a file shorter than its header");
  fuzz_check(table->header_length >= 33 &&
                 table->header_length == (data[8] | data[9] << 8),
             "header length");
  fuzz_check(table->record_length == (data[10] | data[11] << 8),
             "record length");
  fuzz_check(table->record_count == get_le32(data + 4), "record count");
  fuzz_check(32 + 32 * table->field_count <= table->header_length,
             "more descriptors than the header length holds");
  std::size_t widths = 0;
  for (int i = 0; i < table->field_count; i++) {
    const xbase_field& f = table->fields[i];
    const char* stored = reinterpret_cast<const char*>(data + 32 + 32 * i);
    fuzz_check(std::memchr(f.name, '\0', sizeof f.name) != nullptr,
               "name without terminator");
    fuzz_check(std::strncmp(f.name, stored, 11) == 0, "name");
    fuzz_check(f.type == stored[11] &&
                   f.length == static_cast<std::uint8_t>(stored[16]) &&
                   f.decimals == static_cast<std::uint8_t>(stored[17]),
               "descriptor");
    widths += f.length;
  }
  fuzz_check(widths + 1 <= table->record_length, "fields beyond the record");

  xbase_value* slots = xbase_alloc_record(table);
  if (slots != xbase_fail<xbase_value>()) {
    // The first records, the last ones counted, and some far beyond.
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t n = 0; n < 16 && n < table->record_count; n++) {
      numbers.push_back(n);
    }
    for (std::uint32_t k = 1; k <= 4 && k <= table->record_count; k++) {
      numbers.push_back(table->record_count - k);
    }
    numbers.push_back(table->record_count);
    numbers.push_back(0xFFFFFFFFu);
    numbers.push_back(3);
    numbers.push_back(0);
    std::vector<std::string> texts;
    for (std::uint32_t n : numbers) {
      const int want = expected_record(data, size, table, n, texts);
      const int got = xbase_read_record(table, slots, n);
      fuzz_check(got == want, "result of a read");
      if (got != XBASE_VALID) continue;
      fuzz_check(table->current_record == static_cast<std::int32_t>(n),
                 "current record");
      for (int i = 0; i < table->field_count; i++) {
        fuzz_check(texts[static_cast<std::size_t>(i)] == slots[i].value,
                   "text of a field");
        fuzz_check(std::strcmp(slots[i].name, table->fields[i].name) == 0,
                   "name in a slot");
      }
    }
    xbase_free_record(table, slots);

    // The same records as views: the bytes of the file, untouched, and
    // each value inside its field.
    for (std::uint32_t n : numbers) {
      const std::uint64_t pos =
          table->header_length + std::uint64_t{n} * table->record_length;
      const bool whole = pos + table->record_length <= size;
      xbase_record record;
      const int got = xbase_read_view(table, n, &record);
      fuzz_check(
          got ==
              (whole ? (data[pos] == '*' ? XBASE_DELETED : XBASE_VALID) : -1),
          "result of a view");
      if (got < 0) continue;
      fuzz_check(record.number == n, "number of a view");
      fuzz_check(
          std::memcmp(record.bytes, data + pos, table->record_length) == 0,
          "bytes of a view");
      for (int i = 0; i < table->field_count; i++) {
        const xbase_span all = xbase_field_bytes(table, record, i);
        const xbase_span value = xbase_field_value(table, record, i);
        fuzz_check(value.data >= all.data &&
                       value.data + value.size <= all.data + all.size,
                   "value outside its field");
      }
    }
  }
  xbase_close(table);
  return 0;
}
