#include "export/settings.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/connect.h"
#include "common/sqlnames.h"

namespace {

constexpr const char* VERSION = "1.10d";

// The leading ':' makes getopt report a missing argument as ':' and keeps
// it from printing diagnostics of its own; every message is ours.
constexpr const char* OPTION_LETTERS = ":h:d:t:q:ulvcp:";

// Codes of the exporter's own long options, above those of common/connect.h.
enum export_option_code {
  OPT_STRICT = 512,
  OPT_MEMO,
  OPT_REPORT,
  OPT_PROGRESS,
  OPT_NO_PROGRESS,
  OPT_ENCODING,
  OPT_ENCODING_ERRORS,
  OPT_ALL_TABLES,
  OPT_USE_THREADS,
  OPT_STOP_ON_ERROR,
};

// The groups of --help, in the order printed; an option without a group
// of its own is listed among the other options at the end.
enum help_group {
  HELP_OTHER = 0,
  HELP_QUERY,
  HELP_TABLES,
  HELP_FILE,
  HELP_REPORT,
  HELP_CONNECTION,
};
constexpr const char* HELP_HEADINGS[] = {
    "Other options:",
    "What to export:",
    "Several tables, each into DIRECTORY/TABLE.dbf:",
    "How the file is written:",
    "Reporting:",
    "Connection:",
};

// The exporter's own long options, with what --help says of them and the
// group it says it in.
struct export_long_option {
  struct option entry;
  const char* help;
  help_group group = HELP_OTHER;  // none given: among the others
};
constexpr export_long_option EXPORT_LONG_OPTIONS[] = {
    {{"strict", no_argument, nullptr, OPT_STRICT},
     "  --strict                  end with status 1 when a value was cut or\n"
     "                            changed or a column left out",
     HELP_REPORT},
    {{"memo", no_argument, nullptr, OPT_MEMO},
     "  --memo                    text longer than 255 bytes as memo fields in "
     "a\n"
     "                            .dbt beside the file (default: cut to 255)",
     HELP_FILE},
    {{"report", no_argument, nullptr, OPT_REPORT},
     "  --report                  end with the line of counts (as -v does)",
     HELP_REPORT},
    {{"progress", no_argument, nullptr, OPT_PROGRESS},
     "  --progress                show progress on the error stream, also when\n"
     "                            it is no terminal (default: on a terminal)",
     HELP_REPORT},
    {{"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
     "  --no-progress             never show progress",
     HELP_REPORT},
    {{"encoding", required_argument, nullptr, OPT_ENCODING},
     "  --encoding=NAME           the file's code page, marked in its header "
     "and\n"
     "                            a .cpg (default: latin1, unmarked)",
     HELP_FILE},
    {{"encoding-errors", required_argument, nullptr, OPT_ENCODING_ERRORS},
     "  --encoding-errors=replace characters the code page lacks become '?'\n"
     "                            (default: stop, the run ends)",
     HELP_FILE},
    {{"all-tables", no_argument, nullptr, OPT_ALL_TABLES},
     "  --all-tables              every base table of DBASE, in name order",
     HELP_TABLES},
    {{"use-threads", required_argument, nullptr, OPT_USE_THREADS},
     "  --use-threads=N           write N tables at once, each on a connection\n"
     "                            of its own (1 to 16; default: 1)",
     HELP_TABLES},
    {{"stop-on-error", no_argument, nullptr, OPT_STOP_ON_ERROR},
     "  --stop-on-error           start no further table after one failed\n"
     "                            (default: every other table is still "
     "written)",
     HELP_TABLES},
};

// What --help says of the single letters, in the group it says it in.
struct letter_help {
  const char* help;
  help_group group = HELP_OTHER;  // none given: among the others
};
constexpr letter_help LETTER_HELP[] = {
    {"  -d DBASE                  database to select (required)", HELP_QUERY},
    {"  -t TABLE                  export every row of TABLE (required without "
     "-q)",
     HELP_QUERY},
    {"  -t TABLE,TABLE,...        several tables: the path is a DIRECTORY",
     HELP_TABLES},
    {"  -q QUERY                  send QUERY as it is instead; it must return "
     "rows",
     HELP_QUERY},
    {"  dbf-file                  the xBase file to write; an existing one is\n"
     "                            replaced only when the new one is complete",
     HELP_FILE},
    {"  -u                        upper-case every value (not with -l)",
     HELP_FILE},
    {"  -l                        lower-case every value (not with -u)",
     HELP_FILE},
    {"  -v                        the closing line of counts; -vv: every step "
     "and\n"
     "                            every field added too",
     HELP_REPORT},
    {"  -h HOST                   server host (default: the client library's,\n"
     "                            the local server's socket)",
     HELP_CONNECTION},
    {"  -c                        accepted, changes nothing", HELP_OTHER},
    {"  -p WORD                   accepted with its argument, changes nothing",
     HELP_OTHER},
};

// The exporter's long options followed by the connection options and their
// all-zero end entry: getopt_long reads one table.
std::vector<struct option> long_options() {
  std::vector<struct option> all;
  for (const export_long_option& o : EXPORT_LONG_OPTIONS) {
    all.push_back(o.entry);
  }
  const struct option* o = connect_long_options;
  for (; o->name != nullptr; o++) all.push_back(*o);
  all.push_back(*o);
  return all;
}

void print_usage() {
  std::printf("xbexport %s\n", VERSION);
  std::printf("usage:\txbexport [-h host] [-u | -l] [-v[v]]\n");
  std::printf("\t\t\t[-q query] -d dbase -t table dbf-file\n");
}

// The usage block, then every option by group, with its default.
void print_help() {
  print_usage();
  std::printf("\txbexport [options] -d dbase -t table,table,... directory\n");
  std::printf("\txbexport [options] -d dbase --all-tables directory\n");
  for (int group : {HELP_QUERY, HELP_TABLES, HELP_FILE, HELP_REPORT,
                    HELP_CONNECTION, HELP_OTHER}) {
    std::printf("\n%s\n", HELP_HEADINGS[group]);
    for (const letter_help& l : LETTER_HELP) {
      if (l.group == group) std::printf("%s\n", l.help);
    }
    for (const export_long_option& o : EXPORT_LONG_OPTIONS) {
      if (o.group == group) std::printf("%s\n", o.help);
    }
    if (group == HELP_CONNECTION) connect_print_long_usage();
  }
  connect_print_program_usage();
  codepage_print_names("--encoding", false);
}

// Names the option that getopt refused: its letter with the hyphen, or the
// whole word for a long option. Letters arrive as char values (negative for
// bytes above 0x7F); long options as their code from OPT_USER on, or 0 when
// the name is unknown or ambiguous, and getopt has stepped past their word.
void print_unknown_argument(char** argv) {
  if (optopt != 0 && optopt < OPT_USER) {
    std::printf("Unknown argument: -%c\n", static_cast<char>(optopt));
  } else {
    std::printf("Unknown argument: %s\n", argv[optind - 1]);
  }
}

// Splits the -t list at ',' into names. Returns 0, or -1 after printing
// the usage block and what is wrong (an empty name, a name given twice).
int split_table_list(const std::string& list, std::vector<std::string>* out) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string name = list.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    if (name.empty()) {
      print_usage();
      std::printf("Empty table name in the list of -t: %s\n", list.c_str());
      return -1;
    }
    for (const std::string& earlier : *out) {
      if (earlier == name) {
        print_usage();
        std::printf("Table %s is listed twice in -t.\n", name.c_str());
        return -1;
      }
    }
    out->push_back(name);
    if (comma == std::string::npos) return 0;
    start = comma + 1;
  }
}

}  // namespace

int read_options(int argc, char** argv, export_settings* settings) {
  *settings = export_settings{};
  const std::vector<struct option> options = long_options();
  // 0 makes glibc start a fresh scan, so the options can be read again.
  optind = 0;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, OPTION_LETTERS, options.data(),
                          nullptr)) != -1) {
    switch (c) {
      case 'h': settings->server_host = optarg; break;
      case 'd': settings->database_name = optarg; break;
      case 't': settings->table_name = optarg; break;
      case 'q': settings->query_text = optarg; break;
      case 'v': settings->verbosity++; break;
      case 'c': break;
      case 'p': break;
      case 'u':
      case 'l':
        // Whichever of the two comes second is refused, in either order.
        if ((c == 'u' && settings->lower_values) ||
            (c == 'l' && settings->upper_values)) {
          print_usage();
          std::printf("Can't use -u and -l at the same time!\n");
          return OPTIONS_FAILED;
        }
        (c == 'u' ? settings->upper_values : settings->lower_values) = true;
        break;
      case OPT_STRICT: settings->strict = true; break;
      case OPT_MEMO: settings->memo = true; break;
      case OPT_REPORT: settings->report = true; break;
      case OPT_PROGRESS: settings->progress = PROGRESS_ON; break;
      case OPT_NO_PROGRESS: settings->progress = PROGRESS_OFF; break;
      case OPT_ENCODING: settings->encoding = optarg; break;
      case OPT_ENCODING_ERRORS:
        if (std::strcmp(optarg, "stop") != 0 &&
            std::strcmp(optarg, "replace") != 0) {
          print_usage();
          std::printf(
              "Unknown value for --encoding-errors: %s (stop or "
              "replace)\n",
              optarg);
          return OPTIONS_FAILED;
        }
        settings->encoding_replace = std::strcmp(optarg, "replace") == 0;
        break;
      case ':':
        print_usage();
        std::printf("Missing argument!\n");
        return OPTIONS_FAILED;
      case '?':
        print_usage();
        print_unknown_argument(argv);
        return OPTIONS_FAILED;
      case OPT_ALL_TABLES: settings->all_tables = true; break;
      case OPT_USE_THREADS: {
        char* end = nullptr;
        const long n = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || n < 1 || n > EXPORT_MAX_THREADS) {
          print_usage();
          std::printf("Invalid value for --use-threads: %s (1 to %ld)\n",
                      optarg, EXPORT_MAX_THREADS);
          return OPTIONS_FAILED;
        }
        settings->threads = n;
        break;
      }
      case OPT_STOP_ON_ERROR: settings->stop_on_error = true; break;
      case OPT_HELP: print_help(); return OPTIONS_DONE;
      case OPT_VERSION:
        std::printf("xbexport %s\n", VERSION);
        return OPTIONS_DONE;
      default: {
        std::string reason;
        if (connect_read_option(&settings->connection, c, optarg, &reason) !=
            0) {
          print_usage();
          std::printf("%s\n", reason.c_str());
          return OPTIONS_FAILED;
        }
        break;
      }
    }
  }

  // The path comes first: without it, nothing else is worth saying.
  if (argc - optind != 1) {
    print_usage();
    return OPTIONS_FAILED;
  }
  if (settings->all_tables && (settings->table_name || settings->query_text)) {
    print_usage();
    std::printf("--all-tables takes no -t or -q: it exports every table.\n");
    return OPTIONS_FAILED;
  }
  if (!settings->database_name ||
      (!settings->table_name && !settings->query_text &&
       !settings->all_tables)) {
    print_usage();
    std::printf("Dbase and table *must* be specified!\n");
    return OPTIONS_FAILED;
  }
  // A -t that lists several tables (and no -q, which wins over -t) writes
  // one file per table into a directory.
  if (settings->all_tables) return optind;
  if (!settings->query_text &&
      settings->table_name->find(',') != std::string::npos) {
    return split_table_list(*settings->table_name, &settings->tables) == 0
               ? optind
               : OPTIONS_FAILED;
  }
  if (!settings->query_text) {
    // The name is written as the importer writes it: a plain name as it
    // stands, any other quoted, so that every table the importer made can
    // be exported by the same name and no name changes the statement.
    const char* table = settings->table_name->c_str();
    std::string name(put_table_name(nullptr, table), '\0');
    put_table_name(name.data(), table);
    settings->query_text = "SELECT * FROM " + name;
  }
  return optind;
}
