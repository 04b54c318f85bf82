// Settings of xbexport, taken from the command line. read_options fills
// them; the steps receive them by const reference and only read them.
//
//   xbexport [-h host] [-u | -l] [-v[v]] [-q query] -d dbase -t table dbf-file
//   xbexport [options] -d dbase -t table,table,... directory
//   xbexport [options] -d dbase --all-tables directory
//
// -c and -p word are accepted and change nothing; the long options of
// common/connect.h (--user, --password, ..., --help, --version) are read too,
// and the exporter's own: --strict, --memo, --report, --progress,
// --no-progress, --encoding=NAME, --encoding-errors=stop|replace,
// --all-tables, --use-threads=N, --stop-on-error.
#ifndef EXPORT_SETTINGS_H
#define EXPORT_SETTINGS_H

#include <optional>
#include <string>
#include <vector>

#include "common/connect.h"
#include "common/options.h"
#include "common/progress.h"

struct export_settings {
  int verbosity = 0;          // -v adds 1: 1 closing report, 2 progress lines
  bool upper_values = false;  // -u: every value upper-cased
  bool lower_values = false;  // -l: every value lower-cased
  std::optional<std::string> server_host;    // -h; none: library default
  std::optional<std::string> database_name;  // -d; required
  std::optional<std::string> table_name;     // -t; required without -q
  // -q; without it "SELECT * FROM " and the -t name. Sent as it is.
  std::optional<std::string> query_text;
  bool strict = false;  // --strict: a value cut or changed gives status 1
  bool memo = false;    // --memo: long text as M fields in a .dbt beside
  bool report = false;  // --report: the closing report line without -v
  progress_mode progress = PROGRESS_AUTO;  // --progress, --no-progress
  // --encoding: the code page of the file's text, any name iconv knows;
  // none: latin1, without a mark in the file.
  std::optional<std::string> encoding;
  // --encoding-errors=replace: a character the code page cannot hold is
  // written as '?' and counted; stop (the default) ends the run.
  bool encoding_replace = false;
  // Several tables, each into a file of its own in the directory given as
  // the path: the names of a -t that lists more than one (split at ','),
  // in the order given; empty for one table or a query.
  std::vector<std::string> tables;
  bool all_tables = false;     // --all-tables: every base table of -d
  long threads = 1;            // --use-threads: tables written at once
  bool stop_on_error = false;  // --stop-on-error: no table after a failure
  // --user, --password, ..., --ssl-verify-server-cert; copies share the
  // password and the option file.
  connect_settings connection;
};

// The most tables --use-threads writes at once.
constexpr long EXPORT_MAX_THREADS = 16;

// Whether settings ask for several tables, each into a file of its own.
inline bool several_tables(const export_settings& settings) {
  return settings.all_tables || !settings.tables.empty();
}

// Resets *settings, then reads argv (getopt_long may reorder it) and checks
// that one output path, a database and a table or query were given.
// Returns the index of the output path in argv, OPTIONS_FAILED after
// printing the usage block and what is wrong, or OPTIONS_DONE after
// printing the help or version text.
int read_options(int argc, char** argv, export_settings* settings);

#endif  // EXPORT_SETTINGS_H
