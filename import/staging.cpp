#include "import/staging.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cleanup.h"
#include "common/visible.h"
#include "import/steps.h"

namespace {

// Characters a table name may have (the server's NAME_CHAR_LEN).
constexpr std::size_t NAME_CHARACTERS = 64;

// Splits "database.table" at its one '.'; a name without one (or with
// more) is a table of the selected database.
void split_name(const std::string& name, std::string* database,
                std::string* table) {
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos &&
      name.find('.', dot + 1) == std::string::npos) {
    *database = name.substr(0, dot);
    *table = name.substr(dot + 1);
  } else {
    database->clear();
    *table = name;
  }
}

// The characters of name in the connection's character set: UTF-8 counts
// its lead bytes, latin1 every byte.
std::size_t characters(MYSQL* conn, const std::string& name) {
  const bool utf8 =
      std::strncmp(mysql_character_set_name(conn), "utf8", 4) == 0;
  std::size_t count = 0;
  for (char c : name) {
    if (!utf8 || (static_cast<unsigned char>(c) & 0xC0) != 0x80) count++;
  }
  return count;
}

// Appends text as a quoted string literal, escaped by the connection.
void append_literal(MYSQL* conn, std::string* out, const std::string& text) {
  std::string escaped(2 * text.size() + 1, '\0');
  escaped.resize(
      mysql_real_escape_string(conn, escaped.data(), text.data(), text.size()));
  *out += '\'';
  *out += escaped;
  *out += '\'';
}

// The condition on information_schema columns schema and table_column
// that selects the table called name.
std::string where_table(MYSQL* conn, const std::string& name,
                        const char* schema, const char* table_column) {
  std::string database, table;
  split_name(name, &database, &table);
  std::string where = std::string(schema) + " = ";
  if (database.empty()) {
    where += "DATABASE()";
  } else {
    append_literal(conn, &where, database);
  }
  where += std::string(" AND ") + table_column + " = ";
  append_literal(conn, &where, table);
  return where;
}

// Sends a statement built from a head and a table name.
int send_with_name(MYSQL* conn, const char* head, const std::string& name,
                   const std::string& tail = "") {
  std::string query = head;
  query.resize(query.size() + put_table_name(nullptr, name.c_str()));
  put_table_name(query.data() + std::strlen(head), name.c_str());
  query += tail;
  return mysql_real_query(conn, query.data(), query.size()) == 0 ? 0 : -1;
}

// The comment that marks a staging table of this process.
std::string run_mark(long pid) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return "xbimport run on " + std::string(host) + ", process " +
         std::to_string(pid);
}

// True when process pid may still be running (one of another user counts).
bool process_alive(long pid) {
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

int check_replaceable(MYSQL* conn, const std::string& name) {
  std::string database, table;
  split_name(name, &database, &table);
  const std::string shown = visible_text(name.c_str());
  if (table.empty()) {
    fprintf(stderr, "The table name of -t is empty: name the table to load\n");
    return -1;
  }
  if (characters(conn, table) > NAME_CHARACTERS ||
      characters(conn, database) > NAME_CHARACTERS) {
    fprintf(stderr,
            "Table name %s is longer than the %zu characters the server "
            "allows\n",
            shown.c_str(), NAME_CHARACTERS);
    return -1;
  }
  // The server's own rules for names (no trailing blank, say): a name it
  // cannot hold is refused as such; a name it can hold is found or not.
  if (send_with_name(conn, "SHOW COLUMNS FROM ", name) == 0) {
    result_ptr ignored(mysql_store_result(conn));
  } else {
    // Only the errors about the name itself: a table that is not there yet
    // or may not be read is no reason not to create it.
    const unsigned int code = mysql_errno(conn);
    if (code == ER_WRONG_TABLE_NAME || code == ER_WRONG_DB_NAME ||
        code == ER_TOO_LONG_IDENT) {
      fprintf(stderr, "Table name %s cannot be used\n", shown.c_str());
      print_detailed_report(conn);
      return -1;
    }
  }

  std::string query =
      "SELECT TABLE_TYPE FROM information_schema.TABLES WHERE " +
      where_table(conn, name, "TABLE_SCHEMA", "TABLE_NAME");
  if (mysql_real_query(conn, query.data(), query.size()) != 0) {
    fprintf(stderr, "Couldn't look at table %s\n", shown.c_str());
    print_detailed_report(conn);
    return -1;
  }
  {
    result_ptr result(mysql_store_result(conn));
    MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
    if (row && row[0] && std::strcmp(row[0], "BASE TABLE") != 0) {
      if (std::strcmp(row[0], "VIEW") == 0) {
        fprintf(stderr,
                "%s is a view: -c would put a table in its place. Load "
                "without -c into the table it shows, or name another table "
                "with -t\n",
                shown.c_str());
      } else {
        fprintf(stderr,
                "%s is no plain table (%s): -c cannot replace it. Load "
                "without -c, or name another table with -t\n",
                shown.c_str(), row[0]);
      }
      return -1;
    }
  }

  // Keys of other tables (a table's keys on itself go with it).
  query =
      "SELECT CONSTRAINT_SCHEMA, TABLE_NAME, CONSTRAINT_NAME FROM "
      "information_schema.REFERENTIAL_CONSTRAINTS WHERE " +
      where_table(conn, name, "UNIQUE_CONSTRAINT_SCHEMA",
                  "REFERENCED_TABLE_NAME") +
      " AND NOT (" +
      where_table(conn, name, "CONSTRAINT_SCHEMA", "TABLE_NAME") + ") LIMIT 1";
  if (mysql_real_query(conn, query.data(), query.size()) != 0) {
    fprintf(stderr, "Couldn't look at table %s\n", shown.c_str());
    print_detailed_report(conn);
    return -1;
  }
  result_ptr result(mysql_store_result(conn));
  MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
  if (row && row[0] && row[1] && row[2]) {
    fprintf(stderr,
            "Table %s is referenced by the foreign key %s of table %s.%s: "
            "-c would leave that key on the replaced table. Load without -c "
            "(empty the table first if it is to hold the file alone)\n",
            shown.c_str(), visible_text(row[2]).c_str(),
            visible_text(row[0]).c_str(), visible_text(row[1]).c_str());
    return -1;
  }
  return 0;
}

int remove_stale_staging(MYSQL* conn, const std::string& name) {
  std::string database, table;
  split_name(name, &database, &table);
  const std::string mark = run_mark(0);
  const std::string prefix = mark.substr(0, mark.size() - 1);  // "... process "
  std::string query =
      "SELECT TABLE_NAME, TABLE_COMMENT FROM information_schema.TABLES WHERE "
      "TABLE_SCHEMA = ";
  if (database.empty()) {
    query += "DATABASE()";
  } else {
    append_literal(conn, &query, database);
  }
  query += " AND TABLE_NAME LIKE 'xbimport\\_new\\_%' AND TABLE_COMMENT LIKE ";
  std::string pattern;
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  append_literal(conn, &query, pattern + "%");
  if (mysql_real_query(conn, query.data(), query.size()) != 0) return 0;
  result_ptr result(mysql_store_result(conn));
  if (!result) return 0;
  int dropped = 0;
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    if (!row[0] || !row[1]) continue;
    const std::string digits = std::string(row[1]).substr(prefix.size());
    if (digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > 9) {
      continue;
    }
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid <= 0 || pid == static_cast<long>(getpid()) || process_alive(pid)) {
      continue;
    }
    // The staging table of this table's name, as that run named it.
    std::string staging = "xbimport_new_" + std::to_string(pid) + "_" + table;
    if (staging.size() > NAME_CHARACTERS) {
      std::size_t end = NAME_CHARACTERS;
      while (end > 0 &&
             (static_cast<unsigned char>(staging[end]) & 0xC0) == 0x80) {
        end--;
      }
      staging.resize(end);
    }
    if (staging != row[0]) continue;
    const std::string full =
        database.empty() ? staging : database + "." + staging;
    if (drop_table_named(conn, full) == 0) {
      printf(
          "Dropped %s, the new table of an earlier run of process %ld that "
          "was stopped\n",
          visible_text(full.c_str()).c_str(), pid);
      dropped++;
    }
  }
  return dropped;
}

int mark_staging(MYSQL* conn, const std::string& temp) {
  std::string tail = " COMMENT = ";
  append_literal(conn, &tail, run_mark(static_cast<long>(getpid())));
  return send_with_name(conn, "ALTER TABLE ", temp, tail);
}

int reconnect_once(MYSQL* conn) {
  // The library makes the new connection from what it kept of the old one
  // (host, account, password, character set, database). It refuses the
  // first attempt inside a transaction, which the lost connection has
  // rolled back: a second attempt follows.
  my_bool on = 1, off = 0;
  mysql_optionsv(conn, MYSQL_OPT_RECONNECT, &on);
  const bool made =
      mariadb_reconnect(conn) == 0 || mariadb_reconnect(conn) == 0;
  mysql_optionsv(conn, MYSQL_OPT_RECONNECT, &off);
  return made ? 0 : -1;
}

int table_exists_surely(MYSQL* conn, const std::string& name) {
  if (table_exists(conn, name.c_str())) return 1;
  if (mysql_errno(conn) == 0 || !connection_lost(conn)) return 0;
  if (reconnect_once(conn) != 0) return -1;
  if (table_exists(conn, name.c_str())) return 1;
  return mysql_errno(conn) == 0 ? 0 : -1;
}

int swap_in_table_surely(MYSQL* conn, const std::string& name,
                         const std::string& temp, const std::string& old) {
  // The mark is taken off first: the table is the user's from now on.
  send_with_name(conn, "ALTER TABLE ", temp, " COMMENT = ''");
  const int swapped = swap_in_table(conn, name, temp, old);
  if (swapped >= 0) return swapped;
  const std::string shown = visible_text(name.c_str());
  const std::string shown_temp = visible_text(temp.c_str());
  if (!connection_lost(conn)) {
    fprintf(stderr, "Error replacing table %s!\n", shown.c_str());
    print_server_report(conn, temp.c_str(), name.c_str());
    if (drop_table_surely(conn, temp) != 0) {
      fprintf(stderr, "The incomplete new table %s is left on the server.\n",
              shown_temp.c_str());
    }
    return -1;
  }
  // The answer was lost, not necessarily the swap: look on a new
  // connection.
  const std::string lost = mysql_error(conn);
  const int temp_there =
      reconnect_once(conn) == 0 ? table_exists_surely(conn, temp) : -1;
  if (temp_there < 0) {
    fprintf(stderr,
            "Error replacing table %s!\nDetailed report: %s\n"
            "No new connection could be made to find out whether it was "
            "replaced. If %s exists, it was not, and %s is the new table: "
            "drop it. Else it was, and %s, if it exists, holds the old rows: "
            "drop it.\n",
            shown.c_str(), lost.c_str(), shown_temp.c_str(), shown_temp.c_str(),
            visible_text(old.c_str()).c_str());
    return -1;
  }
  if (temp_there == 1) {
    fprintf(stderr, "Error replacing table %s!\nDetailed report: %s\n",
            shown.c_str(), lost.c_str());
    if (drop_table_surely(conn, temp) != 0) {
      fprintf(stderr, "The incomplete new table %s is left on the server.\n",
              shown_temp.c_str());
    }
    fprintf(stderr, "Table %s was left as it was.\n", shown.c_str());
    return -1;
  }
  fprintf(stderr,
          "The connection was lost at the swap, which was made all the same: "
          "table %s holds the new rows.\n",
          shown.c_str());
  return table_exists_surely(conn, old) == 1 ? 1 : 0;
}

int drop_table_surely(MYSQL* conn, const std::string& name) {
  if (drop_table_named(conn, name) == 0) return 0;
  if (!connection_lost(conn)) return -1;
  if (reconnect_once(conn) != 0) return -1;
  const int there = table_exists_surely(conn, name);
  if (there == 0) return 0;
  if (there < 0) return -1;
  return drop_table_named(conn, name);
}

void stop_by_signal(MYSQL* conn, const std::string& name,
                    const std::string& temp, int signal_number) {
  fprintf(stderr, "Stopped by signal %d (%s)\n", signal_number,
          strsignal(signal_number));
  // A statement may still be on its way; a new connection is clean.
  mariadb_cancel(conn);
  if (!temp.empty()) {
    if (reconnect_once(conn) == 0 && drop_table_surely(conn, temp) == 0) {
      fprintf(stderr, "Table %s was left as it was.\n",
              visible_text(name.c_str()).c_str());
    } else {
      fprintf(stderr, "The incomplete new table %s is left on the server.\n",
              visible_text(temp.c_str()).c_str());
    }
  }
  fflush(stdout);
  cleanup_reraise(signal_number);
}
