// Records as raw bytes: runs of whole records read straight from a table's
// file, deletion flag and padding included, for a program that moves them
// into another table without decoding every field.
#ifndef XBASE_XBASE_COPY_H
#define XBASE_XBASE_COPY_H

#include <cstddef>
#include <cstdint>

#include "xbase/xbase.h"

// Reads count records from record first (from 0) into out, record_length
// bytes each, as the file holds them. Records appended through the handle
// must have been written out first (xbase_flush); the handle's read-ahead
// window and position stay as they are, so the handle may be shared with
// nothing that reads it at the same time. Returns 0, or -1 with errno set
// (EINVAL for records past record_count, EIO for a file that ends among
// them).
int xbase_read_raw_records(const xbase_table* table, std::uint32_t first,
                           std::uint32_t count, unsigned char* out);

// Records per call of xbase_read_raw_records that fill about bytes bytes
// of table's records; at least 1.
std::uint32_t xbase_records_per_read(const xbase_table* table,
                                     std::size_t bytes);

#endif  // XBASE_XBASE_COPY_H
