/*
 * Builds the fixed text around the records of an INSERT or REPLACE statement and turns the
 * server's answer to such a statement into row counts. The mode decides both halves: it picks the
 * verb of the head, whether a tail is needed, and how the affected rows are read afterwards. Only
 * an upsert queries the server for its tail, since the columns to update depend on the table's
 * unique keys. The counts come from the state conn holds about its last statement, so they must be
 * taken before another one is sent.
 */
#include "import/statement.h"

#include <cstdint>
#include <cstdio>
#include <map>

#include "common/owners.h"
#include "common/sqlnames.h"
#include "common/visible.h"
#include "import/steps.h"

namespace {

// The rows of query, each as its texts. Returns 0, or -1.
int ask_rows(MYSQL* conn, const std::string& query,
             std::vector<std::vector<std::string>>* rows) {
  if (mysql_real_query(conn, query.data(), query.size()) != 0) return -1;
  result_ptr result(mysql_store_result(conn));
  if (!result) return -1;
  const unsigned int n = mysql_num_fields(result.get());
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    std::vector<std::string> texts;
    // A NULL becomes an empty text, so callers cannot tell the two apart.
    for (unsigned int i = 0; i < n; i++) texts.push_back(row[i] ? row[i] : "");
    rows->push_back(std::move(texts));
  }
  return 0;
}

}  // namespace

std::string statement_head(insert_mode mode, const char* target) {
  const char* verb = mode == MODE_IGNORE    ? "INSERT IGNORE INTO "
                     : mode == MODE_REPLACE ? "REPLACE INTO "
                                            : "INSERT INTO ";
  std::string head = verb;
  const std::size_t at = head.size();
  // The first call only measures the name as it will be written; the second writes it into the
  // room made here.
  head.resize(at + put_table_name(nullptr, target));
  put_table_name(head.data() + at, target);
  head += " VALUES ";
  return head;
}

std::string upsert_tail(const std::vector<std::string>& columns) {
  if (columns.empty()) return "";
  std::string tail = " ON DUPLICATE KEY UPDATE ";
  for (std::size_t i = 0; i < columns.size(); i++) {
    const std::string name = identifier_text(columns[i]);
    if (i > 0) tail += ',';
    tail += name + "=VALUES(" + name + ")";
  }
  return tail;
}

int read_table_keys(MYSQL* conn, const std::string& name, table_keys* keys) {
  *keys = table_keys{};
  const std::string where = table_condition(conn, name.c_str());
  std::vector<std::vector<std::string>> columns, unique;
  // The second query's order matters: INDEX_NAME <> 'PRIMARY' is 0 for the primary key, which puts
  // its rows first, and SEQ_IN_INDEX keeps each key's columns in key order.
  if (ask_rows(conn,
               "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE " +
                   where + " ORDER BY ORDINAL_POSITION",
               &columns) != 0 ||
      ask_rows(conn,
               "SELECT INDEX_NAME, COLUMN_NAME FROM "
               "information_schema.STATISTICS WHERE " +
                   where +
                   " AND NON_UNIQUE = 0 ORDER BY INDEX_NAME <> 'PRIMARY', "
                   "INDEX_NAME, SEQ_IN_INDEX",
               &unique) != 0) {
    fprintf(stderr, "Cannot read the keys of table %s\n",
            visible_text(name.c_str()).c_str());
    print_detailed_report(conn);
    return -1;
  }
  std::map<std::string, bool> in_key;
  for (const auto& row : unique) {
    in_key[row[1]] = true;
    // Only the first index listed gives the key, while in_key gathers the columns of every unique
    // index.
    if (row[0] == unique.front()[0]) keys->key.push_back(row[1]);
  }
  for (const auto& row : columns) {
    keys->columns.push_back(row[0]);
    if (!in_key.count(row[0])) keys->other.push_back(row[0]);
  }
  return 0;
}

int statement_tail_for(MYSQL* conn, const import_settings& settings,
                       const std::string& target, std::string* tail) {
  tail->clear();
  if (settings.mode != MODE_UPSERT) return 0;
  table_keys keys;
  if (read_table_keys(conn, target, &keys) != 0) return -1;
  if (keys.key.empty()) {
    // The message shows the table name from the settings, which may differ from target.
    fprintf(stderr,
            "Table %s has no primary or unique key: --upsert cannot tell "
            "which row a record updates\n",
            visible_text(settings.table_name.c_str()).c_str());
    return -1;
  }
  *tail = upsert_tail(keys.other.empty() ? keys.columns : keys.other);
  return 0;
}

std::uint64_t take_statement_counts(MYSQL* conn, insert_mode mode,
                                    std::uint64_t n, transfer_counts* counts) {
  const std::uint64_t affected = mysql_affected_rows(conn);
  std::uint64_t warnings = mysql_warning_count(conn);
  // A statement of several rows says how many met a row of their key.
  unsigned long long records = 0, duplicates = 0;
  const char* info = mysql_info(conn);
  // A blank in the format matches any run of blanks in the info text. Without that text, told is
  // false and the affected rows alone must do.
  const bool told = info && std::sscanf(info, "Records: %llu Duplicates: %llu",
                                        &records, &duplicates) == 2;
  std::uint64_t gained = affected;
  switch (mode) {
    case MODE_INSERT: break;
    case MODE_IGNORE: {
      // With 5 records and 3 affected, 2 were skipped, and up to 2 warnings are taken off as
      // theirs.
      const std::uint64_t skipped = n > affected ? n - affected : 0;
      counts->skipped += skipped;
      warnings = warnings > skipped ? warnings - skipped : 0;
      break;
    }
    case MODE_REPLACE: {
      // Every record is stored; a record that met rows deleted them first.
      const std::uint64_t replaced =
          told ? duplicates : (affected > n ? affected - n : 0);
      counts->replaced += replaced;
      gained = n > replaced ? n - replaced : 0;
      break;
    }
    case MODE_UPSERT: {
      // A new row counts 1 affected, a changed one 2, an unchanged one 0;
      // the info text's duplicates are the rows changed.
      std::uint64_t changed = told ? duplicates : (affected == 2 ? 1 : 0);
      // Keeps the unsigned subtraction below from wrapping. For 5 records with 6 affected and 2
      // duplicates, 2 rows are new, 2 changed and 1 unchanged.
      if (2 * changed > affected) changed = affected / 2;
      gained = affected - 2 * changed;
      counts->updated += changed;
      counts->unchanged += n > gained + changed ? n - gained - changed : 0;
      break;
    }
  }
  counts->warnings += warnings;
  return gained;
}
