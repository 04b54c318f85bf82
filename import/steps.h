// The importer's steps, called by main at fixed points of the run:
//
//   plan_init, do_onlyfields,   the column plan: which fields go, under
//   do_renames, do_memo,        which names and types (plan.h); the memo
//   plan_finish                 file when a memo column goes
//   table_exists                without -c: the target table must be there
//   do_create                   with -c: CREATE TABLE from the plan
//   do_inserts                  send every live record (INSERT or LOAD DATA)
//
// Each step returns 0, or -1 after printing why; main owns the file, the
// connection and the plan and is the only place that ends the program.
#ifndef IMPORT_STEPS_H
#define IMPORT_STEPS_H

#include <mysql.h>

#include "common/owners.h"
#include "common/sqlnames.h"
#include "import/plan.h"
#include "import/settings.h"
#include "import/sinks.h"
#include "xbase/xbase.h"

// --- Field selection (fields.cpp) ------------------------------------------

// Leaves out every column of plan that no item of list (comma-separated,
// ASCII case ignored) names. Does nothing when list is null. Returns 0, or
// -1 after printing why (no memory).
int do_onlyfields(const char* list, int verbosity, column_plan* plan);

// Applies list, pairs old=new separated by commas, to the column names in
// order: the first column called old (exactly) is called new from then on.
// Splits list in place. Does nothing when list is null.
void do_renames(char* list, int verbosity, column_plan* plan);

// --- Memo file (memo_file.cpp) ----------------------------------------------

// Attaches the memo file beside the table at path (same name, extension
// .dbt or .fpt in any case) when a selected column is a memo field.
// Returns 0, or -1 after printing why (no such file, unreadable header).
int do_memo(const char* path, const column_plan& plan, xbase_table* table);

// --- Server (server.cpp) ---------------------------------------------------

// Returns 1 when the selected database lists a table called name (compared
// byte for byte), else 0; also 0 when the list cannot be had.
int table_exists(MYSQL* conn, const char* name);

// --- Table creation (create.cpp) ---------------------------------------------

// Sends CREATE TABLE for the selected columns of plan. Returns 0 when the
// server accepted it, else -1 after printing why.
int do_create(MYSQL* conn, const import_settings& settings,
              const column_plan& plan);

// --- Record transfer (transfer.cpp) ------------------------------------------

// Sends every live record of table into the table of settings through the
// run's sink: one INSERT per record, or with -q one LOAD DATA for a
// temporary file of all of them. A record the server refuses is reported
// and counted. Returns 0, or -1 after printing why the run cannot go on;
// *counts says what was done either way.
int do_inserts(MYSQL* conn, const import_settings& settings,
               const column_plan& plan, xbase_table* table,
               transfer_counts* counts);

#endif  // IMPORT_STEPS_H
