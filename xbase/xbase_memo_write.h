// Writing memo files: texts into a new .dbt in the dBASE III layout, front
// to back; and the memo file of a table shaped like another (an empty one
// of its layout, or a copy of its own).
//
// Layout: 512-byte blocks, numbered from 0.
//   block 0        header: number of the next free block (4, little-endian),
//                  12 bytes 0, version 0x03 (byte 16), the rest 0
//   block 1 on     the memo texts; each begins at a block, ends with two
//                  0x1A bytes and is padded with 0 to the end of its block
// A table with memo fields has the version byte 0x83; an M field holds the
// number of its text's first block as digits, right-aligned in 10 bytes,
// or spaces when there is no text. Readers end a text at its first 0x1A.
#ifndef XBASE_XBASE_MEMO_WRITE_H
#define XBASE_XBASE_MEMO_WRITE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "xbase/xbase.h"

constexpr std::size_t MEMO_BLOCK_SIZE = 512;
constexpr unsigned char MEMO_END = 0x1A;

struct memo_file {
  int fd = -1;                              // closed with the record
  std::uint64_t next_block = 1;             // where the next text begins
  std::unique_ptr<unsigned char[]> buffer;  // texts not yet written
  std::size_t buffered = 0;                 // bytes waiting in buffer
  std::uint64_t buffer_start = 0;           // file position of buffer[0]

  memo_file() = default;
  ~memo_file();
  memo_file(const memo_file&) = delete;
  memo_file& operator=(const memo_file&) = delete;
};

// Opens the existing, empty file at path (never through a symbolic link)
// for memo texts. Returns 0, or -1 with nothing open.
int memo_open(memo_file* memo, const char* path);

// Appends the size bytes of text. Returns the number of its first block,
// or -1 when a write fails or the file would hold more blocks than its
// header can count.
std::int64_t memo_append(memo_file* memo, const char* text, std::size_t size);

// Writes what waits, then the header block, and forces both to the disk.
// Returns 0, or -1 when a write fails.
int memo_finish(memo_file* memo);

// Writes an empty memo file of format into the existing, empty file at path
// (never through a symbolic link): the header block of 512 bytes, naming
// block 1 the next free one and 512 bytes the block size. Returns 0, or -1
// when it cannot be written.
int xbase_memo_write_empty(const char* path, xbase_memo_format format);

// Copies the memo file memo whole into the existing, empty file at path
// (never through a symbolic link), so that the block numbers of its table's
// records point at the same texts there. Returns 0, or -1 when a read or a
// write fails.
int xbase_memo_copy(const xbase_memo* memo, const char* path);

#endif  // XBASE_XBASE_MEMO_WRITE_H
