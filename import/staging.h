// The table a -c run replaces, and the run's new table beside it until the
// swap (xbimport_new_<process id>_<table>; the replaced one becomes
// xbimport_old_<process id>_<table> until it is dropped).
//
// Only a plain base table is replaced: a view would become a table, and the
// foreign keys of other tables would follow the old table to its new name.
// A staging table is marked with the host and process of its run in its
// comment, so that a later -c of the same table on the same host can tell
// the staging tables of runs that are gone from those of runs still alive.
// When the connection is lost at the swap, the existence check or the DROP,
// the run reconnects once and reports what is actually there.
#ifndef IMPORT_STAGING_H
#define IMPORT_STAGING_H

#include <mysql.h>

#include <string>

// Refuses, before anything is loaded, a -t name the server cannot hold
// (empty, more than 64 characters, or refused by the server's own check)
// and a table that is no plain base table or that foreign keys of other
// tables reference. Returns 0, or -1 after printing why and what to do.
int check_replaceable(MYSQL* conn, const std::string& name);

// Drops the staging tables of earlier -c runs of the table called name
// whose comment names this host and a process that is no longer alive,
// saying so for each. Returns the number dropped.
int remove_stale_staging(MYSQL* conn, const std::string& name);

// Marks the staging table temp with this host and process. Returns 0, or
// -1 (the table then stays unmarked and is never taken for a stale one).
int mark_staging(MYSQL* conn, const std::string& temp);

// Makes conn usable again after a lost connection: one new connection with
// the same settings and database. Returns 0, or -1 when that fails.
int reconnect_once(MYSQL* conn);

// Returns 1 when the table called name exists, 0 when it does not, and -1
// when that cannot be known (the connection is lost and cannot be had
// again).
int table_exists_surely(MYSQL* conn, const std::string& name);

// Puts temp in the place of name as swap_in_table does and tells the truth
// when the answer is lost: reconnects and looks. Returns 1 when name was
// replaced (old holds the replaced table), 0 when there was none to
// replace, -1 after printing what is on the server when the swap failed or
// cannot be known.
int swap_in_table_surely(MYSQL* conn, const std::string& name,
                         const std::string& temp, const std::string& old);

// Drops the table called name; when the answer is lost, reconnects and
// looks whether it is gone. Returns 0 when it is gone, -1 when it is not
// or that cannot be known.
int drop_table_surely(MYSQL* conn, const std::string& name);

// Ends a load that a signal stopped: the connection is cut, so that the
// server rolls back what was not committed; the new table temp (none when
// empty) is dropped on a new connection, and the program ends by the
// signal, after saying what is left.
[[noreturn]] void stop_by_signal(MYSQL* conn, const std::string& name,
                                 const std::string& temp, int signal_number);

#endif  // IMPORT_STAGING_H
