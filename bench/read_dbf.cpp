// Reads a whole xBase file, for the reading benchmark:
//   read_dbf lib FILE    opens it with the library and reads every record
//                        into a slot array, as the importer does
//   read_dbf plain FILE  reads the file front to back in 128 KiB blocks,
//                        the I/O floor
// Prints the bytes covered and a checksum, so neither loop can be skipped.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "xbase/xbase.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_dbf lib|plain FILE\n");
    return 2;
  }
  std::uint64_t sum = 0, bytes = 0;
  if (std::strcmp(argv[1], "plain") == 0) {
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) return 1;
    static unsigned char block[128 * 1024];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) {
      bytes += static_cast<std::uint64_t>(got);
      for (ssize_t i = 0; i < got; i += 64) sum += block[i];
    }
    close(fd);
  } else {
    xbase_table* table = xbase_open(argv[2], O_RDONLY);
    if (table == xbase_fail<xbase_table>()) return 1;
    for (std::uint32_t n = 0; n < table->record_count; n++) {
      xbase_value* slots = xbase_alloc_record(table);
      if (slots == xbase_fail<xbase_value>()) return 1;
      if (xbase_read_record(table, slots, n) == XBASE_VALID) {
        for (int i = 0; i < table->field_count; i++) {
          sum += static_cast<unsigned char>(slots[i].value[0]);
        }
      }
      xbase_free_record(table, slots);
    }
    bytes = table->header_length +
            std::uint64_t{table->record_count} * table->record_length;
    xbase_close(table);
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(sum));
  return 0;
}
