// The importer's steps, called by main at fixed points of the run:
//
//   do_onlyfields, do_renames   narrow and rename the field descriptors
//   table_exists                without -c: the target table must be there
//   do_create                   with -c: CREATE TABLE from the descriptors
//   do_inserts                  send every live record (INSERT or LOAD DATA)
//
// A field is left out by giving its descriptor an empty name; it keeps its
// place in the descriptors and in every record, and every later step skips
// it. The steps read the global settings (settings.h). A step that meets a
// fatal failure prints why, releases what it holds and everything it was
// given (connection, xBase file, table handle) and ends the program with
// status 1; the steps return no status.
#ifndef IMPORT_STEPS_H
#define IMPORT_STEPS_H

#include <mysql.h>

#include <cstddef>

#include "common/owners.h"
#include "common/sqlnames.h"
#include "xbase/xbase.h"

// --- Field selection (fields.cpp) ------------------------------------------

// Empties the name of every field that no item of list (comma-separated,
// ASCII case ignored) names. Does nothing when list is null.
void do_onlyfields(const char* list, xbase_table* table);

// Applies list, pairs old=new separated by commas, to the field names in
// order: the first field called old (exactly) is called new from then on.
// Splits list in place. Does nothing when list is null.
void do_renames(char* list, xbase_table* table);

// --- Server (server.cpp) ---------------------------------------------------

// Returns 1 when the selected database lists a table called name (compared
// byte for byte), else 0; also 0 when the list cannot be had.
int table_exists(MYSQL* conn, const char* name);

// Closes the xBase file and releases its handle.
void release_table(xbase_table* table);

// Ends a failed run with status 1: closes the connection (when not null),
// closes the xBase file and releases its handle. The caller has released
// everything else it holds.
[[noreturn]] void end_run(MYSQL* conn, xbase_table* table);

// --- Table creation (create.cpp) ---------------------------------------------

// Sends CREATE TABLE for the named fields of table; returns only when the
// server accepted it.
void do_create(MYSQL* conn, const char* name, xbase_table* table);

// --- Record transfer (inserts.cpp) -------------------------------------------

// Sends every live record of table into the table called name: one INSERT
// per record, or in quick mode one LOAD DATA for a temporary file of all of
// them. A record the server refuses is reported and skipped.
void do_inserts(MYSQL* conn, const char* name, xbase_table* table);

// Writes the values of one record of count slots from start on, as
// do_inserts does without a conversion file: the part of an INSERT between
// its parentheses, or in quick mode one line of the file without its line
// feed. Changes the values in the slots as do_inserts does. Returns the
// end; start needs room for every value escaped (two bytes per byte, two
// quotes and a comma per field). For the micro-benchmark of this per-record
// step.
char* write_record_values(MYSQL* conn, xbase_value* slots, std::size_t count,
                          char* start);

#endif  // IMPORT_STEPS_H
