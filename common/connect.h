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
// The settings are one record, connect_settings, that each program's
// settings hold: filled by connect_read_option while the options are read,
// completed by connect_prompt_password, and only read after that. Copies of
// the record share the password and the option file: the password is kept in
// one private copy, wiped before it is freed, when the last record that
// holds it goes; the option file's descriptor is closed then, once. Every
// connection made with the settings (several files, --use-threads) logs in
// with the same password. No text of this module ever shows it. From the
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

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A password, NUL-terminated; its bytes are overwritten before the memory
// is freed. Held through a shared pointer, so that copies of the settings
// share the one copy of the text.
struct connect_password {
  std::unique_ptr<char[]> text;
  std::size_t length = 0;

  connect_password() = default;
  ~connect_password();
  connect_password(const connect_password&) = delete;
  connect_password& operator=(const connect_password&) = delete;
};

// The option file of --defaults-file, as given, and a descriptor open on it
// from the check on: the library reads the file through the descriptor, so
// it reads the very file that was checked, whatever happens to the path in
// between. The descriptor is closed when the holder goes, once, whatever
// number of settings records shared it.
struct connect_option_source {
  std::string path;
  int fd = -1;

  connect_option_source() = default;
  ~connect_option_source();
  connect_option_source(const connect_option_source&) = delete;
  connect_option_source& operator=(const connect_option_source&) = delete;
};

// Everything the long options set. Written only by connect_read_option and
// connect_prompt_password; a new record is the state before any option.
// Safe to copy: a copy shares the password and the option file.
struct connect_settings {
  bool any_option = false;  // a long option was read: more than the plain
                            // connect
  std::optional<std::string> user;  // --user
  // --password; null: none given, so the option file or MYSQL_PWD may give
  // one.
  std::shared_ptr<const connect_password> password;
  bool ask_password = false;  // the last --password had no value
  // Every non-empty --password=PASSWORD value read, inside the program's
  // argv: to warn about and to hide.
  std::vector<const char*> password_args;
  unsigned int port = 0;              // --port; 0: not given
  std::optional<std::string> socket;  // --socket
  unsigned int connect_timeout = 0;   // --connect-timeout; 0: not given
  // --defaults-file accepted; null: none.
  std::shared_ptr<const connect_option_source> option_file;
  // The last --defaults-file was writable by every user: ignored, and the
  // warning about it not yet printed.
  std::optional<std::string> ignored_file;
  std::optional<std::string> ssl_ca;    // --ssl-ca
  std::optional<std::string> ssl_cert;  // --ssl-cert
  std::optional<std::string> ssl_key;   // --ssl-key
  bool ssl_verify_server_cert = false;  // --ssl-verify-server-cert
};

// Records long option code (OPT_USER .. OPT_SSL_VERIFY_SERVER_CERT) with its
// argument (null when it has none) into *settings. Returns 0, or -1 with
// *reason set to a one-line text (no newline) that says what is wrong. An
// option file is opened here, without blocking, and kept open as long as
// settings (or a copy of them) hold it.
int connect_read_option(connect_settings* settings, int code, const char* arg,
                        std::string* reason);

// The path of the option file that --defaults-file named and that is to be
// read, or null: an input, which no output of the run may be.
const char* connect_option_file(const connect_settings& settings);

// Overwrites with 'x' every password text that --password=PASSWORD left in
// argv, so that other users do not see it in the process list. Call it with
// the program's own argc and argv after reading the options; does nothing
// when no password was given on the command line.
void connect_hide_password(const connect_settings& settings, int argc,
                           char** argv);

// Prints one line per connection option on standard output, for --help.
void connect_print_long_usage();

// Prints the lines of --help and --version on standard output, for --help.
void connect_print_program_usage();

// Prints the warnings about *settings on the error stream: an option file
// ignored because every user may write it (the first call only), a password
// given on the command line. Then, when --password was given without a value,
// asks for it on the controlling terminal with echo off (the prompt on the
// error stream) and puts it into *settings. Returns 0, or -1 after printing why
// on the error stream (no terminal, read error, too long a password).
int connect_prompt_password(connect_settings* settings);

// Applies settings to conn (option file groups "client" and group, TLS,
// timeout) and connects to host (null: the library's default). The settings
// keep the password and the option file for further connections. Returns
// conn, or null with the library's error text available from
// mysql_error(conn).
MYSQL* connect_server(MYSQL* conn, const connect_settings& settings,
                      const char* host, const char* group);

#endif  // COMMON_CONNECT_H
