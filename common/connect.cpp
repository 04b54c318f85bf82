#include "common/connect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

const struct option connect_long_options[] = {
    {"user", required_argument, nullptr, OPT_USER},
    // The value must be attached (--password=secret): a separate word after
    // --password would be taken for the file path.
    {"password", optional_argument, nullptr, OPT_PASSWORD},
    {"port", required_argument, nullptr, OPT_PORT},
    {"socket", required_argument, nullptr, OPT_SOCKET},
    {"connect-timeout", required_argument, nullptr, OPT_CONNECT_TIMEOUT},
    {"defaults-file", required_argument, nullptr, OPT_DEFAULTS_FILE},
    {"ssl-ca", required_argument, nullptr, OPT_SSL_CA},
    {"ssl-cert", required_argument, nullptr, OPT_SSL_CERT},
    {"ssl-key", required_argument, nullptr, OPT_SSL_KEY},
    {"ssl-verify-server-cert", no_argument, nullptr,
     OPT_SSL_VERIFY_SERVER_CERT},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

namespace {

// A core file or a debugger would show a password to whoever may read the
// process's memory. From the first password on, the process is not
// dumpable: no core file, and /proc/<pid>/mem and ptrace are for the
// superuser alone. It stays so to the end of the run, since the client
// library keeps the password it logged in with inside the connection handle
// until the handle is closed.
void hold_secret() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

// A new password holder with a copy of the length bytes at text, or null
// when there is no memory for it.
std::shared_ptr<const connect_password> copy_password(const char* text,
                                                      std::size_t length) {
  hold_secret();
  std::unique_ptr<connect_password> holder(new (std::nothrow) connect_password);
  if (!holder) return nullptr;
  holder->text.reset(new (std::nothrow) char[length + 1]);
  if (!holder->text) return nullptr;
  std::memcpy(holder->text.get(), text, length);
  holder->text[length] = '\0';
  holder->length = length;
  return std::shared_ptr<const connect_password>(std::move(holder));
}

// Reads text as a whole decimal number from 1 to max: digits only, no sign,
// no blanks. Returns 0 with *value set, or -1.
int read_number(const char* text, unsigned long max, unsigned int* value) {
  if (*text == '\0') return -1;
  unsigned long number = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return -1;
    number = number * 10 + static_cast<unsigned long>(*p - '0');
    // Checked at every digit, so a long run of digits cannot overflow.
    if (number > max) return -1;
  }
  if (number == 0) return -1;
  *value = static_cast<unsigned int>(number);
  return 0;
}

// True for the null device: --defaults-file=/dev/null is the client tools'
// way of saying "no option file", and reading it ends at once.
bool is_null_device(const struct stat& info) {
  return S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 &&
         minor(info.st_rdev) == 3;
}

// Opens path for reading and requires a regular file (or the null device).
// Returns the open descriptor, or -1 with *reason set. The client library reads
// the file only when it connects and then passes over a file it cannot read in
// silence, so the check is made here, where the user can still be told.
// Anything but a regular file is refused: a named pipe would hang the
// library's read, a device such as /dev/zero would feed it forever.
int open_option_file(const char* path, std::string* reason) {
  // O_NONBLOCK: opening a named pipe without a writer must not hang; the
  // descriptor is only looked at, never read.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const char* why = nullptr;
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    why = std::strerror(EISDIR);
  } else if (!S_ISREG(info.st_mode) && !is_null_device(info)) {
    why = "Not a regular file";
  }
  if (why) {
    if (fd >= 0) close(fd);
    *reason = std::string("Can't read option file ") + path + ": " + why;
    return -1;
  }
  return fd;
}

// Option files that include each other deeper than this are refused: a file
// that includes itself would never end.
constexpr int OPTION_INCLUDE_DEPTH = 8;

// The text of the regular file open at fd, up to 1 MiB: option files are
// small, and a larger one is no option file.
std::string option_file_text(int fd) {
  std::string text;
  char buffer[4096];
  off_t pos = 0;
  while (text.size() < (1u << 20)) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, pos);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    pos += got;
  }
  return text;
}

int check_option_includes(int fd, int depth, std::string* reason);

// Checks one file named by !include, or found by !includedir, as the
// named file itself is checked. Returns 0, or -1 with *reason set.
int check_included_file(const std::string& path, int depth,
                        std::string* reason) {
  const int fd = open_option_file(path.c_str(), reason);
  if (fd < 0) return -1;
  const int checked = check_option_includes(fd, depth + 1, reason);
  close(fd);
  return checked;
}

// The client library reads the files that an option file includes
// (!include FILE, !includedir DIR: its *.cnf files) when it connects, and
// would hang on a named pipe there as on the file itself: every included
// file is checked as the named one is, before anything is read. Returns 0,
// or -1 with *reason set.
int check_option_includes(int fd, int depth, std::string* reason) {
  const std::string text = option_file_text(fd);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] != '!') continue;
    line.erase(0, first);
    const std::size_t last = line.find_last_not_of(" \t\r");
    line.erase(last + 1);
    const bool is_dir = line.compare(0, 11, "!includedir") == 0;
    const std::size_t word = is_dir ? 11 : 8;
    if (!is_dir && line.compare(0, 8, "!include") != 0) continue;
    if (line.size() <= word || (line[word] != ' ' && line[word] != '\t')) {
      continue;
    }
    const std::string name = line.substr(line.find_first_not_of(" \t", word));
    if (depth >= OPTION_INCLUDE_DEPTH) {
      *reason = "Can't read option file " + name + ": too many nested includes";
      return -1;
    }
    if (!is_dir) {
      if (check_included_file(name, depth, reason) != 0) return -1;
      continue;
    }
    DIR* dir = opendir(name.c_str());
    // A folder that cannot be read is passed over by the library too.
    if (!dir) continue;
    std::vector<std::string> files;
    while (const dirent* entry = readdir(dir)) {
      const std::size_t length = std::strlen(entry->d_name);
      if (length > 4 && std::strcmp(entry->d_name + length - 4, ".cnf") == 0) {
        files.push_back(name + "/" + entry->d_name);
      }
    }
    closedir(dir);
    for (const std::string& file : files) {
      if (check_included_file(file, depth, reason) != 0) return -1;
    }
  }
  return 0;
}

// Returns 1 when the file open at fd is a regular file that every user may
// write, else 0. The null device is writable by all and holds nothing.
int is_world_writable(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
         (info.st_mode & S_IWOTH) != 0;
}

// Makes the client library read the option file into conn's options now,
// before the program's and the command line's settings are applied, so that
// these win. The library reads the file only at the start of
// mysql_real_connect, and a setting it reads there replaces one made before
// (a default-character-set line would undo the program's character set).
// So a first connect is made that cannot reach any server: the library reads
// the file, the attempt fails at once, and CLIENT_REMEMBER_OPTIONS keeps
// what was read. The library reads a file only once per handle, so the real
// connect does not read it again. Returns 0, or -1 when the library could
// not take a setting (only when memory runs out).
int read_option_file(MYSQL* conn, const char* path, const char* group) {
  // The program's own choices, to be restored after the file. The name of
  // the character set is read from the options themselves: the library's
  // getter reports the handle's character set object instead, which
  // mysql_init has already set to the library's default.
  std::optional<std::string> program_charset;
  if (conn->options.charset_name) program_charset = conn->options.charset_name;
  unsigned int program_protocol = MYSQL_PROTOCOL_DEFAULT;
  mysql_get_optionv(conn, MYSQL_OPT_PROTOCOL, &program_protocol);

  // Two locks keep the first attempt off every server. The shared-memory
  // protocol exists only on Windows: elsewhere the library refuses it right
  // after reading the file, before it opens any socket. Should the file name
  // a protocol of its own, the attempt goes to the limited broadcast
  // address, which the kernel refuses for TCP before a packet leaves.
  unsigned int refused_protocol = MYSQL_PROTOCOL_MEMORY;
  if (mysql_optionsv(conn, MYSQL_READ_DEFAULT_FILE, path) != 0 ||
      mysql_optionsv(conn, MYSQL_READ_DEFAULT_GROUP, group) != 0 ||
      mysql_optionsv(conn, MYSQL_OPT_PROTOCOL, &refused_protocol) != 0) {
    return -1;
  }
  if (mysql_real_connect(conn, "255.255.255.255", nullptr, nullptr, nullptr, 9,
                         nullptr, CLIENT_REMEMBER_OPTIONS)) {
    // Cannot happen (see above); the handle is then connected to something
    // that is not the server asked for, and is not used.
    return -1;
  }

  unsigned int file_protocol = MYSQL_PROTOCOL_MEMORY;
  mysql_get_optionv(conn, MYSQL_OPT_PROTOCOL, &file_protocol);
  if (file_protocol == MYSQL_PROTOCOL_MEMORY &&
      mysql_optionsv(conn, MYSQL_OPT_PROTOCOL, &program_protocol) != 0) {
    return -1;
  }
  if (program_charset && mysql_optionsv(conn, MYSQL_SET_CHARSET_NAME,
                                        program_charset->c_str()) != 0) {
    return -1;
  }
  return 0;
}

// Applies the settings of the command line that are not arguments of
// mysql_real_connect. Returns 0, or -1 when the library could not take one.
int apply_command_line(MYSQL* conn, const connect_settings& settings) {
  int failed = 0;
  if (settings.connect_timeout != 0) {
    failed |= mysql_optionsv(conn, MYSQL_OPT_CONNECT_TIMEOUT,
                             &settings.connect_timeout);
  }
  // The library connects to "localhost" (or no host) through its unix
  // socket, where a port means nothing: a port asked for on the command line
  // without a socket means TCP, or the user would silently reach whatever
  // server listens on the default socket.
  if (settings.port != 0 && !settings.socket) {
    unsigned int tcp = MYSQL_PROTOCOL_TCP;
    failed |= mysql_optionsv(conn, MYSQL_OPT_PROTOCOL, &tcp);
  }
  if (settings.ssl_ca) {
    failed |= mysql_optionsv(conn, MYSQL_OPT_SSL_CA, settings.ssl_ca->c_str());
  }
  if (settings.ssl_cert) {
    failed |=
        mysql_optionsv(conn, MYSQL_OPT_SSL_CERT, settings.ssl_cert->c_str());
  }
  if (settings.ssl_key) {
    failed |=
        mysql_optionsv(conn, MYSQL_OPT_SSL_KEY, settings.ssl_key->c_str());
  }
  if (settings.ssl_verify_server_cert) {
    my_bool verify = 1;
    failed |= mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  return failed ? -1 : 0;
}

// Owns the descriptor of the terminal and its settings until it ends: then
// the echo comes back and the descriptor is closed, on every path.
struct terminal_guard {
  int fd;
  bool restore = false;
  termios saved{};
  explicit terminal_guard(int f) : fd(f) {}
  ~terminal_guard() {
    if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
    if (fd >= 0) close(fd);
  }
  terminal_guard(const terminal_guard&) = delete;
  terminal_guard& operator=(const terminal_guard&) = delete;
};

}  // namespace

connect_password::~connect_password() {
  if (text) explicit_bzero(text.get(), length);
}

connect_option_source::~connect_option_source() {
  if (fd >= 0) close(fd);
}

int connect_read_option(connect_settings* settings, int code, const char* arg,
                        std::string* reason) {
  connect_settings& st = *settings;
  switch (code) {
    case OPT_USER: st.user = arg; break;
    case OPT_PASSWORD:
      if (!arg) {
        st.password.reset();
        st.ask_password = true;
        break;
      }
      st.password = copy_password(arg, std::strlen(arg));
      if (!st.password) {
        *reason = "Out of memory";
        return -1;
      }
      st.ask_password = false;
      // An empty value shows nothing worth hiding or warning about.
      if (*arg != '\0') st.password_args.push_back(arg);
      break;
    case OPT_PORT:
      if (read_number(arg, 65535, &st.port) != 0) {
        *reason = std::string("Invalid port number: ") + arg;
        return -1;
      }
      break;
    case OPT_SOCKET: st.socket = arg; break;
    case OPT_CONNECT_TIMEOUT:
      if (read_number(arg, CONNECT_MAX_TIMEOUT, &st.connect_timeout) != 0) {
        *reason = std::string("Invalid connect timeout: ") + arg;
        return -1;
      }
      break;
    case OPT_DEFAULTS_FILE: {
      // The last --defaults-file is the one read; an earlier one goes.
      st.option_file.reset();
      st.ignored_file.reset();
      std::shared_ptr<connect_option_source> source =
          std::make_shared<connect_option_source>();
      source->fd = open_option_file(arg, reason);
      if (source->fd < 0) return -1;
      // Anyone may have put a password or a server of theirs into such a
      // file: it is not read, as the client tools do, with their warning.
      if (is_world_writable(source->fd)) {
        st.ignored_file = arg;
        break;
      }
      if (check_option_includes(source->fd, 0, reason) != 0) return -1;
      // The file may hold a password, which the library then keeps.
      hold_secret();
      source->path = arg;
      st.option_file = std::move(source);
      break;
    }
    case OPT_SSL_CA: st.ssl_ca = arg; break;
    case OPT_SSL_CERT: st.ssl_cert = arg; break;
    case OPT_SSL_KEY: st.ssl_key = arg; break;
    case OPT_SSL_VERIFY_SERVER_CERT: st.ssl_verify_server_cert = true; break;
    default: *reason = "Unsupported connection option"; return -1;
  }
  st.any_option = true;
  return 0;
}

void connect_hide_password(const connect_settings& settings, int argc,
                           char** argv) {
  // getopt_long handed over pointers into the words; find those words to
  // write through the program's own (writable) argv.
  for (const char* password : settings.password_args) {
    for (int i = 0; i < argc; i++) {
      if (!argv[i]) continue;
      std::size_t length = std::strlen(argv[i]);
      for (std::size_t at = 0; at < length; at++) {
        if (argv[i] + at == password)
          std::memset(argv[i] + at, 'x', length - at);
      }
    }
  }
}

void connect_print_long_usage() {
  std::printf(
      "  --user=NAME               account name on the server (default: your\n"
      "                            login name)\n"
      "  --password[=PASSWORD]     password; without a value, asked on the "
      "terminal\n"
      "  --port=PORT               connect over TCP to this port, also on "
      "this host\n"
      "                            (default: the socket; 3306 with -h)\n"
      "  --socket=PATH             unix socket of a server on this host\n"
      "  --connect-timeout=SECONDS give up connecting after so many "
      "seconds\n"
      "  --defaults-file=FILE      read groups [client] and [program name] "
      "of FILE\n"
      "                            (default: no option file is read)\n"
      "  --ssl-ca=FILE             authorities trusted to sign the server "
      "certificate\n"
      "  --ssl-cert=FILE           client certificate for TLS\n"
      "  --ssl-key=FILE            key of the client certificate\n"
      "  --ssl-verify-server-cert  require TLS and a valid certificate for "
      "the host\n");
}

void connect_print_program_usage() {
  std::printf(
      "  --help                    print this help and exit\n"
      "  --version                 print the version line and exit\n");
}

int connect_prompt_password(connect_settings* settings) {
  connect_settings& st = *settings;
  if (st.ignored_file) {
    std::fprintf(stderr,
                 "Warning: World-writable config file '%s' is ignored\n",
                 st.ignored_file->c_str());
    st.ignored_file.reset();
  }
  // The library logs in with MYSQL_PWD when no password is given; it is in
  // this process's memory from the start.
  if (std::getenv("MYSQL_PWD")) hold_secret();
  if (!st.password_args.empty()) {
    std::fprintf(stderr,
                 "Warning: a password on the command line can be seen by "
                 "other users of this machine.\n");
  }
  if (!st.ask_password) return 0;

  terminal_guard tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.fd < 0) {
    std::fprintf(stderr, "Can't ask for the password: there is no terminal.\n");
    return -1;
  }
  if (tcgetattr(tty.fd, &tty.saved) == 0) {
    termios quiet = tty.saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(tty.fd, TCSAFLUSH, &quiet) == 0) tty.restore = true;
  }
  std::fputs("Enter password: ", stderr);
  std::fflush(stderr);

  char buffer[CONNECT_MAX_PASSWORD];
  std::size_t length = 0;
  bool too_long = false;
  bool failed = false;
  while (true) {
    char c;
    ssize_t n = read(tty.fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0 || c == '\n' || c == '\r') break;
    if (length < sizeof buffer) {
      buffer[length++] = c;
    } else {
      too_long = true;
    }
  }
  // The user's Enter was not echoed.
  std::fputs("\n", stderr);

  int status = 0;
  if (failed) {
    std::fprintf(stderr, "Couldn't read the password from the terminal.\n");
    status = -1;
  } else if (too_long) {
    std::fprintf(stderr, "The password is longer than %d bytes.\n",
                 CONNECT_MAX_PASSWORD);
    status = -1;
  } else if (!(st.password = copy_password(buffer, length))) {
    std::fprintf(stderr, "Out of memory for the password.\n");
    status = -1;
  } else {
    st.ask_password = false;
  }
  explicit_bzero(buffer, sizeof buffer);
  return status;
}

const char* connect_option_file(const connect_settings& settings) {
  return settings.option_file ? settings.option_file->path.c_str() : nullptr;
}

MYSQL* connect_server(MYSQL* conn, const connect_settings& settings,
                      const char* host, const char* group) {
  if (std::getenv("MYSQL_PWD")) hold_secret();
  if (!settings.any_option) {
    return mysql_real_connect(conn, host, nullptr, nullptr, nullptr, 0, nullptr,
                              0);
  }
  // The library opens the file by name: the name of the descriptor that
  // was checked, where /proc shows it, else the path as given.
  std::string option_file;
  if (settings.option_file) {
    option_file = "/proc/self/fd/" + std::to_string(settings.option_file->fd);
    if (access(option_file.c_str(), R_OK) != 0) {
      option_file = settings.option_file->path;
    }
  }
  if (settings.option_file &&
      read_option_file(conn, option_file.c_str(), group) != 0) {
    return nullptr;
  }
  if (apply_command_line(conn, settings) != 0) return nullptr;
  // Arguments of mysql_real_connect win over the option file by the
  // library's own rule; a null one leaves the choice to the file, then to
  // the library's defaults (MYSQL_PWD for the password).
  return mysql_real_connect(
      conn, host, settings.user ? settings.user->c_str() : nullptr,
      settings.password ? settings.password->text.get() : nullptr, nullptr,
      settings.port, settings.socket ? settings.socket->c_str() : nullptr, 0);
}
