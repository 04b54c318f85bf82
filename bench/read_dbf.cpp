// Reads a whole xBase file, for the reading benchmark:
//   read_dbf lib FILE [PASSES]    opens it with the library and reads every
//                                 record into a slot array, as the importer
//                                 does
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

// One library pass: open, every record into slots (one slot array taken
// and given back per record, as the importer does), close.
int read_library(const char* path, std::uint64_t* bytes, std::uint64_t* sum) {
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
    std::fprintf(stderr, "usage: read_dbf lib|plain FILE [PASSES]\n");
    return 2;
  }
  const bool plain = std::strcmp(argv[1], "plain") == 0;
  const long passes = argc == 4 ? std::atol(argv[3]) : 1;
  std::uint64_t sum = 0, bytes = 0;
  for (long pass = 0; pass < passes; pass++) {
    const int status = plain ? read_plain(argv[2], &bytes, &sum)
                             : read_library(argv[2], &bytes, &sum);
    if (status != 0) {
      std::fprintf(stderr, "read_dbf: cannot read %s\n", argv[2]);
      return 1;
    }
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(sum));
  return 0;
}
