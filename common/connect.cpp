#include "common/connect.h"

#include <cstdio>

const struct option connect_long_options[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

void connect_reset() {}

int connect_read_option(int, const char*, const char** reason) {
  *reason = "unsupported option";
  return -1;
}

void connect_print_long_usage() {}

int connect_prompt_password() { return 0; }

MYSQL* connect_server(MYSQL* conn, const char* host, const char*) {
  return mysql_real_connect(conn, host, nullptr, nullptr, nullptr, 0, nullptr,
                            0);
}
