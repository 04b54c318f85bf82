/*
 * Turns the command line into an import_settings and prints the usage and help texts. read_options
 * resets the settings, then loops over getopt_long with the single letters and the table that
 * long_options joins from the connection options and the importer's own. One switch stores what it
 * knows, and a code without a case there goes to connect_read_option. Rules that involve two
 * options are checked after the loop, when the whole command line is known. Failures print the
 * usage block first and the reason last, on standard output. The scan runs on getopt's global
 * variables, so two calls must not overlap.
 */
#include "import/settings.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/connect.h"

namespace {

// Codes of the importer's own long options, above the connection options'.
enum import_option_code {
  // These codes share one switch with the letters, which getopt returns as their character values,
  // so they must differ from those and from the connection options' codes. Staying at 256 or above
  // also lets the '?' case tell a letter from a long option.
  OPT_BATCH = 512,
  OPT_LOCAL,
  OPT_PROGRESS,
  OPT_NO_PROGRESS,
  OPT_REPORT,
  OPT_STRICT,
  OPT_ALL_RECORDS,
  OPT_REJECTS,
  OPT_SQL,
  OPT_DRY_RUN,
  OPT_TYPED,
  OPT_ENCODING,
  OPT_ENCODING_ERRORS,
  OPT_MAX_STATEMENT_SIZE,
  OPT_KEYS,
  OPT_INDEX,
  OPT_IGNORE,
  OPT_REPLACE,
  OPT_UPSERT,
  OPT_DELETE_MISSING,
  OPT_USE_THREADS,
  OPT_STOP_ON_ERROR,
};

// --max-statement-size: from a page to the protocol's largest packet.
constexpr long MIN_STATEMENT_SIZE = 4096;
// 1L << 30 is 1073741824 bytes, which still fits a long of 32 bits.
constexpr long MAX_STATEMENT_SIZE = 1L << 30;

// The groups of --help, in the order printed; an option without a group
// of its own is listed among the other options at the end.
enum help_group {
  // The values are indexes into HELP_HEADINGS, so both must keep the same order. Zero stands first
  // here although its group is printed last: the printing order is the list in print_help.
  HELP_OTHER = 0,
  HELP_LOAD,
  HELP_TABLE,
  HELP_TRANSFER,
  HELP_REPORT,
  HELP_CONNECTION,
};
// Indexed by help_group: HELP_TRANSFER is 3 and finds "Transfer:". A new group needs its heading
// at the matching place here and an entry in print_help's list, or its options appear nowhere in
// the help.
constexpr const char* HELP_HEADINGS[] = {
    "Other options:", "What to load:", "How the table is made:",
    "Transfer:",      "Reporting:",    "Connection:",
};

// The importer's own long options, with what --help says of them and the
// group it says it in.
struct import_long_option {
  // Copied whole into the table for getopt. The null third member makes getopt_long return the
  // code in the fourth instead of storing it through a pointer.
  option entry;
  // The finished text, with its own indentation and inner line breaks but no final one, which
  // print_help adds.
  const char* help;
  help_group group = HELP_OTHER;  // none given: among the others
};
// A new option needs a code in import_option_code, an entry here and a case in read_options;
// without the case its code would be passed to connect_read_option. getopt_long also accepts an
// unambiguous beginning of a name, so a new name can make a short form ambiguous that worked
// before.
const import_long_option IMPORT_OPTIONS[] = {
    {{"batch", required_argument, nullptr, OPT_BATCH},
     "  --batch=N                 records per INSERT statement (default 5000);\n"
     "                            1: one autocommitted INSERT per record",
     HELP_TRANSFER},
    {{"max-statement-size", required_argument, nullptr, OPT_MAX_STATEMENT_SIZE},
     "  --max-statement-size=BYTES longest INSERT statement sent or written\n"
     "                            (default: the server's max_allowed_packet;\n"
     "                            16 MB for --sql)",
     HELP_TRANSFER},
    {{"local", no_argument, nullptr, OPT_LOCAL},
     "  --local                   with -q: the data through LOAD DATA LOCAL, no\n"
     "                            temporary file on the server's host",
     HELP_TRANSFER},
    {{"progress", no_argument, nullptr, OPT_PROGRESS},
     "  --progress                show progress on the error stream, also when\n"
     "                            it is no terminal (default: on a terminal)",
     HELP_REPORT},
    {{"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
     "  --no-progress             never show progress",
     HELP_REPORT},
    {{"report", no_argument, nullptr, OPT_REPORT},
     "  --report                  end with the line of counts (as -v does)",
     HELP_REPORT},
    {{"strict", no_argument, nullptr, OPT_STRICT},
     "  --strict                  end with status 1 when a record was refused or\n"
     "                            a warning was printed",
     HELP_REPORT},
    {{"all-records", no_argument, nullptr, OPT_ALL_RECORDS},
     "  --all-records             also load whole records behind the ones the\n"
     "                            header counts",
     HELP_LOAD},
    {{"rejects", required_argument, nullptr, OPT_REJECTS},
     "  --rejects=FILE            write refused records to FILE (an xBase\n"
     "                            file like the source) and why to FILE.log",
     HELP_REPORT},
    {{"sql", required_argument, nullptr, OPT_SQL},
     "  --sql=FILE                write the statements to FILE (- for standard\n"
     "                            output) instead of sending them",
     HELP_TRANSFER},
    {{"typed", no_argument, nullptr, OPT_TYPED},
     "  --typed                   D, L and N or F with decimals as DATE, "
     "BOOLEAN\n"
     "                            and DECIMAL (default: text and DOUBLE)",
     HELP_TABLE},
    {{"encoding", required_argument, nullptr, OPT_ENCODING},
     "  --encoding=NAME|auto      the file's code page (auto: its .cpg, its\n"
     "                            language driver byte, latin1); text goes\n"
     "                            to the server as UTF-8 (default: the bytes\n"
     "                            as latin1)",
     HELP_LOAD},
    {{"encoding-errors", required_argument, nullptr, OPT_ENCODING_ERRORS},
     "  --encoding-errors=replace bytes that do not decode become U+FFFD\n"
     "                            (default: stop, the record is refused)",
     HELP_LOAD},
    {{"keys", no_argument, nullptr, OPT_KEYS},
     "  --keys                    with -c: keys from the table's index files\n"
     "                            (.cdx, .mdx and --index files): primary and\n"
     "                            candidate keys, indexes",
     HELP_TABLE},
    {{"index", required_argument, nullptr, OPT_INDEX},
     "  --index=FILE              as --keys, and the tags of FILE too (.ndx,\n"
     "                            .ntx, .idx, .cdx, .mdx); repeatable",
     HELP_TABLE},
    {{"ignore", no_argument, nullptr, OPT_IGNORE},
     "  --ignore                  a record whose key the table holds is\n"
     "                            skipped (counted as Skipped)",
     HELP_TRANSFER},
    {{"replace", no_argument, nullptr, OPT_REPLACE},
     "  --replace                 a record whose key the table holds replaces\n"
     "                            the row (deleted, then inserted)",
     HELP_TRANSFER},
    {{"upsert", no_argument, nullptr, OPT_UPSERT},
     "  --upsert                  a record whose key the table holds updates\n"
     "                            the row's other columns; the table needs a\n"
     "                            primary or unique key",
     HELP_TRANSFER},
    {{"delete-missing", no_argument, nullptr, OPT_DELETE_MISSING},
     "  --delete-missing          with --upsert: rows whose key no record\n"
     "                            holds are deleted, in the load's transaction",
     HELP_TRANSFER},
    {{"use-threads", required_argument, nullptr, OPT_USE_THREADS},
     "  --use-threads=N           load up to N files at once, each on its own\n"
     "                            connection (default 1)",
     HELP_TRANSFER},
    {{"stop-on-error", no_argument, nullptr, OPT_STOP_ON_ERROR},
     "  --stop-on-error           of several files, a failed one ends the run\n"
     "                            (default: the others are still loaded)",
     HELP_REPORT},
    {{"dry-run", no_argument, nullptr, OPT_DRY_RUN},
     "  --dry-run                 check the file and show what would be sent;\n"
     "                            touch no server (-v: all the file tells)",
     HELP_TRANSFER},
};

// What --help says of the single letters, in the group it says it in.
struct letter_help {
  // Text only, with no link to the option itself: what getopt accepts is set by OPTION_LETTERS, so
  // a changed letter has to be changed in both places.
  const char* help;
  help_group group = HELP_OTHER;  // none given: among the others
};
// Within its group an entry is printed in the order of this array, ahead of the group's long
// options.
const letter_help LETTER_HELP[] = {
    {"  -o FIELD[,FIELD]          load only these fields (names as in the "
     "file,\n"
     "                            any letter case; default: every field)",
     HELP_LOAD},
    {"  -s OLD=NEW[,OLD=NEW]      rename fields, after -o (OLD as -o left it)",
     HELP_LOAD},
    {"  -e FILE                   translate the bytes of character values by "
     "the\n"
     "                            conversion table in FILE",
     HELP_LOAD},
    {"  -d DBASE                  database to load into (default: test)",
     HELP_TABLE},
    {"  -t TABLE                  table to load into (default: test); without "
     "-c\n"
     "                            it must exist",
     HELP_TABLE},
    {"  -c                        create the table from the file's fields "
     "(it\n"
     "                            replaces an existing one when loaded); -cc:\n"
     "                            create it empty, load nothing",
     HELP_TABLE},
    {"  -p NAME                   with -c: field NAME becomes the primary key",
     HELP_TABLE},
    {"  -i FIELD[,FIELD]          with -c: an index on each of these fields",
     HELP_TABLE},
    {"  -f                        with -c: column names in lower case "
     "(default:\n"
     "                            as in the file)",
     HELP_TABLE},
    {"  -F                        with -c: CHAR columns for character fields\n"
     "                            (default: VARCHAR)",
     HELP_TABLE},
    {"  -n                        with -c: columns without NOT NULL; an empty\n"
     "                            number is sent as NULL (default: as 0)",
     HELP_TABLE},
    {"  -q                        quick mode: one LOAD DATA INFILE of a "
     "temporary\n"
     "                            file (default: INSERT statements)",
     HELP_TRANSFER},
    {"  -r                        strip leading white space from values that "
     "are\n"
     "                            not numbers",
     HELP_TRANSFER},
    {"  -u                        upper-case every value (not with -l)",
     HELP_TRANSFER},
    {"  -l                        lower-case every value (not with -u)",
     HELP_TRANSFER},
    {"  -v                        the file's summary and the closing counts;\n"
     "                            -vv: every step too",
     HELP_REPORT},
    {"  -h HOSTNAME               server host (default: the client library's,\n"
     "                            the local server's socket)",
     HELP_CONNECTION},
};

// The connection options and the importer's own, ended by a zero entry.
const option* long_options() {
  // Filled on the first call and kept, because getopt_long is handed the array again for each
  // option of the scan. Later calls find it filled and just return the same pointer.
  static std::vector<option> table;
  if (table.empty()) {
    // Stops before the closing entry with the null name. Copied along, that entry would end the
    // table for getopt, and the importer's own options behind it would be unknown.
    for (const option* o = connect_long_options; o->name; o++) {
      table.push_back(*o);
    }
    for (const import_long_option& o : IMPORT_OPTIONS) {
      table.push_back(o.entry);
    }
    // getopt_long is given no length and searches up to this entry of zeros, so it must stay the
    // last one.
    table.push_back({nullptr, 0, nullptr, 0});
  }
  return table.data();
}

// Reads a whole number from low to high; returns -1 for anything else.
long read_count(const char* text, long low, long high) {
  // strtol would skip leading white space and take a sign, so " 5", "+5" and "-5" are refused
  // here, as is an empty text.
  if (*text < '0' || *text > '9') return -1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // For "10k" strtol stops at the k, which is not the end of the text, so the value is refused. A
  // number too large for a long comes back as LONG_MAX, which is above every high passed in this
  // code, so errno need not be looked at. Since -1 means refusal, low must not be negative.
  if (*end != '\0' || value < low || value > high) return -1;
  return value;
}

// The leading ':' makes getopt report a missing argument as ':' and print
// nothing of its own; every message is ours.
constexpr char OPTION_LETTERS[] = ":h:d:t:cp:i:fFno:s:e:qrulv";

// Prints the usage block and the clash of -u with -l; always -1.
int refuse_upper_with_lower() {
  print_usage();
  printf("Can't use -u and -l at the same time!\n");
  return OPTIONS_FAILED;
}

// The usage block, then every option by group, with its default.
void print_help() {
  print_usage();
  // This list alone decides which groups are shown and in what order.
  for (int group : {HELP_LOAD, HELP_TABLE, HELP_TRANSFER, HELP_REPORT,
                    HELP_CONNECTION, HELP_OTHER}) {
    printf("\n%s\n", HELP_HEADINGS[group]);
    for (const letter_help& l : LETTER_HELP) {
      if (l.group == group) printf("%s\n", l.help);
    }
    for (const import_long_option& o : IMPORT_OPTIONS) {
      if (o.group == group) printf("%s\n", o.help);
    }
    // The connection options keep their help texts with their own code; only -h comes from the
    // arrays here.
    if (group == HELP_CONNECTION) connect_print_long_usage();
    // The file argument is no option and stands in neither array, so its text is added by hand to
    // the group it belongs to.
    if (group == HELP_LOAD) {
      printf(
          "  dbf-file                  the xBase table (.dbf); its memo file "
          "(.dbt, .fpt)\n"
          "                            and .cpg are found beside it; several\n"
          "                            files, or a directory (its .dbf files),\n"
          "                            each load into a table named after the\n"
          "                            file, or all into the table of -t\n");
    }
  }
  connect_print_program_usage();
  codepage_print_names("--encoding", true);
}

}  // namespace

// Shows single letters only; the long options are left to print_help. It is printed ahead of an
// error's reason, so that the reason is the last thing on the screen.
void print_usage() {
  // The version is written out a second time in the OPT_VERSION case; change both together.
  printf("xbimport %s\n", "1.10d");
  printf(
      "usage: xbimport [-h hostname] [-d dbase] [-t table] [-p primary key]\n");
  printf(
      "                 [-o field[,field]] [-s oldname=newname[,oldname=newname]]\n");
  printf(
      "                 [-i field[,field]] [-c] [-f] [-F] [-n] [-r] [-u|-l] \n");
  printf("                 [-v[v]] [-q] dbf-file\n");
}

// An early return leaves the settings half filled, even with a -1 from read_count in them, so they
// may be used only when the result is an index into argv.
int read_options(int argc, char** argv, import_settings* settings) {
  *settings = import_settings{};
  import_settings& st = *settings;
  // 0 makes glibc start a fresh scan, so the options can be read again.
  optind = 0;
  opterr = 0;
  // Must be an int: the codes from 512 up do not fit a char, and -1 has to stay distinct as the
  // end of the options.
  int c;
  while ((c = getopt_long(argc, argv, OPTION_LETTERS, long_options(),
                          nullptr)) != -1) {
    switch (c) {
      case 'h': st.server_host = optarg; break;
      case 'd':
        st.database_name = optarg;
        // The name already defaults to "test", so only this flag tells a given "-d test" from no
        // -d at all; table_given does the same for -t.
        st.database_given = true;
        break;
      case 't':
        st.table_name = optarg;
        st.table_given = true;
        break;
      // -cc and -c -c both give 2, which creates the table and loads nothing.
      case 'c': st.create_level++; break;
      case 'p':
        // The key's name is compared with column names of at most 64
        // characters: only that much of it can ever match.
        st.primary_key.assign(optarg, strnlen(optarg, PRIMARY_KEY_SIZE - 1));
        break;
      case 'i': st.index_fields_arg = optarg; break;
      case 'f': st.lower_field_names = 1; break;
      case 'F': st.use_varchar = 0; break;
      case 'n': st.allow_nulls = 1; break;
      case 'o': st.only_fields_arg = optarg; break;
      case 's': st.renames_arg = optarg; break;
      case 'e': st.conversion_file = optarg; break;
      case 'q': st.quick_mode = 1; break;
      case 'r': st.trim_values = 1; break;
      case 'u':
        // The test stands in both cases, so the clash is found in either order, at whichever
        // letter comes second. A repeated -u passes.
        if (st.lower_values) return refuse_upper_with_lower();
        st.upper_values = true;
        break;
      case 'l':
        if (st.upper_values) return refuse_upper_with_lower();
        st.lower_values = true;
        break;
      case 'v': st.verbosity++; break;
      case OPT_BATCH:
        st.batch = read_count(optarg, 1, MAX_BATCH);
        if (st.batch < 0) {
          print_usage();
          printf("--batch takes a whole number from 1 to %ld\n", MAX_BATCH);
          return OPTIONS_FAILED;
        }
        break;
      case OPT_MAX_STATEMENT_SIZE:
        // The default 0 means the server's own limit. As the smallest value accepted is 4096, a
        // given size can't be mistaken for it. Units are not understood: 16777216 is taken, 16M is
        // refused.
        st.max_statement_size =
            read_count(optarg, MIN_STATEMENT_SIZE, MAX_STATEMENT_SIZE);
        if (st.max_statement_size < 0) {
          print_usage();
          printf("--max-statement-size takes a whole number from %ld to %ld\n",
                 MIN_STATEMENT_SIZE, MAX_STATEMENT_SIZE);
          return OPTIONS_FAILED;
        }
        break;
      case OPT_LOCAL: st.local_infile = 1; break;
      case OPT_PROGRESS: st.progress = PROGRESS_ON; break;
      case OPT_NO_PROGRESS: st.progress = PROGRESS_OFF; break;
      case OPT_REPORT: st.report = true; break;
      case OPT_STRICT: st.strict = true; break;
      case OPT_ALL_RECORDS: st.all_records = 1; break;
      case OPT_REJECTS: st.rejects_file = optarg; break;
      case OPT_SQL: st.sql_file = optarg; break;
      case OPT_DRY_RUN: st.dry_run = 1; break;
      case OPT_KEYS: st.keys = 1; break;
      case OPT_IGNORE:
      case OPT_REPLACE:
      case OPT_UPSERT: {
        const insert_mode mode = c == OPT_IGNORE    ? MODE_IGNORE
                                 : c == OPT_REPLACE ? MODE_REPLACE
                                                    : MODE_UPSERT;
        // MODE_INSERT also serves as "none chosen yet". After --ignore the mode is MODE_IGNORE, so
        // a following --upsert is refused, while a second --ignore passes.
        if (st.mode != MODE_INSERT && st.mode != mode) {
          print_usage();
          printf("--ignore, --replace and --upsert exclude each other\n");
          return OPTIONS_FAILED;
        }
        st.mode = mode;
        break;
      }
      case OPT_DELETE_MISSING: st.delete_missing = 1; break;
      case OPT_USE_THREADS:
        st.use_threads = read_count(optarg, 1, MAX_THREADS);
        if (st.use_threads < 0) {
          print_usage();
          printf("--use-threads takes a whole number from 1 to %ld\n",
                 MAX_THREADS);
          return OPTIONS_FAILED;
        }
        break;
      case OPT_STOP_ON_ERROR: st.stop_on_error = true; break;
      // Adds to the list where other text options overwrite. That --index implies --keys is
      // settled after the loop.
      case OPT_INDEX: st.index_files.push_back(optarg); break;
      case OPT_ENCODING: st.encoding = optarg; break;
      case OPT_ENCODING_ERRORS:
        if (std::strcmp(optarg, "replace") != 0 &&
            std::strcmp(optarg, "stop") != 0) {
          print_usage();
          printf("--encoding-errors takes replace or stop\n");
          return OPTIONS_FAILED;
        }
        // "stop" is the default, yet naming it has an effect: it takes back an earlier
        // --encoding-errors=replace.
        st.encoding_replace = std::strcmp(optarg, "replace") == 0;
        break;
      // Acts as soon as it is reached: a wrong option before --help still fails, and one behind it
      // is never looked at.
      case OPT_HELP: print_help(); return OPTIONS_DONE;
      case OPT_TYPED: st.typed = 1; break;
      case OPT_VERSION: printf("xbimport %s\n", "1.10d"); return OPTIONS_DONE;
      // Comes for long options too, when a required argument is missing at the end of the command
      // line.
      case ':':
        print_usage();
        printf("missing argument!\n");
        return OPTIONS_FAILED;
      case '?': {
        print_usage();
        // A letter shows as the option it was written as (-x, also from
        // inside a group such as -vx); an unknown long option, which has
        // no letter, as the word that holds it.
        if (optopt > 0 && optopt < 256) {
          const char option[3] = {'-', static_cast<char>(optopt), '\0'};
          printf("unknown argument: %s\n", option);
        } else {
          printf("unknown argument: %s\n", argv[optind - 1]);
        }
        return OPTIONS_FAILED;
      }
      default: {
        std::string reason;
        // The connection code stores the value itself and on failure gives the text to print in
        // reason.
        if (connect_read_option(&st.connection, c, optarg, &reason) != 0) {
          print_usage();
          printf("%s\n", reason.c_str());
          return OPTIONS_FAILED;
        }
        break;
      }
    }
  }
  // Tested only now, so that --local may stand before -q on the command line. The same holds for
  // the checks that follow.
  if (st.local_infile && !st.quick_mode) {
    print_usage();
    printf("--local goes with -q\n");
    return OPTIONS_FAILED;
  }
  // index_files is tested as well because keys is not yet set for --index at this point.
  if ((st.keys || !st.index_files.empty()) && st.create_level == 0) {
    print_usage();
    printf("--keys and --index go with -c\n");
    return OPTIONS_FAILED;
  }
  // From here on keys alone says whether keys are wanted, whichever of the two options asked for
  // them.
  if (!st.index_files.empty()) st.keys = 1;
  if (st.delete_missing && st.mode != MODE_UPSERT) {
    print_usage();
    printf("--delete-missing goes with --upsert\n");
    return OPTIONS_FAILED;
  }
  // Asks whether --sql was given, not where it writes, so --sql=- is refused as well.
  if (st.delete_missing && (st.create_level > 0 || st.sql_file)) {
    print_usage();
    printf(
        "--delete-missing needs a table that holds rows, on the server: not "
        "with -c or --sql\n");
    return OPTIONS_FAILED;
  }
  // Equals argc when no file was named, so the caller has to compare before using argv at this
  // index. For "xbimport -c a.dbf -t x" the words are reordered to -c -t x a.dbf and the result is
  // 4.
  return optind;
}
