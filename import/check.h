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

// Gives every field whose name is empty (its first byte NUL) the name
// FIELD_<n>, n its place in the file from 1, and warns about each: left
// without a name it would be left out as a field that -o dropped. Returns
// the number of warning lines.
int name_unnamed_fields(xbase_table* table);

// The size of the table's file now, or -1 when it cannot be had.
std::int64_t table_file_size(const xbase_table* table);

// Says what changed in the inputs while they were read: a run that read
// fewer records than the header announced from a file whose size changed
// since size_at_open (it was cut during the run), and a memo file whose
// size differs from that when it was attached. One warning line each.
// Returns the number of warning lines.
int report_input_changes(const xbase_table* table,
                         const transfer_counts& counts,
                         std::int64_t size_at_open);

#endif  // IMPORT_CHECK_H
