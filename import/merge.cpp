/*
 * Carries an upsert through a work table in two paired steps: merge_begin makes the table and
 * fills a merge_state, and merge_finish uses that state to change the user's table and then drops
 * the work table. For a single file, merge_transfer runs both around do_transfer. For several
 * files, import_many calls merge_prepare, lets its child processes load into the work table, and
 * calls merge_finish once they have ended. In both cases the loads get settings switched to
 * MODE_INSERT, while merge_finish needs the original ones.
 */
#include "import/merge.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/owners.h"
#include "common/sqlnames.h"
#include "common/visible.h"
#include "import/staging.h"
#include "import/steps.h"

namespace {

// Fetches no result set, so it suits only statements that return no rows.
int send(MYSQL* conn, const std::string& statement) {
  return mysql_real_query(conn, statement.data(), statement.size()) == 0 ? 0
                                                                         : -1;
}

// The records of the statement just done, from its info text ("Records:
// N ..."); one when it has none (one row or none).
std::uint64_t statement_records(MYSQL* conn) {
  const char* info = mysql_info(conn);
  unsigned long long records = 0;
  if (!info || std::sscanf(info, "Records: %llu", &records) != 1) return 1;
  return records;
}

}  // namespace

// False once the mode is MODE_INSERT, so loads that fill a work table do not ask for another.
bool merge_wanted(const import_settings& settings) {
  return settings.mode == MODE_UPSERT &&
         (settings.delete_missing || settings.quick_mode);
}

int merge_begin(MYSQL* conn, const import_settings& settings,
                merge_state* merge) {
  merge->table = settings.table_name;
  // A missing table shows up as success with no columns, hence the separate test below.
  if (read_table_keys(conn, merge->table, &merge->keys) != 0) return -1;
  if (merge->keys.columns.empty()) {
    printf("Table does not exist!\n");
    return -1;
  }
  if (merge->keys.key.empty()) {
    fprintf(stderr,
            "Table %s has no primary or unique key: --upsert cannot tell "
            "which row a record updates\n",
            visible_text(merge->table.c_str()).c_str());
    return -1;
  }
  remove_stale_staging(conn, merge->table);
  merge->work = temporary_table_name(merge->table, "new");
  // The table's columns without its keys, engine or partitions: a
  // sharded table's copy would write to the shards. The key columns get
  // an index of their own, for the deletion's lookups.
  std::string index;
  for (const std::string& column : merge->keys.key) {
    index += (index.empty() ? "" : ",") + identifier_text(column);
  }
  // WHERE 0 copies the column definitions and no rows. The added index is not unique, so records
  // that share a key all fit here and meet only in the merge.
  if (send(conn, "CREATE TABLE " + table_name_text(merge->work) +
                     " ENGINE=InnoDB SELECT * FROM " +
                     table_name_text(merge->table) + " WHERE 0") != 0 ||
      send(conn, "ALTER TABLE " + table_name_text(merge->work) +
                     " ADD INDEX (" + index + ")") != 0) {
    fprintf(stderr, "Error creating the work table of table %s!\n",
            visible_text(merge->table.c_str()).c_str());
    // Reported before the drop, whose own statement would replace the error the connection holds.
    print_detailed_report(conn);
    drop_table_surely(conn, merge->work);
    return -1;
  }
  mark_staging(conn, merge->work);
  if (settings.verbosity >= 2) {
    printf("Loading the records into %s, to be merged into %s\n",
           merge->work.c_str(), merge->table.c_str());
  }
  return 0;
}

// On failure *conn may be unset or open: the caller starts it as null and takes it over before
// looking at the result.
int merge_prepare(const import_settings& settings, const file_job& first,
                  MYSQL** conn, merge_state* merge) {
  import_settings s = settings;
  s.table_name = first.table;
  const bool utf8 = settings.encoding.has_value();
  if (command_line_text(s.table_name, "-t", utf8, &s.table_name) != 0) {
    return -1;
  }
  *conn = connect_for_import(s, utf8);
  if (!*conn) return -1;
  return merge_begin(*conn, s, merge);
}

int merge_finish(MYSQL* conn, const import_settings& settings,
                 merge_state* merge, bool ok, transfer_counts* counts) {
  int status = ok ? 0 : -1;
  if (ok) {
    if (settings.verbosity >= 2) {
      printf("Merging the records into %s\n", merge->table.c_str());
    }
    const std::string table = table_name_text(merge->table);
    const std::string work = table_name_text(merge->work);
    // A table made only of key columns has no others to update; all its columns are listed then,
    // so the list is not empty.
    const std::vector<std::string>& update =
        merge->keys.other.empty() ? merge->keys.columns : merge->keys.other;
    // With autocommit off, the insert and the deletion take effect together at the commit. SELECT
    // * fits because the work table was made with the same columns in the same order.
    bool done = mysql_autocommit(conn, 0) == 0 &&
                send(conn, "INSERT INTO " + table + " SELECT * FROM " + work +
                               upsert_tail(update)) == 0;
    if (done) {
      // The counts are read here because the next statement replaces the connection's info text.
      counts->committed = take_statement_counts(
          conn, MODE_UPSERT, statement_records(conn), counts);
    }
    if (done && settings.delete_missing) {
      // A key of id and region gives work.id = table.id AND work.region = table.region. If the
      // work table is empty, nothing matches and every row is deleted.
      std::string match;
      for (const std::string& column : merge->keys.key) {
        const std::string name = identifier_text(column);
        match += (match.empty() ? "" : " AND ") + work + "." + name + " = " +
                 table + "." + name;
      }
      done = send(conn, "DELETE FROM " + table +
                            " WHERE NOT EXISTS (SELECT 1 FROM " + work +
                            " WHERE " + match + ")") == 0;
      if (done) counts->removed = mysql_affected_rows(conn);
    }
    if (done) done = mysql_commit(conn) == 0;
    if (!done) {
      fprintf(stderr, "Error merging the records into table %s!\n",
              visible_text(merge->table.c_str()).c_str());
      print_server_report(conn, merge->work.c_str(), merge->table.c_str());
      mysql_rollback(conn);
      fprintf(stderr, "Table %s was left as it was.\n",
              visible_text(merge->table.c_str()).c_str());
      // The rollback undid these rows, so they must not be reported; warnings keep their count.
      counts->committed = counts->updated = counts->unchanged =
          counts->removed = 0;
      status = -1;
    }
    mysql_autocommit(conn, 1);
  }
  // Reached after a failed load too. A failed drop leaves the status alone, since the merge is
  // already settled.
  if (drop_table_surely(conn, merge->work) != 0) {
    fprintf(stderr, "The work table %s is left on the server.\n",
            merge->work.c_str());
  }
  return status;
}

void print_merge_line(const import_settings& settings, const merge_state& merge,
                      const transfer_counts& counts) {
  printf("Table %s: Loaded: %llu  Updated: %llu  Unchanged: %llu",
         visible_text(merge.table.c_str()).c_str(),
         static_cast<unsigned long long>(counts.committed),
         static_cast<unsigned long long>(counts.updated),
         static_cast<unsigned long long>(counts.unchanged));
  if (settings.delete_missing) {
    printf("  Removed: %llu", static_cast<unsigned long long>(counts.removed));
  }
  printf("  Warnings: %llu\n",
         static_cast<unsigned long long>(counts.warnings));
}

int merge_transfer(MYSQL* conn, const import_settings& settings,
                   column_plan& plan, const std::string& target,
                   xbase_table* table, import_encoding* encoding,
                   transfer_counts* counts) {
  // Any other target is loaded directly, even when a merge is wanted.
  const bool through_work =
      merge_wanted(settings) && target == settings.table_name;
  if (!through_work) {
    // An upsert of the normal transfer says it in every statement.
    if (settings.mode == MODE_UPSERT && !settings.quick_mode &&
        statement_tail_for(conn, settings, target, &plan.upsert_tail) != 0) {
      return -1;
    }
    return do_transfer(conn, nullptr, settings, plan, target.c_str(), table,
                       encoding, counts);
  }
  merge_state merge;
  if (merge_begin(conn, settings, &merge) != 0) return -1;
  import_settings plain = settings;
  plain.mode = MODE_INSERT;
  plain.delete_missing = 0;
  const int loaded = do_transfer(conn, nullptr, plain, plan, merge.work.c_str(),
                                 table, encoding, counts);
  transfer_counts merged{};
  // Called even if the load failed, because this is what drops the work table.
  const int finished =
      merge_finish(conn, settings, &merge, loaded == 0, &merged);
  // do_transfer counted rows put into the work table; these replace them with what reached the
  // user's table. If 100 records hold 30 new, 60 changed and 10 identical rows, committed goes
  // from 100 to 30. Warnings of both steps add up.
  counts->committed = merged.committed;
  counts->updated = merged.updated;
  counts->unchanged = merged.unchanged;
  counts->removed = merged.removed;
  counts->warnings += merged.warnings;
  return loaded == 0 && finished == 0 ? 0 : -1;
}
