// Settings of xbexport, taken from the command line. read_options writes
// them; everything else only reads them.
//
//   xbexport [-h host] [-u | -l] [-v[v]] [-q query] -d dbase -t table dbf-file
//
// -c and -p word are accepted and change nothing; the long options of
// common/connect.h (--user, --password, ..., --help, --version) are read too.
#ifndef EXPORT_SETTINGS_H
#define EXPORT_SETTINGS_H

#include <optional>
#include <string>

extern int verbosity;     // -v adds 1; progress lines need 2
extern int upper_values;  // -u: every value upper-cased
extern int lower_values;  // -l: every value lower-cased
extern std::optional<std::string> server_host;    // -h; none: library default
extern std::optional<std::string> database_name;  // -d; required
extern std::optional<std::string> table_name;     // -t; required without -q
// -q; without it "SELECT * FROM " and the -t name. Sent as it is.
extern std::optional<std::string> query_text;

// read_options results other than the index of the output path.
constexpr int OPTIONS_FAILED = -1;  // usage and reason printed: status 1
constexpr int OPTIONS_DONE = -2;    // --help or --version answered: status 0

// Resets every setting, then reads argv (getopt_long may reorder it) and
// checks that one output path, a database and a table or query were given.
// Returns the index of the output path in argv, OPTIONS_FAILED after
// printing the usage block and what is wrong, or OPTIONS_DONE after
// printing the help or version text.
int read_options(int argc, char** argv);

#endif  // EXPORT_SETTINGS_H
