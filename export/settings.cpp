#include "export/settings.h"

#include <getopt.h>

#include <cstdio>

#include "common/connect.h"
#include "common/sqlnames.h"

int verbosity = 0;
int upper_values = 0;
int lower_values = 0;
std::optional<std::string> server_host;
std::optional<std::string> database_name;
std::optional<std::string> table_name;
std::optional<std::string> query_text;

namespace {

constexpr const char* VERSION = "1.10d";

// The leading ':' makes getopt report a missing argument as ':' and keeps
// it from printing diagnostics of its own; every message is ours.
constexpr const char* OPTION_LETTERS = ":h:d:t:q:ulvcp:";

void print_usage() {
  std::printf("xbexport %s\n", VERSION);
  std::printf("usage:\txbexport [-h host] [-u | -l] [-v[v]]\n");
  std::printf("\t\t\t[-q query] -d dbase -t table dbf-file\n");
}

void reset_settings() {
  verbosity = 0;
  upper_values = 0;
  lower_values = 0;
  server_host.reset();
  database_name.reset();
  table_name.reset();
  query_text.reset();
  connect_reset();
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

}  // namespace

int read_options(int argc, char** argv) {
  reset_settings();
  // 0 makes glibc start a fresh scan, so the options can be read again.
  optind = 0;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, OPTION_LETTERS, connect_long_options,
                          nullptr)) != -1) {
    switch (c) {
      case 'h': server_host = optarg; break;
      case 'd': database_name = optarg; break;
      case 't': table_name = optarg; break;
      case 'q': query_text = optarg; break;
      case 'v': verbosity++; break;
      case 'c': break;
      case 'p': break;
      case 'u':
      case 'l':
        // Whichever of the two comes second is refused, in either order.
        if ((c == 'u' && lower_values) || (c == 'l' && upper_values)) {
          print_usage();
          std::printf("Can't use -u and -l at the same time!\n");
          return OPTIONS_FAILED;
        }
        (c == 'u' ? upper_values : lower_values) = 1;
        break;
      case ':':
        print_usage();
        std::printf("Missing argument!\n");
        return OPTIONS_FAILED;
      case '?':
        print_usage();
        print_unknown_argument(argv);
        return OPTIONS_FAILED;
      case OPT_HELP:
        print_usage();
        connect_print_long_usage();
        return OPTIONS_DONE;
      case OPT_VERSION:
        std::printf("xbexport %s\n", VERSION);
        return OPTIONS_DONE;
      default: {
        const char* reason = "";
        if (connect_read_option(c, optarg, &reason) != 0) {
          print_usage();
          std::printf("%s\n", reason);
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
  if (!database_name || (!table_name && !query_text)) {
    print_usage();
    std::printf("Dbase and table *must* be specified!\n");
    return OPTIONS_FAILED;
  }
  if (!query_text) {
    // The name is written as the importer writes it: a plain name as it
    // stands, any other quoted, so that every table the importer made can
    // be exported by the same name and no name changes the statement.
    std::string name(put_table_name(nullptr, table_name->c_str()), '\0');
    put_table_name(name.data(), table_name->c_str());
    query_text = "SELECT * FROM " + name;
  }
  return optind;
}
