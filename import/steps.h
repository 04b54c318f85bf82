// The importer's steps, called by the import of one file (run.h) at fixed
// points of the run:
//
//   plan_init, do_onlyfields,   the column plan: which fields go, under
//   do_renames, do_memo,        which names and types (plan.h); the memo
//   plan_finish                 file when a memo column goes
//   table_exists                without -c: the target table must be there
//   do_create                   with -c: CREATE TABLE from the plan
//   do_transfer                 send every live record (INSERT or LOAD DATA)
//
// Each step returns 0, or -1 after printing why; main owns the file, the
// connection and the plan; only main ends the program.
#ifndef IMPORT_STEPS_H
#define IMPORT_STEPS_H

#include <mysql.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "common/owners.h"
#include "common/sqlnames.h"
#include "import/encoding.h"
#include "import/plan.h"
#include "import/settings.h"
#include "import/sinks.h"
#include "xbase/xbase.h"

// --- Field selection (fields.cpp) ------------------------------------------

// Leaves out every column of plan that no item of list (comma-separated,
// ASCII case ignored) names, and warns about each item that names no
// field. Does nothing when list is null. Returns the number of warnings, or
// -1 after printing why (no memory).
int do_onlyfields(const char* list, int verbosity, column_plan* plan);

// Warns about a -p name that is no selected column (no key is then made)
// and about each -i item that is none (the server refuses the index).
// Returns the number of warnings.
int warn_unknown_key_names(const import_settings& settings,
                           const column_plan& plan);

// Applies list, pairs old=new separated by commas, to the column names in
// order: the first column called old (exactly) is called new from then on.
// Splits list in place. Does nothing when list is null. Returns the number
// of warnings (old names not found).
int do_renames(char* list, int verbosity, column_plan* plan);

// Gives every selected column whose name repeats an earlier one (compared
// without regard to ASCII case, as the server compares column names) the
// name with the next free suffix _1, _2, ... in file order, within 64
// bytes. Prints one warning line listing the renames, and at verbosity 1 a
// line per rename. Returns the number of warnings (0 or 1).
int do_unique_names(int verbosity, column_plan* plan);

// --- Memo file (memo_file.cpp) ----------------------------------------------

// Attaches the memo file beside the table at path (same name, extension
// .dbt or .fpt in any case) when a selected column is a memo field.
// Returns 0, or -1 after printing why (no such file, unreadable header).
int do_memo(const char* path, const column_plan& plan, xbase_table* table);

// --- Server (server.cpp) ---------------------------------------------------

// Returns 1 when the selected database, or for database.table that
// database, lists a table called name (compared byte for byte), else 0;
// also 0 when the list cannot be had.
int table_exists(MYSQL* conn, const char* name);

// Returns 1 when the storage engine of the table called name keeps
// transactions, else 0 (also when that cannot be found out). With
// savepoints given, *savepoints tells whether the engine also keeps
// savepoints (false when it keeps no transactions).
int table_is_transactional(MYSQL* conn, const char* name,
                           bool* savepoints = nullptr);

// The server's max_allowed_packet, or 0 when it cannot be had.
std::size_t server_packet_limit(MYSQL* conn);

// True when the last error on conn means the connection can carry no more
// statements (lost, killed, server shut down).
bool connection_lost(MYSQL* conn);

// True when the last error on conn is about the values or keys of the
// records of the statement (a value too long or of the wrong kind, a
// duplicate key, a foreign key, a check or a trigger that refuses the row):
// the records are refused one by one and the run goes on. Every other
// error is about the server, the account, the statement or the session
// (read-only, no privilege, killed, lock wait timeout, ...) and ends the run.
bool record_error(MYSQL* conn);

// The number of columns of the table called name, or -1 when the server
// cannot say (the error is on conn).
long table_column_count(MYSQL* conn, const char* name);

// "TABLE_SCHEMA = ... AND TABLE_NAME = ..." for the table called name
// (database.table or table), to ask information_schema about it.
std::string table_condition(MYSQL* conn, const char* name);

// Prints "Detailed report: " and the error text of conn, with every
// mention of the run's staging table shown under the name the user gave,
// so that messages are the same from run to run. staging and user are
// table names as -t gives them (database.table or table); with staging
// null the text is printed as it stands.
void print_server_report(MYSQL* conn, const char* staging, const char* user);

// The error text of conn as print_server_report shows it.
std::string server_error_text(MYSQL* conn, const char* staging,
                              const char* user);

// A name for a table of this run beside the table called name (in its
// database): "xbimport_<role>_<process id>_<table>", cut to 64 characters.
std::string temporary_table_name(const std::string& name, const char* role);

// Sends DROP TABLE for name. Returns 0, or -1 when the server refused it.
int drop_table_named(MYSQL* conn, const std::string& name);

// Puts the table temp in the place of name with one RENAME TABLE: an
// existing table called name becomes old. Returns 1 when a table was
// replaced (old now holds it), 0 when there was none, -1 when the server
// refused (nothing changed; the error is on conn).
int swap_in_table(MYSQL* conn, const std::string& name, const std::string& temp,
                  const std::string& old);

// --- Table creation (create.cpp) ---------------------------------------------

// Sends CREATE TABLE for the selected columns of plan, for the table
// create_name (the run's new table, swapped in under the -t name when it is
// complete). At verbosity 2 the statement is shown under the -t name.
// Returns 0 when the server accepted it, else -1 after printing why.
int do_create(MYSQL* conn, const import_settings& settings,
              const column_plan& plan, const char* create_name);

// The CREATE TABLE statement for the table name (null: the -t name),
// without a line end, into text. Returns 0, or -1 after printing why (no
// memory).
int create_statement(const import_settings& settings, const column_plan& plan,
                     std::string* text, const char* name = nullptr);

// --- Columns the server can hold (fit.cpp) -----------------------------------

// What the server's limits depend on; the defaults are those of a default
// server (InnoDB with 16 KB pages, utf8mb4), taken when it cannot be asked.
struct server_room {
  int charset_bytes = 4;          // the widest character of the table's
                                  // default character set
  std::string engine = "InnoDB";  // the default storage engine
  long page_row_limit = 8126;     // InnoDB: bytes of a row in its page
};

// Asks the server for the default engine, the character set of the
// database the table called table_name goes into and InnoDB's page size.
// What it cannot tell keeps its default.
void server_room_of(MYSQL* conn, const std::string& table_name,
                    server_room* room);

// With -c: refuses a table of more columns than the engine holds (printing
// the limit and -o), sizes memo text columns by the bytes of their longest
// text in the column's character set, and turns the widest character
// columns into TEXT or BLOB until a row fits the server's limits, with one
// warning line naming them. Returns the number of warnings, or -1 after
// printing why.
int do_fit_columns(const import_settings& settings, const xbase_table* table,
                   const import_encoding& encoding, const server_room& room,
                   column_plan* plan);

// --- Record transfer (transfer.cpp) ------------------------------------------

// Sends every live record of table into the table target through the
// run's one sink, chosen here by the settings: INSERT statements, or with
// -q one LOAD DATA for all of them; with --dry-run records are only
// counted, and with script set (--sql) the statements are written there
// (conn is then null). A record the server refuses is reported and
// counted. encoding (null: none) converts character values to UTF-8
// (--encoding). Returns 0, or -1 after printing why the run cannot go on;
// *counts says what was done either way.
int do_transfer(MYSQL* conn, FILE* script, const import_settings& settings,
                const column_plan& plan, const char* target, xbase_table* table,
                import_encoding* encoding, transfer_counts* counts);

#endif  // IMPORT_STEPS_H
