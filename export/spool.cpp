/*
 * Buffers a byte stream into an unnamed temporary file and reads it back through the same buffer.
 * Writing fills the buffer up to used; reading hands out the bytes from next to used. The two
 * directions therefore cannot be mixed: spool_open, the puts, spool_rewind, the takes, then
 * spool_reset before any further put.
 */
#include "export/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "export/messages.h"

namespace {

constexpr std::size_t SPOOL_BUFFER = 1u << 20;

int write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of 0 bytes sets no errno, yet callers report errno's text.
      if (put == 0) errno = EIO;
      return -1;
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

int flush(row_spool* spool) {
  if (write_all(spool->fd, spool->buffer.data(), spool->used) != 0) return -1;
  spool->used = 0;
  return 0;
}

}  // namespace

row_spool::~row_spool() {
  // The file has no name, so closing its descriptor also frees its disk space.
  if (fd >= 0) close(fd);
}

int spool_open(row_spool* spool, const std::string& dir) {
  spool->buffer.resize(SPOOL_BUFFER);
  spool->fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (spool->fd >= 0) return 0;
  // File systems without unnamed files: a named one, unlinked at once.
  std::string name = dir + "/.xbexport-rows-XXXXXX";
  // mkostemp replaces the X's in name itself, so the unlink below gets the real name.
  spool->fd = mkostemp(name.data(), O_CLOEXEC);
  if (spool->fd < 0) return -1;
  unlink(name.c_str());
  return 0;
}

int spool_put(row_spool* spool, const void* bytes, std::size_t size) {
  // With 1048000 of 1048576 bytes used, 1000 more do not fit: the buffer is flushed first, which
  // keeps the bytes in order.
  if (spool->used + size > spool->buffer.size()) {
    if (flush(spool) != 0) return -1;
    // More than the buffer holds goes straight to the file.
    if (size > spool->buffer.size()) {
      return write_all(spool->fd, static_cast<const char*>(bytes), size);
    }
  }
  std::memcpy(spool->buffer.data() + spool->used, bytes, size);
  spool->used += size;
  return 0;
}

int spool_rewind(row_spool* spool) {
  if (flush(spool) != 0) return -1;
  if (lseek(spool->fd, 0, SEEK_SET) != 0) return -1;
  spool->used = 0;
  // With next equal to used, the first spool_take must read from the file.
  spool->next = 0;
  return 0;
}

int spool_reset(row_spool* spool) {
  if (ftruncate(spool->fd, 0) != 0) return -1;
  if (lseek(spool->fd, 0, SEEK_SET) != 0) return -1;
  spool->used = 0;
  spool->next = 0;
  return 0;
}

int spool_failed(const char* path) {
  std::fprintf(export_err(), "Couldn't keep the rows beside %s: %s\n", path,
               std::strerror(errno));
  return -1;
}

int spool_take(row_spool* spool, void* out, std::size_t size) {
  char* to = static_cast<char*>(out);
  bool first = true;
  while (size > 0) {
    if (spool->next == spool->used) {
      ssize_t got;
      do {
        got = read(spool->fd, spool->buffer.data(), spool->buffer.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) return -1;
      if (got == 0) {
        // Ending between two items is the normal end; after a partial copy it is an error.
        if (first) return 0;
        errno = EIO;
        return -1;
      }
      spool->used = static_cast<std::size_t>(got);
      spool->next = 0;
    }
    // An item may straddle two reads: of 10 bytes with 4 left, 4 are copied, then 6 after the
    // refill.
    std::size_t part = spool->used - spool->next;
    if (part > size) part = size;
    std::memcpy(to, spool->buffer.data() + spool->next, part);
    spool->next += part;
    to += part;
    size -= part;
    first = false;
  }
  return 1;
}
