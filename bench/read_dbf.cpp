// Reads a whole xBase file, for the reading benchmark:
//   read_dbf lib FILE [PASSES]    opens it with the library and reads every
//                                 record as a view, each field's bytes
//                                 touched through its accessor
//   read_dbf values FILE [PASSES] the same, each field's value taken
//                                 without its padding, as the importer does
//   read_dbf slots FILE [PASSES]  the same into slot arrays (copied texts)
//   read_dbf plain FILE [PASSES]  reads the file front to back in 128 KiB
//                                 blocks, the I/O floor
// PASSES (default 1) repeats the whole read, so that one process runs long
// enough for its wall time to mean something: /usr/bin/time counts in
// hundredths of a second, and a 90 MB file reads from the page cache in a
// few of them. Prints the bytes covered by all passes and a checksum, so
// that no loop can be skipped.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xbase/xbase.h"

namespace {

// One plain pass: the file in 128 KiB blocks, one byte in 64 summed so the
// data is touched as a reader would. Returns -1 when the file cannot be
// read.
int read_plain(const char* path, std::uint64_t* bytes, std::uint64_t* sum) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  static unsigned char block[128 * 1024];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0) {
    *bytes += static_cast<std::uint64_t>(got);
    for (ssize_t i = 0; i < got; i += 64) *sum += block[i];
  }
  close(fd);
  return got < 0 ? -1 : 0;
}

// One library pass through record views: open, every field of every live
// record, close. With values, each field's padding is taken off as well.
int read_views(const char* path, std::uint64_t* bytes, std::uint64_t* sum,
               bool values) {
  xbase_table* table = xbase_open(path, O_RDONLY);
  if (table == xbase_fail<xbase_table>()) return -1;
  for (std::uint32_t n = 0; n < table->record_count; n++) {
    xbase_record record;
    if (xbase_read_view(table, n, &record) != XBASE_VALID) continue;
    for (std::size_t i = 0; i < table->field_count; i++) {
      const xbase_span value = values ? xbase_field_value(table, record, i)
                                      : xbase_field_bytes(table, record, i);
      *sum += value.size + (value.size ? value.data[0] : 0);
    }
  }
  *bytes += table->header_length +
            std::uint64_t{table->record_count} * table->record_length;
  xbase_close(table);
  return 0;
}

int read_fields(const char* path, std::uint64_t* bytes, std::uint64_t* sum) {
  return read_views(path, bytes, sum, false);
}

int read_values(const char* path, std::uint64_t* bytes, std::uint64_t* sum) {
  return read_views(path, bytes, sum, true);
}

// One pass into slots: one slot array taken and given back per record.
int read_slots(const char* path, std::uint64_t* bytes, std::uint64_t* sum) {
  xbase_table* table = xbase_open(path, O_RDONLY);
  if (table == xbase_fail<xbase_table>()) return -1;
  for (std::uint32_t n = 0; n < table->record_count; n++) {
    xbase_value* slots = xbase_alloc_record(table);
    if (slots == xbase_fail<xbase_value>()) {
      xbase_close(table);
      return -1;
    }
    if (xbase_read_record(table, slots, n) == XBASE_VALID) {
      for (int i = 0; i < table->field_count; i++) {
        *sum += static_cast<unsigned char>(slots[i].value[0]);
      }
    }
    xbase_free_record(table, slots);
  }
  *bytes += table->header_length +
            std::uint64_t{table->record_count} * table->record_length;
  xbase_close(table);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: read_dbf lib|values|slots|plain FILE [PASSES]\n");
    return 2;
  }
  int (*pass_of)(const char*, std::uint64_t*, std::uint64_t*) = read_fields;
  if (std::strcmp(argv[1], "plain") == 0) pass_of = read_plain;
  if (std::strcmp(argv[1], "slots") == 0) pass_of = read_slots;
  if (std::strcmp(argv[1], "values") == 0) pass_of = read_values;
  const long passes = argc == 4 ? std::atol(argv[3]) : 1;
  std::uint64_t sum = 0, bytes = 0;
  for (long pass = 0; pass < passes; pass++) {
    const int status = pass_of(argv[2], &bytes, &sum);
    if (status != 0) {
      std::fprintf(stderr, "read_dbf: cannot read %s\n", argv[2]);
      return 1;
    }
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(sum));
  return 0;
}
