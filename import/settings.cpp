#include "import/settings.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/connect.h"

namespace {

// The leading ':' makes getopt report a missing argument as ':' and print
// nothing of its own; every message is ours.
constexpr char OPTION_LETTERS[] = ":h:d:t:cp:i:fFno:s:e:qrulv";

// The importer's own long options, after the connection options.
enum import_option_code { OPT_TYPED = OPT_VERSION + 1 };

// The connection options and the importer's own, ended by an all-zero
// entry; built once.
const struct option* long_options() {
  static const std::vector<struct option> table = [] {
    std::vector<struct option> all;
    for (const struct option* o = connect_long_options; o->name; o++) {
      all.push_back(*o);
    }
    all.push_back({"typed", no_argument, nullptr, OPT_TYPED});
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
  }();
  return table.data();
}

// Prints the usage block and the clash of -u with -l; always -1.
int refuse_upper_with_lower() {
  print_usage();
  printf("Can't use -u and -l at the same time!\n");
  return OPTIONS_FAILED;
}

}  // namespace

void print_usage() {
  printf("xbimport %s\n", "1.10d");
  printf(
      "usage: xbimport [-h hostname] [-d dbase] [-t table] [-p primary key]\n");
  printf(
      "                 [-o field[,field]] [-s oldname=newname[,oldname=newname]]\n");
  printf(
      "                 [-i field[,field]] [-c] [-f] [-F] [-n] [-r] [-u|-l] \n");
  printf("                 [-v[v]] [-q] dbf-file\n");
}

int read_options(int argc, char** argv, import_settings* settings) {
  *settings = import_settings{};
  import_settings& st = *settings;
  connect_reset();
  // 0 makes glibc start a fresh scan, so the options can be read again.
  optind = 0;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, OPTION_LETTERS, long_options(),
                          nullptr)) != -1) {
    switch (c) {
      case 'h': st.server_host = optarg; break;
      case 'd': st.database_name = optarg; break;
      case 't': st.table_name = optarg; break;
      case 'c': st.create_level++; break;
      case 'p':
        // The key's name is compared with column names of at most 11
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
        if (st.lower_values) return refuse_upper_with_lower();
        st.upper_values = 1;
        break;
      case 'l':
        if (st.upper_values) return refuse_upper_with_lower();
        st.lower_values = 1;
        break;
      case 'v': st.verbosity++; break;
      case OPT_HELP:
        print_usage();
        connect_print_long_usage();
        printf(
            "  --typed                   D, L and N or F with decimals as "
            "DATE, BOOLEAN and DECIMAL\n");
        return OPTIONS_DONE;
      case OPT_TYPED: st.typed = 1; break;
      case OPT_VERSION: printf("xbimport %s\n", "1.10d"); return OPTIONS_DONE;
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
        const char* reason = "";
        if (connect_read_option(c, optarg, &reason) != 0) {
          print_usage();
          printf("%s\n", reason);
          return OPTIONS_FAILED;
        }
        break;
      }
    }
  }
  return optind;
}
