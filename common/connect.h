// Connection settings shared by both programs: the long options that every
// MySQL client program has (user, password, port, socket, timeout, option
// file, TLS), and the one call that connects with them.
//
// The programs read their single-letter options with getopt_long and this
// table of long options; every code from OPT_USER on goes to
// connect_read_option. Without any long option, connect_server is exactly
// mysql_real_connect(conn, host, null, null, null, 0, null, 0): the client
// library's defaults apply.
#ifndef COMMON_CONNECT_H
#define COMMON_CONNECT_H

#include <getopt.h>
#include <mysql.h>

// Codes that getopt_long returns for the long options; above every letter.
enum connect_option_code {
  OPT_USER = 256,
  OPT_PASSWORD,
  OPT_PORT,
  OPT_SOCKET,
  OPT_CONNECT_TIMEOUT,
  OPT_DEFAULTS_FILE,
  OPT_SSL_CA,
  OPT_SSL_CERT,
  OPT_SSL_KEY,
  OPT_SSL_VERIFY_SERVER_CERT,
  OPT_HELP,     // handled by the program: usage block, long options, exit 0
  OPT_VERSION,  // handled by the program: version line, exit 0
};

// The long options, ended by an all-zero entry; pass to getopt_long.
extern const struct option connect_long_options[];

// Forgets every connection setting (the state before any option was read).
void connect_reset();

// Records long option code (OPT_USER .. OPT_SSL_VERIFY_SERVER_CERT) with its
// argument (null when it has none). Returns 0, or -1 with *reason pointing
// at a static one-line text (no newline) that says what is wrong.
int connect_read_option(int code, const char* arg, const char** reason);

// Prints one line per long option on standard output, for --help.
void connect_print_long_usage();

// When --password was given without a value, asks for it on the controlling
// terminal with echo off. Returns 0, or -1 after printing why on the error
// stream (no terminal, read error).
int connect_prompt_password();

// Applies the settings to conn (option file groups "client" and group, TLS,
// timeout) and connects to host (null: the library's default). Returns conn,
// or null with the library's error text available from mysql_error(conn).
MYSQL* connect_server(MYSQL* conn, const char* host, const char* group);

#endif  // COMMON_CONNECT_H
