// Connection settings shared by both programs: the long options that every
// MySQL client program has (user, password, port, socket, timeout, option
// file, TLS), and the one call that connects with them.
//
// The programs read their single-letter options with getopt_long and this
// table of long options; every code from OPT_USER on goes to
// connect_read_option. Without any long option, connect_server is exactly
// mysql_real_connect(conn, host, null, null, null, 0, null, 0): the client
// library's defaults apply and no option file is read.
//
// Precedence, highest first: the command line (long options, and -h for the
// host), the option file of --defaults-file, the client library's defaults
// (MYSQL_PWD for the password among them). A character set that the program
// chose with mysql_options before connect_server stays in force whatever the
// option file says: the program's data depend on it.
//
// The password is kept in a private copy, wiped when connect_server has used
// it (unless the run keeps it for more connections, connect_keep_settings)
// and by connect_reset. No text of this module ever shows it. From the
// first password that enters the process on (the command line, the
// terminal, an option file, MYSQL_PWD) the process is not dumpable, to the
// end of the run: the client library keeps the password in the connection.
//
// The option file must be a regular file (or /dev/null); one that every
// user may write is ignored with a warning, as the client tools do.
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

// The longest connect timeout accepted, in seconds: the client library
// counts the timeout in milliseconds in a signed 32-bit number.
constexpr unsigned int CONNECT_MAX_TIMEOUT = 2147483;

// The longest password read from the terminal, in bytes.
constexpr int CONNECT_MAX_PASSWORD = 1024;

// The long options, ended by an all-zero entry; pass to getopt_long.
extern const struct option connect_long_options[];

// Forgets every connection setting (the state before any option was read).
void connect_reset();

// Records long option code (OPT_USER .. OPT_SSL_VERIFY_SERVER_CERT) with its
// argument (null when it has none). Returns 0, or -1 with *reason pointing
// at a static one-line text (no newline) that says what is wrong; the text
// stays valid until the next call. An option file is opened here, without
// blocking, and kept open until connect_server or connect_reset.
int connect_read_option(int code, const char* arg, const char** reason);

// The path of the option file that --defaults-file named and that is to be
// read, or null: an input, which no output of the run may be.
const char* connect_option_file();

// Overwrites with 'x' every password text that --password=PASSWORD left in
// argv, so that other users do not see it in the process list. Call it with
// the program's own argc and argv after reading the options; does nothing
// when no password was given on the command line.
void connect_hide_password(int argc, char** argv);

// Prints one line per connection option on standard output, for --help.
void connect_print_long_usage();

// Prints the lines of --help and --version on standard output, for --help.
void connect_print_program_usage();

// Prints the warnings about the settings on the error stream: an option
// file ignored because every user may write it, a password given on the
// command line. Then, when --password was given without a
// value, asks for it on the controlling terminal with echo off (the prompt
// on the error stream). Returns 0, or -1 after printing why on the error
// stream (no terminal, read error, too long a password).
int connect_prompt_password();

// Applies the settings to conn (option file groups "client" and group, TLS,
// timeout) and connects to host (null: the library's default). Returns conn,
// or null with the library's error text available from mysql_error(conn).
MYSQL* connect_server(MYSQL* conn, const char* host, const char* group);

// For a run that makes several connections: connect_server keeps the
// password and the option file for the next one, until connect_reset.
void connect_keep_settings();

#endif  // COMMON_CONNECT_H
