// The structural check of a table before it is loaded: does the file hold
// what its header announces?
#ifndef IMPORT_CHECK_H
#define IMPORT_CHECK_H

#include <cstdint>

#include "import/sinks.h"
#include "xbase/xbase.h"

// Compares the file's size with header length + record count × record
// length (one trailing end-of-file byte 0x1A is normal) and the fields'
// widths with the record length, and prints one warning line for each
// disagreement. With all_records, a file that holds more whole records
// than its header counts is loaded whole: the handle's record count is
// raised to them. Returns the number of warning lines.
int check_structure(xbase_table* table, bool all_records);

// Counts record in counts when its deletion flag is neither ' ' nor '*'
// (and when it holds nothing but NUL bytes, as a zero-filled file does).
void note_record_flag(const xbase_table* table, const xbase_record& record,
                      transfer_counts* counts);

// Prints the warning about records with odd deletion flags, if there were
// any. Returns the number of warning lines.
int report_record_flags(const transfer_counts& counts);

#endif  // IMPORT_CHECK_H
