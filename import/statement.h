// The shape of the INSERT statements of the normal transfer and of --sql,
// built once per run: the head before the first record's values, and the
// tail behind the last.
//
//   default     INSERT INTO t VALUES (...),(...)
//   --ignore    INSERT IGNORE INTO t VALUES ...
//   --replace   REPLACE INTO t VALUES ...
//   --upsert    INSERT INTO t VALUES ... ON DUPLICATE KEY UPDATE
//               `a`=VALUES(`a`),`b`=VALUES(`b`)
//
// Values go by position, as the default statement sends them.
#ifndef IMPORT_STATEMENT_H
#define IMPORT_STATEMENT_H

#include <mysql.h>

#include <string>
#include <vector>

#include "import/settings.h"
#include "import/sinks.h"

// "INSERT INTO t VALUES " and its kin for mode, with target's name put in.
std::string statement_head(insert_mode mode, const char* target);

// " ON DUPLICATE KEY UPDATE `a`=VALUES(`a`),..." for the columns given;
// empty for none.
std::string upsert_tail(const std::vector<std::string>& columns);

// The keys of a table: the columns of its primary key, or else of its
// first unique key; and the columns of no unique key, which an upsert
// updates.
struct table_keys {
  std::vector<std::string> columns;  // every column, in table order
  std::vector<std::string> key;      // empty: the table has no unique key
  std::vector<std::string> other;    // columns of no unique key
};

// Reads the keys of the table called name (database.table or table).
// Returns 0, or -1 after printing why.
int read_table_keys(MYSQL* conn, const std::string& name, table_keys* keys);

// The tail of the run's statements into target: for --upsert, the update
// of every column of no unique key (each column when all are key columns:
// a duplicate then changes nothing). Returns 0, or -1 after printing why
// (for a table without primary or unique key: "Table %s has no primary or
// unique key: --upsert cannot tell which row a record updates").
int statement_tail_for(MYSQL* conn, const import_settings& settings,
                       const std::string& target, std::string* tail);

// What the server did with the statement of n records just done on conn,
// by the mode, from its affected rows and its info text: returns the rows
// the table gained, adds the rows replaced, updated, found unchanged and
// skipped to counts, and its warnings (but those of the duplicates that
// --ignore skips, which are the mode's answer, not a problem).
std::uint64_t take_statement_counts(MYSQL* conn, insert_mode mode,
                                    std::uint64_t n, transfer_counts* counts);

#endif  // IMPORT_STATEMENT_H
