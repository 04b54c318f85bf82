// One file's import: the table file at a path into one table of the
// server (or into a script with --sql, or only checked with --dry-run).
// main calls it once for a single file; a run over several files calls it
// once per file, each in a process of its own (import/many.h).
#ifndef IMPORT_RUN_H
#define IMPORT_RUN_H

#include <cstdio>
#include <string>
#include <vector>

#include "import/settings.h"
#include "import/sinks.h"

// The columns a file must match when several files load into one table:
// the first file's, as its plan names and types them.
struct table_shape {
  std::string table;  // the table's name, in the connection's characters
  std::vector<std::string> names;
  std::vector<std::string> types;  // the CREATE TABLE type of each
  std::string later_keys;          // --keys: added once, after the last file
};

// What to import, and where.
struct file_job {
  std::string path;   // the table file
  std::string table;  // the table to load into, as the user names it
  // A new table of -c shared by several files, made before the first of
  // them: the records go there, and this run neither creates nor swaps.
  std::string shared_target;
  // With shared_target: the columns the file's fields must match.
  const table_shape* shape = nullptr;
  // --sql: where the statements go (owned by the caller).
  FILE* script = nullptr;
};

// What one file's import did.
struct file_result {
  transfer_counts counts{};
  int status = 0;  // the exit status this import alone would have
};

// Imports one file as job says, printing what a run of the program
// prints. Returns the exit status (also in result->status).
int import_file(const import_settings& settings, const file_job& job,
                file_result* result);

// The prologue of a -c table that several files share, done with the
// first of them: opens it, connects (*conn, the caller's to close), plans
// its columns, checks the table may be replaced and creates the new table.
// Fills shape and *target (the new table's name). Returns 0, or -1 after
// printing why.
int prepare_shared_table(const import_settings& settings, const file_job& first,
                         MYSQL** conn, table_shape* shape, std::string* target);

// The epilogue of a shared -c table: with ok, the keys of the first file
// (--keys) are added and the new table is swapped in; otherwise it is
// dropped and the old table stays. Returns 0, or -1 after printing why.
int finish_shared_table(MYSQL* conn, const import_settings& settings,
                        const std::string& table, const std::string& target,
                        const table_shape& shape, bool ok);

// The connection of an import, with the character set the file's text
// goes in (utf8mb4 with --encoding) and the database of -d selected.
// Returns null after printing why.
MYSQL* connect_for_import(const import_settings& settings, bool utf8);

// The closing line of counts.
void print_report(const import_settings& settings,
                  const transfer_counts& counts);

#endif  // IMPORT_RUN_H
