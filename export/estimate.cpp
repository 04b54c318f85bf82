/*
 * Decides whether progress is shown and asks information_schema for a row total. Every failure
 * gives 0, so a missing estimate does not stop the export.
 */
#include "export/estimate.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/sqlnames.h"

namespace {

struct result_free {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

}  // namespace

bool progress_wanted(const export_settings& settings) {
  return settings.progress == PROGRESS_ON ||
         (settings.progress == PROGRESS_AUTO && isatty(STDERR_FILENO) == 1);
}

std::uint64_t estimate_rows(MYSQL* conn, const export_settings& settings) {
  if (!settings.table_name || !settings.query_text) return 0;
  const std::string& table = *settings.table_name;
  // database.table would need its own schema; not worth a guess.
  if (table.find('.') != std::string::npos) return 0;
  // The first call only measures, the second writes into the string of that size.
  std::string name(put_table_name(nullptr, table.c_str()), '\0');
  put_table_name(name.data(), table.c_str());
  // The estimate holds only for the unfiltered table: for my table the statement must be exactly
  // SELECT * FROM `my table`.
  if (*settings.query_text != "SELECT * FROM " + name) return 0;

  // Room for the worst case, each byte escaped to two, plus the terminator: 7 bytes for abc. The
  // resize then cuts to the length written.
  std::string escaped(table.size() * 2 + 1, '\0');
  escaped.resize(mysql_real_escape_string(conn, escaped.data(), table.data(),
                                          table.size()));
  const std::string query =
      "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
      "DATABASE() AND TABLE_NAME = '" +
      escaped + "'";
  if (mysql_real_query(conn, query.data(), query.size()) != 0) return 0;
  std::unique_ptr<MYSQL_RES, result_free> result(mysql_store_result(conn));
  if (!result) return 0;
  MYSQL_ROW row = mysql_fetch_row(result.get());
  // No row when the server lists no such table; a NULL figure for a view.
  if (!row || !row[0]) return 0;
  return std::strtoull(row[0], nullptr, 10);
}
