// The built xbimport's bulk paths beyond the temporary file: -q --local
// streams the records through the connection, in a transaction that a
// single warning rolls back; a signal removes the temporary file of -q; the
// progress line shows on request only.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// The process ids whose command line holds text.
std::vector<pid_t> processes_naming(const std::string& text) {
  // Finds the running importer by its command line, since run_xbimport gives its caller no process
  // id. The list is empty if /proc cannot be opened.
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = readdir(proc)) {
    // atol gives 0 for entries that are no process, such as "self", and these are passed over. So
    // is the test itself, which must not receive its own signal.
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0 || pid == getpid()) continue;
    // A process may end between the listing and this read. The stream then yields nothing, the
    // line stays empty and does not match.
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline");
    std::string line((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos &&
        line.find("xbimport") != std::string::npos) {
      pids.push_back(pid);
    }
  }
  closedir(proc);
  return pids;
}

// The quick-mode files in /tmp.
std::vector<std::string> quick_files() {
  std::vector<std::string> names;
  DIR* dir = opendir("/tmp");
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    // rfind with position 0 tests only the beginning of the name. Files left by other runs match
    // too, so callers compare with a list taken earlier instead of expecting none.
    if (std::string(entry->d_name).rfind("xbim", 0) == 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

}  // namespace

TEST(XbimportLocal, StreamsTheRecordsThroughTheConnection) {
  scoped_database db;
  scoped_file file("in.dbf");
  // The last argument marks record 1, counted from zero, as deleted: "gone" must not arrive. The
  // quote and the backslash would come out changed if the stream were escaped wrongly, and the
  // empty number is expected as 0.
  ASSERT_NO_FATAL_FAILURE(write_table(
      file.path, {{"NAME", 'C', 8, 0}, {"N", 'N', 5, 1}},
      {{"Ann", "1.5"}, {"gone", "0"}, {"O'Hara", "-2"}, {"back\\sl", ""}},
      {1}));
  const run_result r = run_xbimport(
      {"-c", "-q", "--local", "--report", "-d", db.name, "-t", "t", file.path});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Records: 4  Loaded: 3  Deleted: 1  Refused: 0  Warnings: 0\n",
            r.out);
  EXPECT_EQ("", r.err);
  // BINARY sorts by bytes, capitals before small letters, so the order does not depend on the
  // column's collation.
  EXPECT_EQ("Ann|1.5\nO'Hara|-2\nback\\sl|0\n",
            table_text("SELECT * FROM t ORDER BY BINARY NAME"));
}

TEST(XbimportLocal, ARefusalOrAWarningLoadsNothing) {
  // A strict server refuses the load; without strict mode the server takes
  // the value cut short and warns, and the warning rolls the load back.
  const std::string mode = table_text("SELECT @@GLOBAL.sql_mode");
  // A null sql_mode leaves the server's setting alone, so the first case relies on a server that
  // is strict by default. The empty one turns strict mode off. "long" has four characters for a
  // varchar(3), hence row 2 in both messages.
  struct {
    const char* sql_mode;
    const char* err;
  } const cases[] = {
      {nullptr,
       "Error sending LOAD DATA LOCAL INFILE\n"
       "Detailed report: Data too long for column 'CODE' at row 2\n"},
      {"",
       "Warning (Code 1265): Data truncated for column 'CODE' at row 2\n"
       "LOAD DATA LOCAL gave 1 warnings: nothing was loaded.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql_mode ? "no strict mode" : "strict mode");
    scoped_database db;
    ASSERT_TRUE(sql_exec(
        "CREATE TABLE t (CODE varchar(3) NOT NULL); INSERT INTO t VALUES "
        "('old')"));
    scoped_file file("in.dbf");
    ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"CODE", 'C', 5, 0}},
                                        {{"ab"}, {"long"}, {"cd"}}));
    // A global mode holds only for connections opened afterwards, so it has to be set before
    // xbimport starts.
    if (c.sql_mode) {
      ASSERT_TRUE(
          sql_exec("SET GLOBAL sql_mode = '" + std::string(c.sql_mode) + "'"));
    }
    const run_result r =
        run_xbimport({"-q", "--local", "-d", db.name, "-t", "t", file.path});
    // Restored before the checks, so that a failed one does not leave the server changed. The text
    // read from the server ends in a newline, which is cut off here.
    sql_exec("SET GLOBAL sql_mode = '" + mode.substr(0, mode.size() - 1) + "'");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.err, r.err);
    // "ab" and "cd" would fit, but they must be gone as well: the load counts as a whole.
    EXPECT_EQ("old\n", table_text("SELECT * FROM t"));
  }
}

TEST(XbimportLocal, AnAccountWithoutFilePrivilegeNeedsLocal) {
  scoped_database db;
  // FILE is a global privilege, so granting everything on one database does not include it.
  ASSERT_TRUE(sql_exec(
      "CREATE USER IF NOT EXISTS 'xbnofile'@'localhost' IDENTIFIED BY 'nf';"
      "GRANT ALL PRIVILEGES ON `" +
      db.name + "`.* TO 'xbnofile'@'localhost'"));
  scoped_file file("in.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"CODE", 'C', 5, 0}}, {{"ab"}, {"cd"}}));
  scoped_env password("MYSQL_PWD", "nf");
  run_result r = run_xbimport(
      {"--user=xbnofile", "-c", "-q", "-d", db.name, "-t", "t", file.path});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("The server cannot read this file: --local sends the "
                       "data through the connection instead.\n"))
      << r.err;
  // The same command with only --local added, so the different result is due to the way the data
  // travels.
  r = run_xbimport({"--user=xbnofile", "-c", "-q", "--local", "-d", db.name,
                    "-t", "t", file.path});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("ab\ncd\n", table_text("SELECT * FROM t ORDER BY 1"));
  // An account belongs to the server, not to the test's database, so it has to be dropped
  // separately.
  sql_exec("DROP USER 'xbnofile'@'localhost'");
}

TEST(XbimportLocal, ASignalRemovesTheTemporaryFile) {
  scoped_database db;
  ASSERT_TRUE(sql_exec("CREATE TABLE t (V varchar(40))"));
  scoped_file file("signalled.dbf");
  // Enough records to keep the temporary file in being for a while, so that the polling below can
  // catch the program at work.
  std::vector<std::vector<std::string>> rows(
      300000, {"a value of some length to write"});
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"V", 'C', 40, 0}}, rows));
  const std::vector<std::string> before = quick_files();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    run_result r;
    // run_xbimport returns only when the program has ended, so it runs in a thread while this one
    // watches. r may be read only after the join.
    std::thread run([&] {
      r = run_xbimport({"-q", "-d", db.name, "-t", "t", file.path});
    });
    bool sent = false;
    // At most 400 waits of 10 ms, about four seconds. The signal is held back until a new
    // quick-mode file appears; sent earlier, it would find nothing to remove.
    for (int i = 0; i < 400 && !sent; i++) {
      usleep(10000);
      if (quick_files().size() <= before.size()) continue;
      for (pid_t pid : processes_naming(file.path)) {
        kill(pid, signal_number);
        sent = true;
      }
    }
    run.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(-1, r.status);  // ended by the signal
    EXPECT_EQ(before, quick_files());
  }
}

TEST(XbimportLocal, ProgressShowsOnlyWhenAsked) {
  scoped_database db;
  scoped_file file("in.dbf");
  std::vector<std::vector<std::string>> rows(5000, {"x"});
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"V", 'C', 1, 0}}, rows));
  run_result r =
      run_xbimport({"-c", "--progress", "-d", db.name, "-t", "t", file.path});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.err.find(" records")) << r.err;
  // Standard error is a pipe here: no line unless asked for.
  r = run_xbimport({"-c", "-d", db.name, "-t", "t", file.path});
  EXPECT_EQ(0, r.status);
  // The same 5000 records are loaded as before, so the silence comes from the missing option and
  // not from a smaller load.
  EXPECT_EQ("", r.err);
}
