// Owners of what a run holds: the client library's process-wide state, a
// server connection, a result set and an open xBase table. main owns each
// through one of these, so that every return path releases it, in the
// reverse order of acquisition.
#ifndef COMMON_OWNERS_H
#define COMMON_OWNERS_H

#include <mysql.h>

#include <memory>

#include "xbase/xbase.h"

// Ends the client library's process-wide state when it goes, after every
// connection (declare it before them).
struct library_guard {
  library_guard() = default;
  ~library_guard() { mysql_library_end(); }
  library_guard(const library_guard&) = delete;
  library_guard& operator=(const library_guard&) = delete;
};

struct connection_close {
  void operator()(MYSQL* conn) const { mysql_close(conn); }
};
using connection_ptr = std::unique_ptr<MYSQL, connection_close>;

struct result_free {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using result_ptr = std::unique_ptr<MYSQL_RES, result_free>;

// Writes what waits in memory, closes the file and frees the handle.
struct table_close {
  void operator()(xbase_table* table) const { xbase_close(table); }
};
using table_ptr = std::unique_ptr<xbase_table, table_close>;

// Prints the client library's text for the last failed call on conn.
void print_detailed_report(MYSQL* conn);

// Takes the result of the statement just sent on conn, whole
// (mysql_store_result) or row by row as it is fetched (mysql_use_result).
// Returns it, or null after printing why: "Query returned no result set."
// for a statement without one, else "Error storing query result." and the
// client library's text.
MYSQL_RES* take_result(MYSQL* conn, bool stream);

#endif  // COMMON_OWNERS_H
