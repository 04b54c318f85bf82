// Fuzz target: any bytes as a table file, and optionally a memo file: the
// bytes after the first MEMO_MARK are the memo file's. Opening must refuse
// or accept without a memory fault; an accepted table must be consistent,
// and every record read must match what a plain reading of the same bytes
// gives: the flag, then each field trimmed by its type and cut at a NUL.
// Every field is also decoded by its type (binary numbers, dates, null
// flags, V lengths) and every memo value read: each must stay inside its
// field, its decoder's room, or the memo file.
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_file.h"
#include "xbase/xbase.h"

namespace {

// Splits the input into a table and a memo file.
constexpr char MEMO_MARK[] = "\0MEMO\0";
constexpr std::size_t MEMO_MARK_SIZE = sizeof MEMO_MARK - 1;

// Decodes every field of record and reads every memo value; each result
// must stay where it belongs.
void check_values(const xbase_table* table, const xbase_record& record,
                  const std::uint8_t* memo, std::size_t memo_size) {
  for (std::size_t i = 0; i < table->field_count; i++) {
    const xbase_field& f = table->fields[i];
    const int state = xbase_field_state(table, record, i);
    fuzz_check(
        state == 0 || state == XBASE_DECODED_NULL || state == XBASE_DECODED_BAD,
        "state of a field");
    const xbase_span all = xbase_field_bytes(table, record, i);
    if (f.info->decode) {
      char text[XBASE_DECODED_SIZE];
      const int n = f.info->decode(all.data, all.size, text);
      fuzz_check(n == XBASE_DECODED_NULL || n == XBASE_DECODED_BAD ||
                     (n > 0 && n < static_cast<int>(XBASE_DECODED_SIZE)),
                 "decoded length");
    }
    if (table->memo && (f.info->kind == XBASE_KIND_MEMO ||
                        f.info->kind == XBASE_KIND_MEMO_BINARY)) {
      xbase_span value;
      bool binary = false;
      const int got = xbase_memo_value(table, record, i, &value, &binary);
      fuzz_check(got == 0 || got == XBASE_DECODED_BAD, "memo result");
      if (got == 0 && value.size > 0) {
        fuzz_check(value.size <= table->memo->longest, "memo longer");
        // The bytes come from the memo file.
        fuzz_check(memmem(memo, memo_size, value.data, value.size) != nullptr,
                   "memo value not from the file");
      }
    }
  }
}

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
  const std::uint8_t* memo = nullptr;
  std::size_t memo_size = 0;
  if (const void* mark = memmem(data, size, MEMO_MARK, MEMO_MARK_SIZE)) {
    const std::size_t at =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - data);
    memo = data + at + MEMO_MARK_SIZE;
    memo_size = size - at - MEMO_MARK_SIZE;
    size = at;
  }
  memory_file file;
  file.write_all(data, size);
  xbase_table* table = xbase_open(file.path.c_str(), O_RDONLY);
  if (table == xbase_fail<xbase_table>()) return 0;

  // What an accepted table promises: the header describes the bytes read.
  const xbase_version* version = table->version;
  fuzz_check(version != nullptr, "no version");
  const std::size_t header_size =
      static_cast<std::size_t>(version->header_size);
  const std::size_t descriptor_size =
      static_cast<std::size_t>(version->descriptor_size);
  const bool dbase7 = version->dialect == XBASE_DIALECT_DBASE7;
  fuzz_check(size >= header_size, "opened a file shorter than its header");
  fuzz_check(table->header_length >= static_cast<int>(header_size) + 1 &&
                 table->header_length == (data[8] | data[9] << 8),
             "header length");
  fuzz_check(table->record_length == (data[10] | data[11] << 8),
             "record length");
  fuzz_check(table->record_count == get_le32(data + 4), "record count");
  fuzz_check(header_size + descriptor_size * table->field_count <=
                 static_cast<std::size_t>(table->header_length),
             "more descriptors than the header length holds");
  std::size_t widths = 0;
  for (int i = 0; i < table->field_count; i++) {
    const xbase_field& f = table->fields[i];
    const char* stored = reinterpret_cast<const char*>(
        data + header_size + descriptor_size * static_cast<std::size_t>(i));
    const std::size_t name_size = static_cast<std::size_t>(version->name_size);
    fuzz_check(std::memchr(f.name, '\0', sizeof f.name) != nullptr,
               "name without terminator");
    fuzz_check(std::strncmp(f.name, stored, name_size) == 0, "name");
    const char* rest = stored + name_size;
    const unsigned width =
        static_cast<std::uint8_t>(dbase7 ? rest[1] : rest[5]);
    const unsigned decimals =
        static_cast<std::uint8_t>(dbase7 ? rest[2] : rest[6]);
    // A C field may carry the high byte of its width in the decimals byte.
    fuzz_check(
        f.type == rest[0] && ((f.length == width && f.decimals == decimals) ||
                              (f.type == 'C' && f.decimals == 0 &&
                               f.length == width + decimals * 256)),
        "descriptor");
    fuzz_check(f.null_bit < 0 || table->null_flags >= 0, "null bit");
    if (table->null_flags >= 0) {
      const int bits = table->fields[table->null_flags].length * 8;
      fuzz_check(f.null_bit < bits && f.length_bit < bits,
                 "bit beyond _NullFlags");
    }
    widths += f.length;
  }

  memory_file memo_file;
  if (memo) {
    memo_file.write_all(memo, memo_size);
    if (xbase_memo_attach(table, memo_file.path.c_str()) == 0) {
      fuzz_check(table->memo->longest <= memo_size, "longest memo");
    }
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
        // A slot keeps the first 11 characters of a dBASE 7 name.
        fuzz_check(slots[i].name[XBASE_NAME_SIZE] == '\0' &&
                       std::strncmp(slots[i].name, table->fields[i].name,
                                    XBASE_NAME_SIZE) == 0,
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
      check_values(table, record, memo, memo_size);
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
