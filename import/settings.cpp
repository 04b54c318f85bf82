#include "import/settings.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "common/connect.h"

int verbosity = 0;
int upper_values = 0;
int lower_values = 0;
int create_level = 0;
int lower_field_names = 0;
int use_varchar = 1;
int allow_nulls = 0;
int trim_values = 0;
int quick_mode = 0;

std::optional<std::string> server_host;
std::string database_name = "test";
std::string table_name = "test";
std::optional<std::string> renames_arg;
std::optional<std::string> only_fields_arg;
std::optional<std::string> index_fields_arg;
std::optional<std::string> conversion_file;

char primary_key[PRIMARY_KEY_SIZE] = "";

namespace {

// The leading ':' makes getopt report a missing argument as ':' and print
// nothing of its own; every message is ours.
constexpr char OPTION_LETTERS[] = ":h:d:t:cp:i:fFno:s:e:qrulv";

void reset_settings() {
  verbosity = 0;
  upper_values = 0;
  lower_values = 0;
  create_level = 0;
  lower_field_names = 0;
  use_varchar = 1;
  allow_nulls = 0;
  trim_values = 0;
  quick_mode = 0;
  server_host.reset();
  database_name = "test";
  table_name = "test";
  renames_arg.reset();
  only_fields_arg.reset();
  index_fields_arg.reset();
  conversion_file.reset();
  primary_key[0] = '\0';
}

// Prints the usage block and the clash of -u with -l; always -1.
int refuse_upper_with_lower() {
  print_usage();
  printf("Can't use -u and -l at the same time!\n");
  return -1;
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

int read_options(int argc, char** argv) {
  reset_settings();
  connect_reset();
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
      case 'c': create_level++; break;
      case 'p':
        std::strncpy(primary_key, optarg, PRIMARY_KEY_SIZE - 1);
        primary_key[PRIMARY_KEY_SIZE - 1] = '\0';
        break;
      case 'i': index_fields_arg = optarg; break;
      case 'f': lower_field_names = 1; break;
      case 'F': use_varchar = 0; break;
      case 'n': allow_nulls = 1; break;
      case 'o': only_fields_arg = optarg; break;
      case 's': renames_arg = optarg; break;
      case 'e': conversion_file = optarg; break;
      case 'q': quick_mode = 1; break;
      case 'r': trim_values = 1; break;
      case 'u':
        if (lower_values) return refuse_upper_with_lower();
        upper_values = 1;
        break;
      case 'l':
        if (upper_values) return refuse_upper_with_lower();
        lower_values = 1;
        break;
      case 'v': verbosity++; break;
      case OPT_HELP:
        print_usage();
        connect_print_long_usage();
        return OPTIONS_DONE;
      case OPT_VERSION: printf("xbimport %s\n", "1.10d"); return OPTIONS_DONE;
      case ':':
        print_usage();
        printf("missing argument!\n");
        return -1;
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
        return -1;
      }
      default: {
        const char* reason = "";
        if (connect_read_option(c, optarg, &reason) != 0) {
          print_usage();
          printf("%s\n", reason);
          return -1;
        }
        break;
      }
    }
  }
  return optind;
}
