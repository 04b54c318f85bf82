#include "xbase/xbase_copy.h"

#include <unistd.h>

#include <cerrno>

int xbase_read_raw_records(const xbase_table* table, std::uint32_t first,
                           std::uint32_t count, unsigned char* out) {
  // Only records the header counts: past them the file may hold anything
  // (a 0x1A end mark, bytes of a write that never finished).
  if (first > table->record_count || count > table->record_count - first) {
    errno = EINVAL;
    return -1;
  }
  const std::size_t bytes = std::size_t{count} * table->record_length;
  const std::uint64_t start = static_cast<std::uint64_t>(table->header_length) +
                              std::uint64_t{first} * table->record_length;
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(table->fd, out + done, bytes - done,
                              static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // A file shorter than its header says: the records are not all there.
    if (got == 0) {
      errno = EIO;
      return -1;
    }
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

std::uint32_t xbase_records_per_read(const xbase_table* table,
                                     std::size_t bytes) {
  const std::size_t length = table->record_length ? table->record_length : 1;
  const std::size_t records = bytes / length;
  if (records == 0) return 1;
  return records > UINT32_MAX ? UINT32_MAX
                              : static_cast<std::uint32_t>(records);
}
