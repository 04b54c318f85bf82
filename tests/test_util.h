// Helpers for the test programs: files that clean up after themselves,
// running a built program, and SQL against the throwaway test server.
//
// Temporary files live in a folder of the running test alone:
//   <gtest TempDir>/xb-<pid>-<suite>.<test>/<name>
// Each guard removes what it made, also when an ASSERT leaves the test
// early, and the folder goes with the last guard.
//
// The server is the one scripts/test_server.sh starts for the CTest fixture
// "server" (see tests/CMakeLists.txt, xb_server_tests): the client library
// finds its socket through MYSQL_UNIX_PORT, and $XB_SERVER_DIR/port holds
// its TCP port on 127.0.0.1. SQL failures are reported with ADD_FAILURE,
// naming the statement and the server's text, so a test need not repeat it.
#ifndef TESTS_TEST_UTIL_H
#define TESTS_TEST_UTIL_H

#include <mysql.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// The running test's own temporary folder, made on first use; ends in '/'.
std::string test_temp_dir();

// A path in the test's temporary folder. Makes no file; removes the file
// of that path, if any, when the guard ends.
struct scoped_file {
  std::string path;
  explicit scoped_file(const std::string& name);
  ~scoped_file();
  scoped_file(const scoped_file&) = delete;
  scoped_file& operator=(const scoped_file&) = delete;
};

// A new empty folder in the test's temporary folder (an old one of the same
// name is emptied first). Removes it with everything in it when the guard
// ends.
struct scoped_dir {
  std::string path;  // no trailing '/'
  explicit scoped_dir(const std::string& name);
  ~scoped_dir();
  scoped_dir(const scoped_dir&) = delete;
  scoped_dir& operator=(const scoped_dir&) = delete;
};

// The names in folder dir, sorted; hidden ones too. Empty when dir cannot
// be read.
std::vector<std::string> files_in(const std::string& dir);

// Writes bytes as the whole content of path. Returns false when the file
// cannot be written completely.
bool write_bytes(const std::string& path, const std::string& bytes);

// The whole content of path; empty when it cannot be read.
std::string read_bytes(const std::string& path);

// Sets an environment variable for the life of the guard (unsets it for a
// null value) and restores the earlier state afterwards.
struct scoped_env {
  std::string name;
  std::optional<std::string> old;
  scoped_env(const std::string& n, const char* value) : name(n) {
    if (const char* v = getenv(n.c_str())) old = v;
    if (value) {
      setenv(n.c_str(), value, 1);
    } else {
      unsetenv(n.c_str());
    }
  }
  ~scoped_env() {
    if (old) {
      setenv(name.c_str(), old->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;
};

// What a finished program left: its exit code, or -1 when a signal ended it
// (or it could not be started), and everything it wrote on each stream.
struct run_result {
  int status;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path, or a name looked up in PATH) with argv, no shell,
// with stdin_text on its standard input and this process's environment.
// Waits for its end. A program that cannot be started exits with 127 and a
// line on its error stream. Leaves SIGPIPE ignored in the test process, so
// that a program which stops reading its input does not end the test.
run_result run_program(const std::vector<std::string>& argv,
                       const std::string& stdin_text = "");

// The throwaway server's TCP port, from $XB_SERVER_DIR/port; -1 when the
// variable or the file is missing.
int test_server_port();

// A new connection to database `test`, made as the programs make theirs:
// no host, user or password, so the socket from MYSQL_UNIX_PORT and the OS
// login apply. The caller closes it with mysql_close. Null after an
// ADD_FAILURE with the client library's text.
MYSQL* test_connect();

// Runs statement (several, separated by ';', are allowed) on the shared
// connection of this test program and discards any result. Returns false
// after an ADD_FAILURE naming the failing statement and the server's text.
bool sql_exec(const std::string& statement);

// The rows of query's result on the shared connection, every value as the
// server sent its bytes, SQL NULL as nullopt. Empty after an ADD_FAILURE
// when the query fails or returns no result set.
std::vector<std::vector<std::optional<std::string>>> sql_rows(
    const std::string& query);

// A database of the running test alone, named t_<suite>_<test> in lower
// case (letters, digits, '_'; at most 64 characters), made afresh with
// utf8mb4 and made the default of the shared connection. Dropped when the
// guard ends; the shared connection returns to `test`.
struct scoped_database {
  std::string name;
  scoped_database();
  ~scoped_database();
  scoped_database(const scoped_database&) = delete;
  scoped_database& operator=(const scoped_database&) = delete;
};

#endif  // TESTS_TEST_UTIL_H
