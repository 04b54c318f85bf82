// Several tables in one run: every table of a -t list, or every base table
// of the database (--all-tables), each into a file of its own named after
// the table (TABLE.dbf, with its memo file and .cpg beside it) in the
// directory given as the path.
//
// Each file is written as a single export writes its file (export/run.h):
// under a temporary name, put in place only when complete. --use-threads=N
// writes up to N tables at once, each worker on a connection of its own;
// the connections are all made first, one after another, by the calling
// thread, since the connection settings (common/connect.h) are written by
// connecting; when the server refuses one after the first, the connections
// made write every table (with a warning). While several workers run, each
// table's lines are held and printed whole when it ends (export/messages.h) and
// no progress line is drawn.
//
// A table that fails does not stop the others unless --stop-on-error is
// given, which lets no further table begin. With more than one table the
// run ends with one line per table (name, records, seconds, ok, failed or
// skipped) and the totals; the status is 1 when any table did not end ok.
#ifndef EXPORT_TABLES_H
#define EXPORT_TABLES_H

#include <string>

#include "export/settings.h"

// Whether name may be the name of a file in the directory: not empty, no
// '/', no leading '.' (a hidden file, or "." and ".."), no NUL.
bool table_file_name_ok(const std::string& name);

// Exports the tables settings ask for (several_tables) from database (the
// -d text for the connection) into the directory dir. Returns the exit
// status: 0 when every table was written, else 1 after printing why.
int export_tables(const export_settings& settings, const std::string& database,
                  const char* dir);

#endif  // EXPORT_TABLES_H
