/*
 * Compares what an xbase table's header claims with what its files hold, before, during and after
 * a load. The checks print warnings to standard output and return how many they printed, so a
 * caller can add them up. State passes between them through the table and a transfer_counts:
 * note_record_flag tallies record by record what report_record_flags prints at the end.
 * check_structure may raise the table's record count, which report_input_changes later compares
 * with the records read.
 */
#include "import/check.h"

#include <sys/stat.h>

#include <cstdio>

// With a header of 97 bytes, records of 50 and a file of 598, the body is 501 bytes: 10 whole
// records and one byte, dropped if it is the end mark. A header count of 10 then passes, 12 warns
// of missing records, and 8 warns of 2 extra ones. record_length must not be 0, as it divides the
// body.
int check_structure(xbase_table* table, bool all_records) {
  int warnings = 0;
  struct stat info;
  // A pipe or other non-regular file has no size to compare, so just the field widths are checked.
  if (fstat(table->fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t header =
        static_cast<std::uint64_t>(table->header_length);
    // The sizes are unsigned: without this test a file shorter than its header would wrap round to
    // a huge body.
    const std::uint64_t body = size > header ? size - header : 0;
    const std::uint64_t whole = body / table->record_length;
    std::uint64_t rest = body % table->record_length;
    // Writers end the file with 0x1A: one byte past the last record.
    if (rest == 1 && xbase_ends_with_mark(table, size)) rest = 0;
    const std::uint64_t count = table->record_count;
    if (whole < count || (whole == count && rest != 0)) {
      printf(
          "Warning: header announces %llu records, the file holds %llu "
          "and %llu more bytes\n",
          static_cast<unsigned long long>(count),
          static_cast<unsigned long long>(whole),
          static_cast<unsigned long long>(rest));
      warnings++;
    } else if (whole > count) {
      // A writer that stopped before it updated the count leaves records
      // behind the counted ones.
      printf(
          "Warning: header announces %llu records, the file holds %llu "
          "more behind them%s\n",
          static_cast<unsigned long long>(count),
          static_cast<unsigned long long>(whole - count),
          all_records ? ", loaded too (--all-records)"
                      : " (--all-records loads them)");
      warnings++;
      if (all_records) {
        // The count is a 32-bit field, so a larger number of records is capped rather than
        // wrapped.
        table->record_count = whole > 0xFFFFFFFFu
                                  ? 0xFFFFFFFFu
                                  : static_cast<std::uint32_t>(whole);
      }
    }
  }
  std::uint64_t widths = 0;
  for (std::size_t i = 0; i < table->field_count; i++) {
    widths += table->fields[i].length;
  }
  // The extra byte is the deletion flag: fields of 10 and 8 bytes need a record length of 19.
  if (widths + 1 != table->record_length) {
    printf(
        "Warning: the fields' widths add up to %llu bytes, a record holds "
        "%u behind its deletion flag\n",
        static_cast<unsigned long long>(widths),
        static_cast<unsigned int>(table->record_length - 1u));
    warnings++;
  }
  return warnings;
}

// Call it once per record, in reading order, or first_odd will not name the earliest one. Damaged
// records are a subset of the odd ones, since a NUL flag is itself odd.
void note_record_flag(const xbase_table* table, const xbase_record& record,
                      transfer_counts* counts) {
  const unsigned char flag = record.bytes[0];
  if (flag == ' ' || flag == '*') return;
  if (counts->odd_flags == 0) counts->first_odd = record.number;
  counts->odd_flags++;
  for (std::size_t i = 0; i < table->record_length; i++) {
    if (record.bytes[i] != 0) return;
  }
  counts->damaged++;
}

int report_record_flags(const transfer_counts& counts) {
  if (counts.odd_flags == 0) return 0;
  printf(
      "Warning: %llu records have a deletion flag that is neither ' ' nor "
      "'*' (the first is record %u; %llu hold only NUL bytes, damaged); "
      "they were loaded as live\n",
      static_cast<unsigned long long>(counts.odd_flags), counts.first_odd,
      static_cast<unsigned long long>(counts.damaged));
  return 1;
}

std::int64_t table_file_size(const xbase_table* table) {
  struct stat info;
  if (fstat(table->fd, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

// size_at_open has to come from table_file_size on the same table before reading starts. A short
// read with an unchanged size gives no warning here.
int report_input_changes(const xbase_table* table,
                         const transfer_counts& counts,
                         std::int64_t size_at_open) {
  int warnings = 0;
  const std::int64_t size = table_file_size(table);
  // A file that was short when it was opened has been warned about then.
  if (counts.read < table->record_count && size != size_at_open) {
    printf(
        "Warning: the header announces %llu records, only %llu could be "
        "read: the file was cut during the run (%lld bytes at the start, "
        "%lld at the end)\n",
        static_cast<unsigned long long>(table->record_count),
        static_cast<unsigned long long>(counts.read),
        static_cast<long long>(size_at_open), static_cast<long long>(size));
    warnings++;
  }
  struct stat info;
  // A table without a memo file has a null memo. Growth counts as a change as well as shrinking.
  if (table->memo && fstat(table->memo->fd, &info) == 0 &&
      static_cast<std::uint64_t>(info.st_size) != table->memo->file_size) {
    printf(
        "Warning: the memo file changed during the run (%llu bytes at the "
        "start, %llu at the end); values beyond what it held then were "
        "loaded as NULL\n",
        static_cast<unsigned long long>(table->memo->file_size),
        static_cast<unsigned long long>(info.st_size));
    warnings++;
  }
  return warnings;
}

// Names are written into the table itself, numbered from 1, so a nameless third field becomes
// FIELD_3; run it before anything looks fields up by name.
int name_unnamed_fields(xbase_table* table) {
  int warnings = 0;
  for (std::size_t i = 0; i < table->field_count; i++) {
    xbase_field& field = table->fields[i];
    if (field.name[0] != '\0') continue;
    std::snprintf(field.name, sizeof field.name, "FIELD_%zu", i + 1);
    printf("Warning: field %zu has no name; it is loaded as %s\n", i + 1,
           field.name);
    warnings++;
  }
  return warnings;
}
