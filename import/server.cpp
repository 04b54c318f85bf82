// The importer's use of the server beyond single statements: what it asks
// about tables, the replacement of a table by a complete new one, and which
// errors end a run.
#include <errmsg.h>
#include <mysqld_error.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/sqlnames.h"
#include "import/steps.h"

namespace {

// Splits "database.table" at its one '.'; a name without one (or with
// more) is a table of the selected database.
void split_name(const char* name, std::string* database, std::string* table) {
  const char* dot = std::strchr(name, '.');
  if (dot && !std::strchr(dot + 1, '.')) {
    database->assign(name, static_cast<std::size_t>(dot - name));
    table->assign(dot + 1);
  } else {
    database->clear();
    table->assign(name);
  }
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

// The first column of the first row of query, or nothing.
bool ask_one(MYSQL* conn, const std::string& query, std::string* answer) {
  if (mysql_real_query(conn, query.data(), query.size()) != 0) return false;
  result_ptr result(mysql_store_result(conn));
  if (!result) return false;
  MYSQL_ROW row = mysql_fetch_row(result.get());
  if (!row || !row[0]) return false;
  *answer = row[0];
  return true;
}

// Sends a statement built from a head and a table name.
int send_with_name(MYSQL* conn, const char* head, const std::string& name,
                   const char* tail = "") {
  std::string query = head;
  query.resize(query.size() + put_table_name(nullptr, name.c_str()));
  put_table_name(query.data() + std::strlen(head), name.c_str());
  query += tail;
  return mysql_real_query(conn, query.data(), query.size()) == 0 ? 0 : -1;
}

}  // namespace

int table_exists(MYSQL* conn, const char* name) {
  std::string database, table;
  split_name(name, &database, &table);
  if (database.empty()) {
    result_ptr tables(mysql_list_tables(conn, nullptr));
    if (!tables) return 0;
    while (MYSQL_ROW row = mysql_fetch_row(tables.get())) {
      if (row[0] && table == row[0]) return 1;
    }
    return 0;
  }
  // A qualified name is looked up in its own database.
  std::string query = "SHOW TABLES FROM ";
  query.resize(query.size() + put_identifier(nullptr, database.c_str()));
  put_identifier(query.data() + 17, database.c_str());
  if (mysql_real_query(conn, query.data(), query.size()) != 0) return 0;
  result_ptr tables(mysql_store_result(conn));
  if (!tables) return 0;
  while (MYSQL_ROW row = mysql_fetch_row(tables.get())) {
    if (row[0] && table == row[0]) return 1;
  }
  return 0;
}

int table_is_transactional(MYSQL* conn, const char* name, bool* savepoints) {
  if (savepoints) *savepoints = false;
  std::string database, table;
  split_name(name, &database, &table);
  // The engine's own answers; a partitioned table shows the engine of its
  // partitions (SPIDER for a sharded one, which keeps transactions but no
  // savepoints).
  std::string query =
      "SELECT e.TRANSACTIONS, e.SAVEPOINTS FROM information_schema.TABLES t "
      "JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE WHERE "
      "t.TABLE_SCHEMA = ";
  if (database.empty()) {
    query += "DATABASE()";
  } else {
    append_literal(conn, &query, database);
  }
  query += " AND t.TABLE_NAME = ";
  append_literal(conn, &query, table);
  if (mysql_real_query(conn, query.data(), query.size()) != 0) return 0;
  result_ptr result(mysql_store_result(conn));
  if (!result) return 0;
  MYSQL_ROW row = mysql_fetch_row(result.get());
  if (!row || !row[0] || std::strcmp(row[0], "YES") != 0) return 0;
  if (savepoints) *savepoints = row[1] && std::strcmp(row[1], "YES") == 0;
  return 1;
}

std::size_t server_packet_limit(MYSQL* conn) {
  std::string answer;
  if (!ask_one(conn, "SELECT @@max_allowed_packet", &answer)) return 0;
  return static_cast<std::size_t>(std::strtoull(answer.c_str(), nullptr, 10));
}

bool connection_lost(MYSQL* conn) {
  const unsigned int code = mysql_errno(conn);
  // Every error of the client library itself (2000-2999) means the
  // connection can carry no more statements; so do a server going down
  // and a killed connection.
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) ||
         (code >= CER_MIN_ERROR && code <= CER_MAX_ERROR) ||
         code == ER_SERVER_SHUTDOWN || code == ER_CONNECTION_KILLED;
}

bool record_error(MYSQL* conn) {
  switch (mysql_errno(conn)) {
    case ER_DUP_KEY:
    case ER_DUP_ENTRY:
    case ER_DUP_ENTRY_WITH_KEY_NAME:
    case ER_DUP_UNIQUE:
    case ER_FOREIGN_DUPLICATE_KEY_WITH_CHILD_INFO:
    case ER_FOREIGN_DUPLICATE_KEY_WITHOUT_CHILD_INFO:
    case ER_NO_REFERENCED_ROW:
    case ER_NO_REFERENCED_ROW_2:
    case ER_ROW_IS_REFERENCED:
    case ER_ROW_IS_REFERENCED_2:
    case ER_BAD_NULL_ERROR:
    case ER_NO_DEFAULT_FOR_FIELD:
    case ER_WARN_NULL_TO_NOTNULL:
    case ER_WARN_DATA_OUT_OF_RANGE:
    case WARN_DATA_TRUNCATED:
    case ER_DATA_TOO_LONG:
    case ER_TOO_BIG_ROWSIZE:  // short texts that stay in an InnoDB page
    case ER_DATA_OUT_OF_RANGE:
    case ER_TRUNCATED_WRONG_VALUE:
    case ER_TRUNCATED_WRONG_VALUE_FOR_FIELD:
    case ER_WARN_INVALID_TIMESTAMP:
    case ER_INVALID_CHARACTER_STRING:
    case ER_CANNOT_CONVERT_CHARACTER:
    case ER_ILLEGAL_VALUE_FOR_TYPE:
    case ER_WRONG_VALUE_FOR_TYPE:
    case ER_WRONG_VALUE:
    case ER_DIVISION_BY_ZERO:
    case ER_DATETIME_FUNCTION_OVERFLOW:
    case ER_CANT_CREATE_GEOMETRY_OBJECT:
    case ER_GIS_INVALID_DATA:
    case ER_CONSTRAINT_FAILED:
    case ER_SIGNAL_EXCEPTION: return true;
    default: return false;
  }
}

long table_column_count(MYSQL* conn, const char* name) {
  std::string query = "SELECT * FROM ";
  const std::size_t at = query.size();
  query.resize(at + put_table_name(nullptr, name));
  put_table_name(query.data() + at, name);
  query += " LIMIT 0";
  if (mysql_real_query(conn, query.data(), query.size()) != 0) return -1;
  MYSQL_RES* result = mysql_store_result(conn);
  const long columns = static_cast<long>(mysql_field_count(conn));
  if (result) mysql_free_result(result);
  return columns;
}

std::string server_error_text(MYSQL* conn, const char* staging,
                              const char* user) {
  std::string text = mysql_error(conn);
  if (!staging || !user) return text;
  std::string database, from, to;
  split_name(staging, &database, &from);
  split_name(user, &database, &to);
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void print_server_report(MYSQL* conn, const char* staging, const char* user) {
  fprintf(stderr, "Detailed report: %s\n",
          server_error_text(conn, staging, user).c_str());
}

std::string temporary_table_name(const std::string& name, const char* role) {
  std::string database, table;
  split_name(name.c_str(), &database, &table);
  std::string temp = "xbimport_" + std::string(role) + "_" +
                     std::to_string(static_cast<long>(getpid())) + "_" + table;
  // Table names hold 64 characters; a cut never splits a UTF-8 sequence.
  if (temp.size() > 64) {
    std::size_t end = 64;
    while (end > 0 && (static_cast<unsigned char>(temp[end]) & 0xC0) == 0x80) {
      end--;
    }
    temp.resize(end);
  }
  return database.empty() ? temp : database + "." + temp;
}

int drop_table_named(MYSQL* conn, const std::string& name) {
  return send_with_name(conn, "DROP TABLE ", name);
}

int swap_in_table(MYSQL* conn, const std::string& name, const std::string& temp,
                  const std::string& old) {
  // Two loaders may replace the same table at once: each swap is one
  // statement, so the table is always there and always whole, and the
  // last swap wins. When the table appears or goes between the look and
  // the swap, the other form is tried.
  for (int attempt = 0; attempt < 3; attempt++) {
    std::string query = "RENAME TABLE ";
    auto add = [&query](const std::string& n) {
      const std::size_t at = query.size();
      query.resize(at + put_table_name(nullptr, n.c_str()));
      put_table_name(query.data() + at, n.c_str());
    };
    const bool exists = table_exists(conn, name.c_str()) != 0;
    if (exists) {
      add(name);
      query += " TO ";
      add(old);
      query += ", ";
    }
    add(temp);
    query += " TO ";
    add(name);
    if (mysql_real_query(conn, query.data(), query.size()) == 0) {
      return exists ? 1 : 0;
    }
    if (connection_lost(conn)) return -1;
    const unsigned int code = mysql_errno(conn);
    if (code != ER_TABLE_EXISTS_ERROR && code != ER_NO_SUCH_TABLE) return -1;
  }
  return -1;
}

std::string table_condition(MYSQL* conn, const char* name) {
  std::string database, table;
  split_name(name, &database, &table);
  std::string text = "TABLE_SCHEMA = ";
  if (database.empty()) {
    text += "DATABASE()";
  } else {
    append_literal(conn, &text, database);
  }
  text += " AND TABLE_NAME = ";
  append_literal(conn, &text, table);
  return text;
}
