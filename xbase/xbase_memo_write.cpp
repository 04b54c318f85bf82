/*
 * Writes memo files in two ways. New texts go front to back through a buffer: memo_open, then
 * memo_append for each text, then memo_finish, which alone writes the header, since the next free
 * block is known only at the end. The bytes waiting in the buffer belong at buffer_start, and
 * next_block counts the same progress in blocks. The other way makes a whole file in one call,
 * either a bare header block or a copy of an existing memo file.
 */
#include "xbase/xbase_memo_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "xbase/xbase.h"

namespace {

// Texts are gathered up to this many bytes before one write.
constexpr std::size_t MEMO_BUFFER_SIZE = 128 * 1024;

// The header counts blocks in 4 bytes; the 10 digits of an M field hold
// more.
constexpr std::uint64_t MEMO_MAX_BLOCKS = 0xFFFFFFFFull;

// The position moves on and the buffer empties even when the write fails, so after -1 the file
// cannot be continued.
int flush(memo_file* memo) {
  if (memo->buffered == 0) return 0;
  const int result =
      xbase_pwrite_full(memo->fd, memo->buffer.get(), memo->buffered,
                        static_cast<std::int64_t>(memo->buffer_start));
  memo->buffer_start += memo->buffered;
  memo->buffered = 0;
  return result;
}

// Adds size bytes (text, or zeros when text is null) behind what waits.
int put(memo_file* memo, const unsigned char* text, std::size_t size) {
  while (size > 0) {
    // Flushes only when more bytes are to come; a buffer filled exactly waits for the next call or
    // for memo_finish.
    if (memo->buffered == MEMO_BUFFER_SIZE && flush(memo) != 0) return -1;
    std::size_t room = MEMO_BUFFER_SIZE - memo->buffered;
    std::size_t part = size < room ? size : room;
    if (text) {
      std::memcpy(memo->buffer.get() + memo->buffered, text, part);
      text += part;
    } else {
      std::memset(memo->buffer.get() + memo->buffered, 0, part);
    }
    memo->buffered += part;
    size -= part;
  }
  return 0;
}

}  // namespace

memo_file::~memo_file() {
  if (fd >= 0) close(fd);
}

int memo_open(memo_file* memo, const char* path) {
  memo->buffer.reset(new (std::nothrow) unsigned char[MEMO_BUFFER_SIZE]);
  if (!memo->buffer) return -1;
  memo->fd = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW);
  if (memo->fd < 0) return -1;
  memo->next_block = 1;
  memo->buffered = 0;
  // Leaves block 0 free for the header and agrees with next_block = 1.
  memo->buffer_start = MEMO_BLOCK_SIZE;
  return 0;
}

std::int64_t memo_append(memo_file* memo, const char* text, std::size_t size) {
  const std::uint64_t first = memo->next_block;
  const std::uint64_t bytes = std::uint64_t{size} + 2;
  // Rounds up: 510 bytes and 2 end marks fill one block without padding, while 511 need two blocks
  // and 511 zeros.
  const std::uint64_t blocks = (bytes + MEMO_BLOCK_SIZE - 1) / MEMO_BLOCK_SIZE;
  // Checked before anything is put, so a refused text leaves the file and its counters as they
  // were.
  if (first + blocks > MEMO_MAX_BLOCKS) return -1;
  static const unsigned char END[2] = {MEMO_END, MEMO_END};
  if (put(memo, reinterpret_cast<const unsigned char*>(text), size) != 0 ||
      put(memo, END, 2) != 0 ||
      put(memo, nullptr, blocks * MEMO_BLOCK_SIZE - bytes) != 0) {
    return -1;
  }
  memo->next_block = first + blocks;
  return static_cast<std::int64_t>(first);
}

int memo_finish(memo_file* memo) {
  // The texts go out before the header that counts them, and the one fsync covers both.
  if (flush(memo) != 0) return -1;
  unsigned char header[MEMO_BLOCK_SIZE] = {};
  put_le32(header, static_cast<std::uint32_t>(memo->next_block));
  header[16] = 0x03;
  if (xbase_pwrite_full(memo->fd, header, sizeof header, 0) != 0) return -1;
  return fsync(memo->fd);
}

int xbase_memo_write_empty(const char* path, xbase_memo_format format) {
  unsigned char header[MEMO_BLOCK_SIZE] = {};
  if (format == XBASE_MEMO_FPT) {
    header[3] = 1;     // next free block, big-endian
    header[6] = 0x02;  // block size 512, big-endian
  } else {
    header[0] = 1;  // next free block, little-endian
    // Low byte first here, so 512 is 0 in byte 20 and 2 in byte 21, where xbase_memo_attach reads
    // it.
    if (format == XBASE_MEMO_DBT4) header[21] = 0x02;  // block size 512
  }
  const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  int status = xbase_pwrite_full(fd, header, sizeof header, 0);
  // An error that shows up only at close also counts as a failed write.
  if (close(fd) != 0) status = -1;
  return status;
}

int xbase_memo_copy(const xbase_memo* memo, const char* path) {
  const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr std::size_t CHUNK = 1 << 20;
  std::unique_ptr<unsigned char[]> buffer(
      new (std::nothrow) unsigned char[CHUNK]);
  // Without a buffer the loop is skipped, but the file is still closed below.
  int status = buffer ? 0 : -1;
  for (std::int64_t pos = 0; status == 0;) {
    const ssize_t got = xbase_pread_full(memo->fd, buffer.get(), CHUNK, pos);
    if (got < 0) status = -1;
    if (got <= 0) break;
    if (xbase_pwrite_full(fd, buffer.get(), static_cast<std::size_t>(got),
                          pos) != 0) {
      status = -1;
    }
    pos += got;
  }
  if (close(fd) != 0) status = -1;
  return status;
}
