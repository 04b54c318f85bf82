// The importer's global settings: one variable per option, written only by
// read_options and only read afterwards. Text settings own a copy of their
// argument; a repeated option keeps its last argument, counters add up.
#ifndef IMPORT_SETTINGS_H
#define IMPORT_SETTINGS_H

#include <optional>
#include <string>

extern int verbosity;          // each -v adds 1: 1 summary, 2 progress too
extern int upper_values;       // -u: upper-case every value sent
extern int lower_values;       // -l: lower-case every value sent
extern int create_level;       // each -c adds 1: 1 drop, create and load;
                               // 2 or more drop and create only
extern int lower_field_names;  // -f: column names in lower case
extern int use_varchar;        // 1; -F sets 0 for fixed-length char columns
extern int allow_nulls;        // -n: nullable columns, empty numbers as NULL
extern int trim_values;        // -r: strip leading white space (not from N)
extern int quick_mode;         // -q: load through a file and LOAD DATA

extern std::optional<std::string> server_host;      // -h; none: library default
extern std::string database_name;                   // -d, "test" if not given
extern std::string table_name;                      // -t, "test" if not given
extern std::optional<std::string> renames_arg;      // -s old=new[,old=new]
extern std::optional<std::string> only_fields_arg;  // -o field[,field]
extern std::optional<std::string> index_fields_arg;  // -i field[,field]
extern std::optional<std::string> conversion_file;   // -e file

// -p: the first 11 characters of the primary key's column name; empty when
// -p was not given.
constexpr int PRIMARY_KEY_SIZE = 12;
extern char primary_key[PRIMARY_KEY_SIZE];

// read_options' result after --help or --version: the run ends with
// status 0.
constexpr int OPTIONS_DONE = 0;

// Prints the usage block (version line and usage lines) on standard output.
void print_usage();

// Sets every setting to its initial value, then reads the options of argv
// into them (GNU getopt: grouped letters, arguments attached or in the next
// word, options after the file path, "--" ends them; argv is permuted so
// that the other words come last). Returns the index of the first word that
// is not an option; OPTIONS_DONE after --help or --version has printed its
// text; -1 after printing the usage block and the reason.
int read_options(int argc, char** argv);

#endif  // IMPORT_SETTINGS_H
