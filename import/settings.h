// The importer's settings: one member per option, written only by
// read_options and passed by const reference to the steps. Text settings
// own a copy of their argument; a repeated option keeps its last argument,
// counters add up.
#ifndef IMPORT_SETTINGS_H
#define IMPORT_SETTINGS_H

#include <optional>
#include <string>
#include <vector>

#include "common/connect.h"
#include "common/options.h"
#include "common/progress.h"

// -p keeps the first 64 characters of the key's name: no column name is
// longer (a twin's name with its suffix may pass 11).
constexpr int PRIMARY_KEY_SIZE = 65;

// Records per INSERT statement of the normal transfer, unless --batch.
constexpr long DEFAULT_BATCH = 5000;
constexpr long MAX_BATCH = 1000000;

// How records meet rows of the table that hold their key: an error that
// refuses the record (the default), or as --ignore, --replace and
// --upsert say.
enum insert_mode { MODE_INSERT, MODE_IGNORE, MODE_REPLACE, MODE_UPSERT };

// --use-threads: the most files loaded at once.
constexpr long MAX_THREADS = 64;

struct import_settings {
  int verbosity = 0;          // each -v adds 1: 1 summary, 2 progress too
  bool upper_values = false;  // -u: upper-case every value sent
  bool lower_values = false;  // -l: lower-case every value sent
  int create_level = 0;       // each -c adds 1: 1 drop, create and load;
                              // 2 or more drop and create only
  int lower_field_names = 0;  // -f: column names in lower case
  int use_varchar = 1;        // 1; -F sets 0 for fixed-length char columns
  int allow_nulls = 0;        // -n: nullable columns, empty numbers as NULL
  int trim_values = 0;        // -r: strip leading white space (not from N)
  int quick_mode = 0;         // -q: load through a file and LOAD DATA
  int typed = 0;              // --typed: D, L and N/F with decimals as
                              // DATE, BOOLEAN and DECIMAL columns

  std::optional<std::string> server_host;       // -h; none: library default
  std::string database_name = "test";           // -d
  bool database_given = false;                  // -d was given
  std::string table_name = "test";              // -t
  bool table_given = false;                     // -t was given
  std::optional<std::string> renames_arg;       // -s old=new[,old=new]
  std::optional<std::string> only_fields_arg;   // -o field[,field]
  std::optional<std::string> index_fields_arg;  // -i field[,field]
  std::optional<std::string> conversion_file;   // -e file
  std::string primary_key;  // -p, at most 64 characters; empty: none

  long batch = DEFAULT_BATCH;   // --batch: records per INSERT statement
  long max_statement_size = 0;  // --max-statement-size; 0: the server's
  int local_infile = 0;         // --local: LOAD DATA LOCAL with -q
  progress_mode progress = PROGRESS_AUTO;  // --progress, --no-progress
  bool report = false;  // --report: the line of counts at every verbosity
  bool strict = false;  // --strict: status 1 for refused records and warnings
  int all_records = 0;  // --all-records: records behind the counted ones
  std::optional<std::string> rejects_file;  // --rejects=FILE
  std::optional<std::string> sql_file;      // --sql=FILE, "-": stdout
  int dry_run = 0;  // --dry-run: check and show, no server
  // --encoding=NAME|auto: the file's code page, text converted to UTF-8.
  std::optional<std::string> encoding;
  // --encoding-errors=replace: U+FFFD, counted
  bool encoding_replace = false;
  int keys = 0;  // --keys: keys from the index files, with -c
  std::vector<std::string> index_files;  // --index=FILE, each one
  insert_mode mode = MODE_INSERT;        // --ignore, --replace, --upsert
  int delete_missing = 0;      // --delete-missing: rows not in the files go
  long use_threads = 1;        // --use-threads=N: files loaded at once
  bool stop_on_error = false;  // --stop-on-error: a failed file ends the run
  // --user, --password, ..., --ssl-verify-server-cert; copies share the
  // password and the option file.
  connect_settings connection;
};

// Prints the usage block (version line and usage lines) on standard output.
void print_usage();

// Resets settings, then reads the options of argv into them (GNU getopt:
// grouped letters, arguments attached or in the next word, options after
// the file path, "--" ends them; argv is permuted so that the other words
// come last). Returns the index of the first word that is not an option;
// OPTIONS_DONE after --help or --version has printed its text;
// OPTIONS_FAILED after printing the usage block and the reason.
int read_options(int argc, char** argv, import_settings* settings);

#endif  // IMPORT_SETTINGS_H
