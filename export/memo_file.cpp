/*
 * Writes a memo file: each text fills whole blocks, gathered in one buffer that is written out
 * once it is full and more bytes come. memo_open comes first, then memo_append for the texts, each
 * call returning the number of its text's first block. memo_finish must come last, since it writes
 * the rest of the buffer and then the header in block 0. next_block and buffer_start carry the
 * position from call to call.
 */
#include "export/memo_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "xbase/xbase.h"

namespace {

// Texts are gathered up to this many bytes before one write.
constexpr std::size_t MEMO_BUFFER_SIZE = 128 * 1024;

// The header counts blocks in 4 bytes; the 10 digits of an M field hold
// more.
constexpr std::uint64_t MEMO_MAX_BLOCKS = 0xFFFFFFFFull;

int write_all_at(int fd, const unsigned char* bytes, std::size_t size,
                 std::uint64_t pos) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t put =
        pwrite(fd, bytes + done, size - done, static_cast<off_t>(pos + done));
    if (put < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure too; retrying it could loop forever.
    if (put <= 0) return -1;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

int flush(memo_file* memo) {
  if (memo->buffered == 0) return 0;
  const int result = write_all_at(memo->fd, memo->buffer.get(), memo->buffered,
                                  memo->buffer_start);
  memo->buffer_start += memo->buffered;
  memo->buffered = 0;
  return result;
}

// Adds size bytes (text, or zeros when text is null) behind what waits.
int put(memo_file* memo, const unsigned char* text, std::size_t size) {
  while (size > 0) {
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
  // Without O_CREAT the file must already exist; a symbolic link as the last part of path is
  // refused.
  memo->fd = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW);
  if (memo->fd < 0) return -1;
  memo->next_block = 1;
  memo->buffered = 0;
  // The texts start at block 1, leaving block 0 for the header.
  memo->buffer_start = MEMO_BLOCK_SIZE;
  return 0;
}

std::int64_t memo_append(memo_file* memo, const char* text, std::size_t size) {
  const std::uint64_t first = memo->next_block;
  const std::uint64_t bytes = std::uint64_t{size} + 2;
  // Rounds up, end marks included: a text of MEMO_BLOCK_SIZE - 2 bytes takes one block, one byte
  // more takes two.
  const std::uint64_t blocks = (bytes + MEMO_BLOCK_SIZE - 1) / MEMO_BLOCK_SIZE;
  // Checked before anything is buffered, so a refused text leaves the memo unchanged.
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
  if (flush(memo) != 0) return -1;
  unsigned char header[MEMO_BLOCK_SIZE] = {};
  put_le32(header, static_cast<std::uint32_t>(memo->next_block));
  header[16] = 0x03;
  if (write_all_at(memo->fd, header, sizeof header, 0) != 0) return -1;
  return fsync(memo->fd);
}
