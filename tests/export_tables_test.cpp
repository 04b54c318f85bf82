// The built xbexport writing several tables in one run (a -t list,
// --all-tables) into a directory: the files each table gets, read back by
// an independent reader (dbfread) and compared with the server's rows, the
// same files from one thread and from two, and what a failing table, a
// refused name or a missing directory leave behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// Header bytes 1-3: year - 1900, month, day of the local date.
std::string today_stamp() {
  // tm_year already counts from 1900, but tm_mon counts from 0 and needs the 1 added: tm_year 124,
  // tm_mon 2 and tm_mday 5 give the bytes 124, 3, 5.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<char>(local.tm_year), static_cast<char>(local.tm_mon + 1),
          static_cast<char>(local.tm_mday)};
}

// Puts the program's path in front as argv[0], runs it through run_program and hands back the exit
// status with the two output streams as text.
run_result run_xbexport(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {XBEXPORT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// Starts xbexport with args, its output thrown away. Returns its pid.
pid_t start_xbexport(const std::vector<std::string>& args) {
  // Filled before the fork, so that the child has its own copy of the strings; the char pointers
  // made below point into them and stay valid until execv.
  std::vector<std::string> words = {XBEXPORT_PATH};
  words.insert(words.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit ends the child without running the test process's exit
    // handlers or flushing its copied stdio buffers a second time.
    _exit(127);
  }
  // Only the parent gets here. The value is -1 if fork failed, so callers check it before using it
  // with kill; they must also reap the child with waitpid.
  return pid;
}

// Three tables and a view. alpha has more rows than the exporter reads
// before it first settles the widths of a DOUBLE column, and a later row
// that needs a wider field: its records written so far move into a table
// of the final widths. beta holds dates, decimals and long text (a memo
// with --memo); "gamma space" is empty and needs quoting, as does
// "dot.ted", which is one name, not database.table.
void make_tables() {
  // Prices run from 1.5 to 10500.5, at most 7 characters, until row 10400 needs 11 for
  // -123456.125. Its name holds a two-byte UTF-8 letter, which the reader later decodes as cp1252.
  // Row 7 covers NULL in both a text and a numeric column. The seq_1_to_10500 table comes from
  // MariaDB's sequence engine.
  ASSERT_TRUE(
      sql_exec("CREATE TABLE alpha (id INT PRIMARY KEY, name VARCHAR(20), "
               "price DOUBLE) CHARACTER SET utf8mb4;"
               "INSERT INTO alpha SELECT seq, CONCAT('n', seq), seq + 0.5 "
               "FROM seq_1_to_10500;"
               "UPDATE alpha SET price = -123456.125, name = 'caf\xC3\xA9' "
               "WHERE id = 10400;"
               "UPDATE alpha SET price = NULL, name = NULL WHERE id = 7"));
  // REPEAT makes a note of 400 characters, more than the 255 a character field can hold, so it
  // comes back whole only from a memo. The NULLs fall in a date, a decimal and a text column.
  ASSERT_TRUE(sql_exec(
      "CREATE TABLE beta (id INT PRIMARY KEY, d DATE, v DECIMAL(8,2), "
      "note TEXT) CHARACTER SET utf8mb4;"
      "INSERT INTO beta VALUES (1, '2020-01-02', 3.25, REPEAT('long ', 80)),"
      "(2, NULL, -0.5, NULL), (3, '1999-12-31', NULL, 'short')"));
  // The view is there to be left out by --all-tables, which the tests expect to export base tables
  // only.
  ASSERT_TRUE(
      sql_exec("CREATE TABLE `gamma space` (id INT PRIMARY KEY, k INT);"
               "CREATE TABLE `dot.ted` (id INT PRIMARY KEY, k VARCHAR(3));"
               "INSERT INTO `dot.ted` VALUES (1, 'x');"
               "CREATE VIEW v_alpha AS SELECT id FROM alpha"));
}

// Prints every record of each table file given, after a line "== path": one
// line per record, its values joined by '|'; a number as %.10g, a date as
// YYYY-MM-DD, a blank value empty.
const char* const READ_SCRIPT = R"(
import sys, datetime, dbfread
for path in sys.argv[1:]:
    print('== ' + path.rsplit('/', 1)[-1])
    for record in dbfread.DBF(path, encoding='cp1252'):
        out = []
        for value in record.values():
            if value is None:
                value = ''
            elif isinstance(value, bool):
                value = 'T' if value else 'F'
            elif isinstance(value, (int, float)):
                value = '%.10g' % value
            elif isinstance(value, datetime.date):
                value = value.isoformat()
            out.append(value)
        print('|'.join(out))
)";

// What READ_SCRIPT prints for table, from the server's rows.
std::string server_lines(const std::string& table,
                         const std::vector<bool>& numeric) {
  std::string out = "== " + table + ".dbf\n";
  // Records are compared as one long text, so order matters: sorting by id fixes the server's
  // side, and the file has to hold its records in the same order.
  const auto rows = sql_rows("SELECT * FROM `" + table + "` ORDER BY id");
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); i++) {
      if (i) out += '|';
      // A NULL adds nothing after its separator, matching the empty text the script prints for a
      // blank value: row 7 of alpha becomes "7||".
      if (!row[i]) continue;
      if (!numeric[i]) {
        out += *row[i];
        continue;
      }
      // Going through double and the script's own format removes differences in notation, so -0.50
      // from the server and -0.5 from the file both print as -0.5. Ten significant digits are
      // enough for -123456.125, which has nine.
      char text[64];
      std::snprintf(text, sizeof text, "%.10g", std::stod(*row[i]));
      out += text;
    }
    out += '\n';
  }
  return out;
}

// The numeric columns of each table.
const std::map<std::string, std::vector<bool>> NUMERIC = {
    {"alpha", {true, false, true}},
    {"beta", {true, false, true, false}},
    {"gamma space", {true, true}},
    {"dot.ted", {true, false}},
};

// The records of each table.
const std::map<std::string, unsigned long> RECORDS = {
    {"alpha", 10500}, {"beta", 3}, {"gamma space", 0}, {"dot.ted", 1}};

// What dbfread reads of the tables in dir, in the order given.
std::string read_back(const std::string& dir,
                      const std::vector<std::string>& tables) {
  // With -c, Python sets sys.argv[0] to "-c", so the table paths added next start at sys.argv[1],
  // where the script begins reading.
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", READ_SCRIPT};
  for (const std::string& t : tables) argv.push_back(dir + "/" + t + ".dbf");
  const run_result r = run_program(argv);
  // A reader failure is reported with its error text, and whatever it printed is still returned,
  // so the caller's comparison shows how far it came.
  EXPECT_EQ(0, r.status) << r.err;
  return r.out;
}

// The summary line of table: its name, records and status.
bool summary_says(const std::string& out, const std::string& table,
                  unsigned long records, const std::string& status) {
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    // The last line may lack a newline; it then ends where the text ends, and the step past it
    // stops the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    // The space after the name keeps a table from matching a longer name that begins the same way.
    if (line.rfind(table + " ", 0) != 0) continue;
    char state[16] = {};
    unsigned long n = 0;
    double seconds = 0;
    // Scanning starts after the name, so the space inside "gamma space" does not shift the fields.
    // The seconds must be present as a number, but their value is not compared. %15s leaves room
    // for the terminating null in state.
    if (std::sscanf(line.c_str() + table.size(), "%lu %lf %15s", &n, &seconds,
                    state) == 3 &&
        n == records && state == status) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Runs the same tables through a list, --all-tables and two threads, then checks the exit status,
// directory, summary and records. Only beta has a column that needs a memo, so it alone gets a
// .dbt file.
TEST(ExportTables, WritesEachTableIntoItsOwnFileAsTheServerHasIt) {
  scoped_database db;
  make_tables();
  struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> written;  // in summary order
    std::vector<std::string> files;    // every name in the directory
  } const cases[] = {
      {"a -t list",
       {"-t", "beta,alpha"},
       {"beta", "alpha"},
       {"alpha.dbf", "beta.dbf", "beta.dbt"}},
      {"--all-tables: base tables only, in name order",
       {"--all-tables"},
       {"alpha", "beta", "dot.ted", "gamma space"},
       {"alpha.dbf", "beta.dbf", "beta.dbt", "dot.ted.dbf", "gamma space.dbf"}},
      {"two threads",
       {"--all-tables", "--use-threads=2"},
       {"alpha", "beta", "dot.ted", "gamma space"},
       {"alpha.dbf", "beta.dbf", "beta.dbt", "dot.ted.dbf", "gamma space.dbf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so the exact comparison of names below also catches a
    // temporary file left behind.
    scoped_dir dir("out");
    std::vector<std::string> args = {"-d", db.name, "--memo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir.path + "/");
    const run_result r = run_xbexport(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.files, files_in(dir.path));
    std::string expected;
    for (const std::string& t : c.written) {
      // Built in the order of c.written, the same order in which read_back is given the tables;
      // the two texts would differ otherwise even with correct files.
      expected += server_lines(t, NUMERIC.at(t));
      EXPECT_TRUE(summary_says(r.out, t, RECORDS.at(t), "ok")) << r.out;
    }
    EXPECT_EQ(expected, read_back(dir.path, c.written));
    EXPECT_NE(std::string::npos,
              r.out.find("Total: " + std::to_string(c.written.size()) +
                         " tables, " + std::to_string(c.written.size()) +
                         " ok, 0 failed, 0 skipped; "))
        << r.out;
  }
}

// Exports the same tables twice, with one thread and with two, and compares the files byte by byte
// once the header date has been masked.
TEST(ExportTables, TwoThreadsWriteTheSameBytesAsOne) {
  scoped_database db;
  make_tables();
  scoped_dir one("one"), two("two");
  // Taken before the first run and after the second, so that a run crossing midnight still matches
  // one of the two stamps.
  const std::string before = today_stamp();
  const run_result r1 = run_xbexport(
      {"-d", db.name, "--memo", "--all-tables", "--use-threads=1", one.path});
  const run_result r2 = run_xbexport(
      {"-d", db.name, "--memo", "--all-tables", "--use-threads=2", two.path});
  const std::string after = today_stamp();
  ASSERT_EQ(0, r1.status) << r1.err;
  ASSERT_EQ(0, r2.status) << r2.err;
  const std::vector<std::string> names = files_in(one.path);
  // Four tables and the memo file of beta. Without this count, two empty directories would pass as
  // equal.
  ASSERT_EQ(5u, names.size());
  ASSERT_EQ(names, files_in(two.path));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string a = read_bytes(one.path + "/" + name);
    std::string b = read_bytes(two.path + "/" + name);
    // Guarantees that the date bytes at offsets 1 to 3 exist before substr and replace touch them.
    ASSERT_GT(a.size(), 4u);
    ASSERT_GT(b.size(), 4u);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dbf") == 0) {
      // The header's date: the day of the run, on either side of midnight.
      for (std::string* file : {&a, &b}) {
        const std::string stamp = file->substr(1, 3);
        EXPECT_TRUE(stamp == before || stamp == after);
        // Both copies get the same filler once their date is checked, so two runs on different
        // days can still compare equal. Memo files skip this and are compared whole.
        file->replace(1, 3, "---");
      }
    }
    // Compared as a plain condition so that a failure does not print the binary contents of both
    // files.
    EXPECT_TRUE(a == b);
  }
}

// A failing table must leave no file and turn the exit status to 1, while the others are written
// in full; with --stop-on-error, tables listed after it are reported as skipped and those before
// it keep their files.
TEST(ExportTables, AFailedTableLeavesTheOthersUnlessTheRunStopsOnError) {
  scoped_database db;
  make_tables();
  struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> states;
  } const cases[] = {
      {"a missing table among others",
       {"-t", "alpha,nope,beta", "--use-threads=2"},
       {"alpha.dbf", "beta.dbf"},
       {{"alpha", "ok"}, {"nope", "failed"}, {"beta", "ok"}}},
      {"--stop-on-error: nothing after the failure begins",
       {"-t", "nope,alpha,beta", "--stop-on-error"},
       {},
       {{"nope", "failed"}, {"alpha", "skipped"}, {"beta", "skipped"}}},
      {"--stop-on-error after a table written",
       {"-t", "beta,nope,alpha", "--stop-on-error"},
       {"beta.dbf"},
       {{"beta", "ok"}, {"nope", "failed"}, {"alpha", "skipped"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_dir dir("out");
    // No --memo here, which is why beta yields only a .dbf in the expected names.
    std::vector<std::string> args = {"-d", db.name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir.path);
    const run_result r = run_xbexport(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.files, files_in(dir.path));
    for (const auto& [table, state] : c.states) {
      // Failed and skipped tables are listed with 0 records; of those that succeed, alpha has
      // 10500 and beta 3.
      const unsigned long records = state != "ok"      ? 0
                                    : table == "alpha" ? 10500
                                                       : 3;
      EXPECT_TRUE(summary_says(r.out, table, records, state)) << table << "\n"
                                                              << r.out;
    }
    EXPECT_NE(std::string::npos, r.err.find("Table nope was not written.\n"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Detailed report: Table '" +
                                            db.name + ".nope' doesn't exist\n"))
        << r.err;
  }
}

// A bad path or name must stop the run before its first table: in the "../beta" case alpha is
// valid and comes first, yet no file for it may appear.
TEST(ExportTables, RefusesAPathOrANameBeforeWritingAnything) {
  scoped_database db;
  make_tables();
  scoped_dir dir("out");
  scoped_file plain("plain.dbf");
  // Known contents, so that a run which opened this path for writing would be noticed even if it
  // failed afterwards.
  ASSERT_TRUE(write_bytes(plain.path, "old"));
  struct {
    const char* what;
    std::vector<std::string> args;
    std::string path;
    std::string err;  // the whole error stream
  } const cases[] = {
      {"a directory that is not there",
       {"-t", "alpha,beta"},
       dir.path + "/missing/",
       dir.path +
           "/missing/ is no directory: several tables are written into an "
           "existing directory, one file each.\n"},
      {"a file at the path",
       {"--all-tables"},
       plain.path,
       plain.path +
           " is no directory: several tables are written into an existing "
           "directory, one file each.\n"},
      {"a name with a '/'",
       {"-t", "alpha,../beta"},
       dir.path,
       "Table name ../beta cannot be a file name (it is empty, holds a '/' "
       "or begins with '.'): nothing was written.\n"},
      {"a name with a leading '.'",
       {"-t", ".alpha,beta"},
       dir.path,
       "Table name .alpha cannot be a file name (it is empty, holds a '/' or "
       "begins with '.'): nothing was written.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-d", db.name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.path);
    const run_result r = run_xbexport(args);
    EXPECT_EQ(1, r.status);
    // No summary may be printed, since no table was started; the reason goes to the error stream
    // alone.
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_TRUE(files_in(dir.path).empty());
    EXPECT_EQ("old", read_bytes(plain.path));
  }
}

// These mistakes are refused while reading the command line, with the usage block and the reason
// on standard output. No database or directory is created for the test, so the answer cannot
// depend on either.
TEST(ExportTables, ReadsTheListAndTheThreadCountStrictly) {
  const std::string usage =
      "xbexport 1.10d\n"
      "usage:\txbexport [-h host] [-u | -l] [-v[v]]\n"
      "\t\t\t[-q query] -d dbase -t table dbf-file\n";
  struct {
    std::vector<std::string> args;
    // The thread counts 0 and 17 lie just outside the accepted range, and 2x checks that text
    // after a number is not ignored.
    std::string reason;
  } const cases[] = {
      {{"-t", "a,,b"}, "Empty table name in the list of -t: a,,b\n"},
      {{"-t", "a,"}, "Empty table name in the list of -t: a,\n"},
      {{"-t", "a,b,a"}, "Table a is listed twice in -t.\n"},
      {{"--all-tables", "-t", "a"},
       "--all-tables takes no -t or -q: it exports every table.\n"},
      {{"--all-tables", "-q", "SELECT 1"},
       "--all-tables takes no -t or -q: it exports every table.\n"},
      {{"-t", "a,b", "--use-threads=0"},
       "Invalid value for --use-threads: 0 (1 to 16)\n"},
      {{"-t", "a,b", "--use-threads=17"},
       "Invalid value for --use-threads: 17 (1 to 16)\n"},
      {{"-t", "a,b", "--use-threads=2x"},
       "Invalid value for --use-threads: 2x (1 to 16)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = {"-d", "db"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("dir");
    const run_result r = run_xbexport(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(usage + c.reason, r.out);
    EXPECT_EQ("", r.err);
  }
}

// Interrupts an export while two workers are writing, and expects their unfinished files to be
// gone and an older table of the same name untouched.
TEST(ExportTables, ASignalRemovesTheFilesOfEveryThread) {
  scoped_database db;
  // About ten seconds of rows each, one every 20 ms; with memo files.
  ASSERT_TRUE(sql_exec(
      "CREATE VIEW slow1 AS SELECT seq, REPEAT('x', 300) AS t, SLEEP(0.02) "
      "AS s FROM seq_1_to_500;"
      "CREATE VIEW slow2 AS SELECT seq, REPEAT('y', 300) AS t, SLEEP(0.02) "
      "AS s FROM seq_1_to_500"));
  scoped_dir dir("signals");
  // The old file shares its name with a table being exported, so the new one has to be built under
  // another name until it is complete.
  ASSERT_TRUE(write_bytes(dir.path + "/slow1.dbf", "old contents"));
  // Both rounds share the directory; the second can start from the same state because the first
  // must end with only the old file in it.
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    pid_t pid = start_xbexport({"-d", db.name, "--memo", "-t", "slow1,slow2",
                                "--use-threads=2", dir.path});
    ASSERT_GT(pid, 0);
    // Each worker's table and memo file appear beside the old file.
    for (int i = 0; i < 500 && files_in(dir.path).size() < 5; i++) {
      usleep(10000);
    }
    // The old file plus a table and a memo for each of two workers makes five; the wait gives up
    // after 500 pauses of 10 ms, about 5 seconds. A wrong count does not end the test here, so the
    // child is still signalled and reaped.
    EXPECT_EQ(5u, files_in(dir.path).size());
    // At 20 ms a row this allows for roughly 15 more rows, so the signal arrives in the middle of
    // writing and well before the ten seconds are over.
    usleep(300000);
    kill(pid, signal_number);
    int wait_status = 0;
    ASSERT_EQ(pid, waitpid(pid, &wait_status, 0));
    // The process must die of the signal itself after cleaning up; an ordinary exit, with whatever
    // status, fails here. This lets a calling shell see the interruption.
    ASSERT_TRUE(WIFSIGNALED(wait_status));
    EXPECT_EQ(signal_number, WTERMSIG(wait_status));
    EXPECT_EQ(std::vector<std::string>{"slow1.dbf"}, files_in(dir.path));
    EXPECT_EQ("old contents", read_bytes(dir.path + "/slow1.dbf"));
  }
}

// Asks for two threads with an account that the server allows one connection, and expects the one
// worker left to write both tables.
TEST(ExportTables, ConnectionsTheServerRefusesLeaveTheTablesToTheOthers) {
  scoped_database db;
  make_tables();
  // An account that may hold one connection at a time.
  ASSERT_TRUE(
      sql_exec("CREATE USER IF NOT EXISTS 'xbonce'@'localhost' IDENTIFIED BY "
               "'once' WITH MAX_USER_CONNECTIONS 1;"
               "GRANT SELECT ON `" +
               db.name + "`.* TO 'xbonce'@'localhost'"));
  // Hands the password to the program through the environment, since --password is not among its
  // arguments here.
  scoped_env password("MYSQL_PWD", "once");
  scoped_dir dir("out");
  const run_result r =
      run_xbexport({"--user=xbonce", "--memo", "-d", db.name, "-t",
                    "beta,alpha", "--use-threads=2", dir.path});
  // A refused extra connection is only a warning, so the status stays 0 as long as every table is
  // written.
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::vector<std::string>({"alpha.dbf", "beta.dbf", "beta.dbt"}),
            files_in(dir.path));
  EXPECT_TRUE(summary_says(r.out, "beta", 3, "ok")) << r.out;
  EXPECT_TRUE(summary_says(r.out, "alpha", 10500, "ok")) << r.out;
  EXPECT_NE(std::string::npos,
            r.err.find("Warning: 1 of 2 connections made: the tables are "
                       "written 1 at a time.\n"))
      << r.err;
  EXPECT_EQ(server_lines("beta", NUMERIC.at("beta")) +
                server_lines("alpha", NUMERIC.at("alpha")),
            read_back(dir.path, {"beta", "alpha"}));
}

// The password has to serve the second connection as well as the first.
TEST(ExportTables, APasswordOnTheCommandLineServesEveryConnection) {
  scoped_database db;
  make_tables();
  ASSERT_TRUE(
      sql_exec("CREATE USER IF NOT EXISTS 'xbtwice'@'localhost' IDENTIFIED "
               "BY 'twice'; GRANT SELECT ON `" +
               db.name + "`.* TO 'xbtwice'@'localhost'"));
  scoped_dir dir("out");
  const run_result r =
      run_xbexport({"--user=xbtwice", "--password=twice", "--memo", "-d",
                    db.name, "-t", "beta,alpha", "--use-threads=2", dir.path});
  EXPECT_EQ(0, r.status) << r.err;
  // The exit status alone would not show a refused second connection, because one worker could
  // still write both tables; the absence of the warning does.
  EXPECT_EQ(std::string::npos, r.err.find("connections made")) << r.err;
  EXPECT_EQ(std::vector<std::string>({"alpha.dbf", "beta.dbf", "beta.dbt"}),
            files_in(dir.path));
}
