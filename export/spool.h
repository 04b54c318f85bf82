// A temporary file that bytes pass through: written once, then read back in
// order.
//
// A FLOAT or DOUBLE column without fixed decimals gets its width from its
// values, and the field descriptors precede the records: every row must be
// seen before the first record is written. The rows pass through this file
// on their way (export/mapping.h says in what form), so the query runs once
// and memory stays bounded by one buffer, whatever the row count.
//
// The file lives in the directory of the output (where room for the table
// is needed anyway; /tmp may be memory) and has no name there: it is made
// with O_TMPFILE, or unlinked as soon as it is made, so no end of the run
// leaves it behind.
#ifndef EXPORT_SPOOL_H
#define EXPORT_SPOOL_H

#include <cstddef>
#include <string>
#include <vector>

struct row_spool {
  int fd = -1;
  std::vector<char> buffer;  // the bytes not yet written, or read ahead
  std::size_t used = 0;      // bytes held in buffer
  std::size_t next = 0;      // reading: the first byte not yet taken

  row_spool() = default;
  ~row_spool();
  row_spool(const row_spool&) = delete;
  row_spool& operator=(const row_spool&) = delete;
};

// Makes the file in directory dir. Returns 0, or -1 with errno set.
int spool_open(row_spool* spool, const std::string& dir);

// Appends size bytes. Returns 0, or -1 with errno set (the disk is full,
// say).
int spool_put(row_spool* spool, const void* bytes, std::size_t size);

// Ends the writing; the next spool_take reads from the first byte. Returns
// 0, or -1 with errno set.
int spool_rewind(row_spool* spool);

// Empties the file for writing again. Returns 0, or -1 with errno set.
int spool_reset(row_spool* spool);

// Prints that the rows could not be kept beside the output at path, with
// errno's text. Returns -1.
int spool_failed(const char* path);

// Copies the next size bytes to out. Returns 1; 0 when the file ends before
// the first of them; -1 when it cannot be read or ends among them (errno
// set, EIO for a file cut short).
int spool_take(row_spool* spool, void* out, std::size_t size);

#endif  // EXPORT_SPOOL_H
