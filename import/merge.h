// Loads that meet the rows of the table in one step at the end: --upsert
// with --delete-missing, and --upsert of a quick load (LOAD DATA cannot
// update a row). The records go into a work table of the run, shaped like
// the table (xbimport_new_<process>_<table>, marked as a staging table);
// then one transaction updates and inserts the table's rows from it,
// deletes (--delete-missing) the rows whose key it does not hold, and
// commits: readers see the old rows or the new ones, never a mixture.
// The work table goes at the end, whatever happened.
#ifndef IMPORT_MERGE_H
#define IMPORT_MERGE_H

#include <mysql.h>

#include <string>

#include "import/plan.h"
#include "import/run.h"
#include "import/settings.h"
#include "import/sinks.h"
#include "import/statement.h"

// Whether the run's records go through a work table.
bool merge_wanted(const import_settings& settings);

struct merge_state {
  std::string table;  // the user's table, in the connection's characters
  std::string work;   // the work table
  table_keys keys;
};

// Makes the work table beside the table of settings. Returns 0, or -1
// after printing why (no key, no table).
int merge_begin(MYSQL* conn, const import_settings& settings,
                merge_state* merge);

// For a run over several files: connects as the first file's load will
// (*conn is the caller's to close) and makes the work table.
int merge_prepare(const import_settings& settings, const file_job& first,
                  MYSQL** conn, merge_state* merge);

// With ok, merges the work table into the table in one transaction and
// puts what the server counted in *counts (committed: rows inserted;
// updated, unchanged, removed); then drops the work table. Returns 0, or
// -1 after printing why (the table is then as it was).
int merge_finish(MYSQL* conn, const import_settings& settings,
                 merge_state* merge, bool ok, transfer_counts* counts);

// The line of a merge over several files: what the table gained.
void print_merge_line(const import_settings& settings, const merge_state& merge,
                      const transfer_counts& counts);

// The transfer of one file into target: straight there, or through the
// work table when merge_wanted and target is the user's table.
int merge_transfer(MYSQL* conn, const import_settings& settings,
                   column_plan& plan, const std::string& target,
                   xbase_table* table, import_encoding* encoding,
                   transfer_counts* counts);

#endif  // IMPORT_MERGE_H
