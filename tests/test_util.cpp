#include "tests/test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// "<suite>.<test>" of the running test, or "none" outside of any test.
std::string current_test_name() {
  const testing::TestInfo* info =
      testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "none";
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Removes the test's folder once nothing is left in it; a folder still in
// use by another guard stays.
void remove_temp_dir_if_empty() {
  std::string dir = test_temp_dir();
  dir.pop_back();
  rmdir(dir.c_str());
}

// Closes a descriptor it owns unless release() handed it on.
struct fd_guard {
  int fd;
  explicit fd_guard(int f = -1) : fd(f) {}
  ~fd_guard() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
};

// The two ends of a pipe, both close-on-exec; false when none could be made.
bool make_pipe(fd_guard& read_end, fd_guard& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

// Moves what is available on fd into text; closes fd at end of file.
void drain(fd_guard& fd, std::string& text) {
  char buffer[65536];
  ssize_t n = read(fd.fd, buffer, sizeof buffer);
  if (n > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

struct connection_close {
  void operator()(MYSQL* conn) const { mysql_close(conn); }
};
using connection_ptr = std::unique_ptr<MYSQL, connection_close>;

struct result_free {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using result_ptr = std::unique_ptr<MYSQL_RES, result_free>;

// The test program's shared connection to `test`; it takes several
// statements in one call so that a test can set up its tables in one go.
// Null after an ADD_FAILURE when it cannot be made; then tried again on the
// next call.
MYSQL* shared_connection() {
  static connection_ptr conn;
  if (conn) return conn.get();
  conn.reset(mysql_init(nullptr));
  if (!conn) {
    ADD_FAILURE() << "mysql_init failed";
    return nullptr;
  }
  if (!mysql_real_connect(conn.get(), nullptr, nullptr, nullptr, "test", 0,
                          nullptr, CLIENT_MULTI_STATEMENTS)) {
    ADD_FAILURE() << "cannot connect to the test server (MYSQL_UNIX_PORT="
                  << (getenv("MYSQL_UNIX_PORT") ? getenv("MYSQL_UNIX_PORT")
                                                : "unset")
                  << "): " << mysql_error(conn.get());
    conn.reset();
    return nullptr;
  }
  return conn.get();
}

// Reads the results of the statements after the first, whose result the
// caller has taken, so the connection is ready for the next call. Returns
// false after an ADD_FAILURE when one of them failed.
bool finish_results(MYSQL* conn, const std::string& statement) {
  while (true) {
    int next = mysql_next_result(conn);
    if (next < 0) return true;
    if (next > 0) {
      ADD_FAILURE() << "SQL failed: " << statement << "\n" << mysql_error(conn);
      return false;
    }
    result_ptr ignored(mysql_store_result(conn));
  }
}

}  // namespace

std::string test_temp_dir() {
  std::string dir = testing::TempDir() + "xb-" + std::to_string(getpid()) +
                    "-" + current_test_name();
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir + "/";
}

scoped_file::scoped_file(const std::string& name)
    : path(test_temp_dir() + name) {
  unlink(path.c_str());
}

scoped_file::~scoped_file() {
  unlink(path.c_str());
  remove_temp_dir_if_empty();
}

scoped_dir::scoped_dir(const std::string& name) : path(test_temp_dir() + name) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path, ignored);
}

scoped_dir::~scoped_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  remove_temp_dir_if_empty();
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  return !file.fail();
}

std::string read_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "";
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

run_result run_program(const std::vector<std::string>& argv,
                       const std::string& stdin_text) {
  run_result result{-1, "", ""};
  if (argv.empty()) return result;

  // A program that ends without reading all of its input must not end the
  // test with SIGPIPE; the child gets the default action back before exec.
  signal(SIGPIPE, SIG_IGN);

  fd_guard in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) ||
      !make_pipe(err_read, err_write)) {
    result.err = "run_program: no pipe";
    return result;
  }

  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    result.err = "run_program: fork failed";
    return result;
  }
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (dup2(in_read.fd, 0) < 0 || dup2(out_write.fd, 1) < 0 ||
        dup2(err_write.fd, 2) < 0) {
      _exit(127);
    }
    execvp(args[0], args.data());
    const char message[] = "run_program: cannot execute the program\n";
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
    _exit(127);
  }
  in_read.reset();
  out_write.reset();
  err_write.reset();

  // The three streams are served together: a program that writes much on
  // one stream while the test waits on another would otherwise block both.
  std::size_t written = 0;
  if (stdin_text.empty()) in_write.reset();
  if (in_write.fd >= 0) fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    pollfd fds[3] = {{out_read.fd, POLLIN, 0},
                     {err_read.fd, POLLIN, 0},
                     {in_write.fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) drain(out_read, result.out);
    if (fds[1].revents) drain(err_read, result.err);
    if (fds[2].revents) {
      ssize_t n = write(in_write.fd, stdin_text.data() + written,
                        stdin_text.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A closed reader (EPIPE) takes no more input either.
      if (written == stdin_text.size() ||
          (n < 0 && errno != EAGAIN && errno != EINTR)) {
        in_write.reset();
      }
    }
  }
  in_write.reset();

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

int test_server_port() {
  const char* dir = getenv("XB_SERVER_DIR");
  if (!dir) return -1;
  std::string text = read_bytes(std::string(dir) + "/port");
  char* end = nullptr;
  long port = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || port <= 0 || port > 65535) return -1;
  return static_cast<int>(port);
}

MYSQL* test_connect() {
  MYSQL* conn = mysql_init(nullptr);
  if (!conn) {
    ADD_FAILURE() << "mysql_init failed";
    return nullptr;
  }
  if (!mysql_real_connect(conn, nullptr, nullptr, nullptr, "test", 0, nullptr,
                          0)) {
    ADD_FAILURE() << "cannot connect to the test server: " << mysql_error(conn);
    mysql_close(conn);
    return nullptr;
  }
  return conn;
}

bool sql_exec(const std::string& statement) {
  MYSQL* conn = shared_connection();
  if (!conn) return false;
  if (mysql_real_query(conn, statement.data(), statement.size()) != 0) {
    ADD_FAILURE() << "SQL failed: " << statement << "\n" << mysql_error(conn);
    return false;
  }
  result_ptr ignored(mysql_store_result(conn));
  return finish_results(conn, statement);
}

std::vector<std::vector<std::optional<std::string>>> sql_rows(
    const std::string& query) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  MYSQL* conn = shared_connection();
  if (!conn) return rows;
  if (mysql_real_query(conn, query.data(), query.size()) != 0) {
    ADD_FAILURE() << "SQL failed: " << query << "\n" << mysql_error(conn);
    return rows;
  }
  result_ptr result(mysql_store_result(conn));
  if (!result) {
    ADD_FAILURE() << "SQL gave no rows: " << query << "\n" << mysql_error(conn);
    finish_results(conn, query);
    return rows;
  }
  unsigned int columns = mysql_num_fields(result.get());
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    unsigned long* lengths = mysql_fetch_lengths(result.get());
    std::vector<std::optional<std::string>>& values = rows.emplace_back();
    for (unsigned int i = 0; i < columns; i++) {
      if (row[i]) {
        values.emplace_back(std::string(row[i], lengths[i]));
      } else {
        values.emplace_back(std::nullopt);
      }
    }
  }
  result.reset();
  if (!finish_results(conn, query)) rows.clear();
  return rows;
}

scoped_database::scoped_database() {
  std::string id = "t_";
  for (char c : current_test_name()) {
    if (c >= 'A' && c <= 'Z') {
      id += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      id += c;
    } else {
      id += '_';
    }
  }
  // 64 characters is the server's limit for a database name.
  name = id.substr(0, 64);
  sql_exec("DROP DATABASE IF EXISTS `" + name + "`");
  sql_exec("CREATE DATABASE `" + name +
           "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
  sql_exec("USE `" + name + "`");
}

scoped_database::~scoped_database() {
  sql_exec("DROP DATABASE IF EXISTS `" + name + "`");
  sql_exec("USE test");
}
