// The long options of both programs, end to end: --help and --version, bad
// values, and runs of the built programs against the throwaway server with
// an account and password, an option file, TCP, the prompt on a terminal.
// The exporter shows who logged in: it writes CURRENT_USER() into its file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/connect.h"
#include "tests/connect_terminal.h"
#include "tests/test_util.h"
#include "xbase/xbase.h"

namespace {

// The tests compare it with the whole error stream, so it must match the programs' text to the
// letter. It is expected for --password=value, and not for a password from MYSQL_PWD or an option
// file.
const std::string WARNING =
    "Warning: a password on the command line can be seen by other users of "
    "this machine.\n";

// The effective user, because that is the account the tests expect on the server when a run names
// none. Empty when the system has no entry for the user.
std::string login_name() {
  const passwd* entry = getpwuid(geteuid());
  return entry ? entry->pw_name : "";
}

// Calls the library function inside the test process and captures what it prints, to be searched
// for in the --help output of the built programs.
std::string long_usage() {
  testing::internal::CaptureStdout();
  connect_print_long_usage();
  return testing::internal::GetCapturedStdout();
}

// The usage block of program: what it prints when the file path is missing.
std::string usage_block(const std::string& program) {
  return run_program({program}).out;
}

// Writes a table with one character field NAME of width 10 and one record
// per value. Fails the test when it cannot.
void write_names(const std::string& path,
                 const std::vector<std::string>& values) {
  // The steps depend on their order: fields are added before the header and their descriptions are
  // written, and records follow these. The function returns void because the ASSERT macros need
  // that; callers wrap it in ASSERT_NO_FATAL_FAILURE so that a failure here ends their test too.
  xbase_table* table = xbase_create(path.c_str(), O_RDWR | O_CREAT | O_TRUNC);
  // The library reports failure by the value xbase_fail gives for the type, so that is what
  // results are compared with, not null.
  ASSERT_NE(xbase_fail<xbase_table>(), table);
  ASSERT_EQ(0, xbase_add_field(table, "NAME", 'C', 10, 0));
  ASSERT_EQ(0, xbase_write_header(table));
  ASSERT_EQ(0, xbase_write_fields(table));
  for (const std::string& value : values) {
    xbase_value* slots = xbase_alloc_record(table);
    ASSERT_NE(xbase_fail<xbase_value>(), slots);
    // Copies the closing zero as well. The length is not checked here, so a value must fit the
    // field's width of 10.
    std::memcpy(slots[0].value, value.c_str(), value.size() + 1);
    // Record numbers for writing start at 1: in an empty table record_count + 1 is 1, and each
    // further record goes behind the last. Reading in first_value counts from 0.
    EXPECT_EQ(0, xbase_write_record(table, slots, table->record_count + 1));
    xbase_free_record(table, slots);
  }
  // Written a second time because the number of records is known only now; the first header was
  // made when there were none.
  ASSERT_EQ(0, xbase_write_header(table));
  xbase_close(table);
}

// The first field of the first record of the table at path; nullopt when
// the file holds no such record.
std::optional<std::string> first_value(const std::string& path) {
  // An unreadable file, a table without fields and a first record that is not XBASE_VALID all give
  // nullopt, so a comparison with an expected value fails without a crash.
  xbase_table* table = xbase_open(path.c_str(), O_RDONLY);
  if (table == xbase_fail<xbase_table>()) return std::nullopt;
  std::optional<std::string> value;
  xbase_value* slots = xbase_alloc_record(table);
  if (slots != xbase_fail<xbase_value>()) {
    if (table->field_count > 0 &&
        xbase_read_record(table, slots, 0) == XBASE_VALID) {
      // Copies the text into the string before the slots that hold it are freed.
      value = slots[0].value;
    }
    xbase_free_record(table, slots);
  }
  xbase_close(table);
  return value;
}

// The two parts of the expected help come from different places: the usage block from a run of the
// same program without arguments, the options from the library function. A change of wording in
// either needs no change here.
TEST(ConnectCli, HelpIsTheUsageBlockThenTheOptions) {
  const std::string options = long_usage();
  for (const char* program : {XBIMPORT_PATH, XBEXPORT_PATH}) {
    SCOPED_TRACE(program);
    const std::string usage = usage_block(program);
    ASSERT_NE("", usage);
    // --help wins over whatever stands around it: --port=0 is an error in a run without it, as the
    // test of bad values shows, and goes unreported here.
    const std::vector<std::string> cases[] = {
        {"--help"},
        {"--help", "--port=0"},
        {"-v", "--help", "in.dbf", "out.dbf"},
    };
    for (const auto& words : cases) {
      std::vector<std::string> argv = {program};
      argv.insert(argv.end(), words.begin(), words.end());
      run_result r = run_program(argv);
      EXPECT_EQ(0, r.status);
      // The usage block first; the connection options among the groups.
      EXPECT_EQ(usage, r.out.substr(0, usage.size()));
      EXPECT_NE(std::string::npos, r.out.find(options)) << r.out;
      EXPECT_EQ("", r.err);
    }
  }
}

// The version is spelled out here, so this table has to change together with the programs'
// version.
TEST(ConnectCli, VersionIsTheVersionLineAlone) {
  struct {
    const char* program;
    const char* out;
  } const cases[] = {
      {XBIMPORT_PATH, "xbimport 1.10d\n"},
      {XBEXPORT_PATH, "xbexport 1.10d\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    run_result r = run_program({c.program, "--version"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
  }
}

// Each bad word is given among otherwise complete arguments, so the reason printed can come from
// that word alone. The option files are built to be dangerous to open or to follow: pipes, a
// folder, a device without end and a file that includes itself.
TEST(ConnectCli, BadValuesPrintTheUsageBlockAndTheReason) {
  scoped_file missing("missing.cnf");
  scoped_file pipe("pipe.cnf");
  // Nobody writes to this pipe, so a program that simply opened it for reading would wait for
  // ever.
  ASSERT_EQ(0, mkfifo(pipe.path.c_str(), 0600));
  scoped_dir folder("folder.cnf");
  // Files that the option file includes are checked as it is.
  scoped_file includes_pipe("include-pipe.cnf");
  // The blanks around the !include line belong to the case: the message must name the pipe's path
  // without them.
  ASSERT_TRUE(write_bytes(includes_pipe.path,
                          "[client]\n  !include " + pipe.path + "  \n"));
  scoped_dir conf("conf.d");
  // A proper file beside the two pipes: the reader has to get past a.cnf and then stop at b.cnf.
  ASSERT_TRUE(write_bytes(conf.path + "/a.cnf", "[client]\n"));
  ASSERT_EQ(0, mkfifo((conf.path + "/b.cnf").c_str(), 0600));
  ASSERT_EQ(0, mkfifo((conf.path + "/c.txt").c_str(), 0600));
  scoped_file includes_dir("include-dir.cnf");
  ASSERT_TRUE(write_bytes(includes_dir.path, "!includedir " + conf.path));
  scoped_file loop("loop.cnf");
  ASSERT_TRUE(write_bytes(loop.path, "!include " + loop.path + "\n"));
  struct {
    std::string word;
    std::string reason;
  } const cases[] = {
      {"--port=0", "Invalid port number: 0"},
      {"--port=65536", "Invalid port number: 65536"},
      {"--port=33o6", "Invalid port number: 33o6"},
      {"--connect-timeout=0", "Invalid connect timeout: 0"},
      {"--connect-timeout=-3", "Invalid connect timeout: -3"},
      {"--defaults-file=" + missing.path, "Can't read option file " +
                                              missing.path +
                                              ": No such file or directory"},
      // Neither hangs nor reads forever.
      {"--defaults-file=" + pipe.path,
       "Can't read option file " + pipe.path + ": Not a regular file"},
      {"--defaults-file=/dev/zero",
       "Can't read option file /dev/zero: Not a regular file"},
      {"--defaults-file=" + folder.path,
       "Can't read option file " + folder.path + ": Is a directory"},
      {"--defaults-file=" + includes_pipe.path,
       "Can't read option file " + pipe.path + ": Not a regular file"},
      // Only the *.cnf files of the folder are read: c.txt is not looked at.
      {"--defaults-file=" + includes_dir.path,
       "Can't read option file " + conf.path + "/b.cnf: Not a regular file"},
      {"--defaults-file=" + loop.path,
       "Can't read option file " + loop.path + ": too many nested includes"},
  };
  for (const char* program : {XBIMPORT_PATH, XBEXPORT_PATH}) {
    const std::string usage = usage_block(program);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + c.word);
      run_result r =
          run_program({program, "-d", "test", "-t", "t", c.word, "never.dbf"});
      EXPECT_EQ(1, r.status);
      // The reason goes to standard output, directly behind the usage block, and the error stream
      // stays empty.
      EXPECT_EQ(usage + c.reason + "\n", r.out);
      EXPECT_EQ("", r.err);
    }
  }
}

TEST(ConnectCli, ExportLogsInAsTheAccountGiven) {
  const std::string port = std::to_string(test_server_port());
  // test_server_port() gives -1 when it cannot tell the port, and the TCP rows would be
  // meaningless with it.
  ASSERT_NE("-1", port);
  const std::string login = login_name();
  scoped_file file("client.cnf");
  scoped_file out("who.dbf");

  struct {
    const char* what;
    std::vector<std::string> words;
    std::optional<std::string> file;  // content of --defaults-file
    const char* mysql_pwd;
    // In the row with both groups, [client] names nobody and [xbexport] names xbtest, so xbtest
    // shows that the program's own group overrides the general one.
    std::string user;  // CURRENT_USER() written to the file
    std::string err;
  } const cases[] = {
      {"no long option", {}, std::nullopt, nullptr, login + "@localhost", ""},
      {"user and password",
       {"--user=xbtest", "--password=xbtest"},
       std::nullopt,
       nullptr,
       "xbtest@localhost",
       WARNING},
      {"MYSQL_PWD",
       {"--user=xbtest"},
       std::nullopt,
       "xbtest",
       "xbtest@localhost",
       ""},
      {"option file, program group",
       {},
       "[client]\nuser=nobody\n[xbexport]\nuser=xbtest\npassword=xbtest\n",
       nullptr,
       "xbtest@localhost",
       ""},
      {"option file, other program's group",
       {},
       "[xbimport]\nuser=xbtest\npassword=xbtest\n",
       nullptr,
       login + "@localhost",
       ""},
      {"TCP to 127.0.0.1",
       {"-h", "127.0.0.1", "--port=" + port, "--user=xbtest",
        "--password=xbtest"},
       std::nullopt,
       nullptr,
       "xbtest@127.0.0.1",
       WARNING},
      {"port alone means TCP",
       {"--port=" + port},
       std::nullopt,
       nullptr,
       login + "@127.0.0.1",
       ""},
      {"timeout",
       {"--connect-timeout=20"},
       std::nullopt,
       nullptr,
       login + "@localhost",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {XBEXPORT_PATH, "-d", "test", "-q",
                                     "SELECT CURRENT_USER() AS who"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    if (c.file) {
      // Every row writes the same path anew, so no settings carry over from the row before.
      ASSERT_TRUE(write_bytes(file.path, *c.file));
      argv.push_back("--defaults-file=" + file.path);
    }
    argv.push_back(out.path);
    // Lives for one turn of the loop, so that the password of one row cannot help the next to log
    // in.
    scoped_env pwd("MYSQL_PWD", c.mysql_pwd);
    run_result r = run_program(argv);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.user, first_value(out.path));
  }
}

// What counts is the write bit for others: 0666 and 0646 have it and the file is skipped with a
// warning, while 0664, writable by the group alone, is read like 0600.
TEST(ConnectCli, WorldWritableOptionFileIsIgnored) {
  scoped_database db;
  scoped_file table("names.dbf");
  ASSERT_NO_FATAL_FAILURE(write_names(table.path, {"x"}));
  scoped_file out("who.dbf");
  scoped_file file("client.cnf");
  // A wrong password: the run fails exactly when the file is read.
  ASSERT_TRUE(
      write_bytes(file.path, "[client]\nuser=xbtest\npassword=wrong\n"));
  const std::string warning =
      "Warning: World-writable config file '" + file.path + "' is ignored\n";
  const std::string denied =
      "Access denied for user 'xbtest'@'localhost' (using password: YES)";
  struct {
    mode_t mode;
    int status;
    std::string err;  // all of the error stream, or part of it on failure
  } const cases[] = {
      {0666, 0, warning},
      {0646, 0, warning},
      {0664, 1, denied},
      {0600, 1, denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    // chmod sets the mode exactly; a mode given when creating the file would be reduced by the
    // umask.
    ASSERT_EQ(0, chmod(file.path.c_str(), c.mode));
    const std::string option = "--defaults-file=" + file.path;
    run_result exported =
        run_program({XBEXPORT_PATH, "-d", "test", "-q",
                     "SELECT CURRENT_USER() AS who", option, out.path});
    // The second row meets the table t that the first one made, and this import must succeed then
    // too.
    run_result imported = run_program(
        {XBIMPORT_PATH, "-cc", "-d", db.name, "-t", "t", option, table.path});
    for (const run_result* r : {&exported, &imported}) {
      EXPECT_EQ(c.status, r->status) << r->out;
      // When the file is ignored the warning must be the whole error stream. When it is read the
      // refusal stands among other text, so a search is enough.
      if (c.status == 0) {
        EXPECT_EQ(c.err, r->err);
      } else {
        EXPECT_NE(std::string::npos, r->err.find(c.err)) << r->err;
      }
    }
    if (c.status == 0) {
      // With the file ignored, its user name must be ignored as well: the export ran as the login
      // account.
      EXPECT_EQ(login_name() + "@localhost", first_value(out.path));
    }
  }
}

// The option file asks for utf8mb4, but the bytes sent are those of the table, so the connection
// must stay latin1 for the server to understand them. The last row proves that the file is read at
// all: its wrong password makes the run fail. Without it, the first two could pass because the
// file went unnoticed.
TEST(ConnectCli, ImportKeepsLatin1WhateverTheOptionFileSays) {
  scoped_database db;
  scoped_file table("names.dbf");
  // 0xE4 is ä in latin1; in utf8mb4 alone it is no character at all.
  ASSERT_NO_FATAL_FAILURE(write_names(table.path, {"M\xe4rz"}));
  scoped_file file("client.cnf");

  struct {
    const char* what;
    std::string file;
    std::vector<std::string> words;
    int status;
    std::string err;  // part of the error stream
  } const cases[] = {
      {"normal transfer",
       "[client]\nuser=xbtest\npassword=xbtest\ndefault-character-set=utf8mb4"
       "\n",
       {},
       0,
       ""},
      {"quick transfer",
       "[xbimport]\ndefault-character-set=utf8mb4\nuser=xbtest\n"
       "password=xbtest\n",
       {"-q"},
       0,
       ""},
      {"the file's account is the one used",
       "[client]\nuser=xbtest\npassword=wrong\n",
       {},
       1,
       "Access denied for user 'xbtest'@'localhost' (using password: YES)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_bytes(file.path, c.file));
    std::vector<std::string> argv = {XBIMPORT_PATH, "-c", "-d",
                                     db.name,       "-t", "names"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    argv.push_back("--defaults-file=" + file.path);
    argv.push_back(table.path);
    run_result r = run_program(argv);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    if (c.status == 0) {
      EXPECT_EQ("", r.err);
      using rows = std::vector<std::vector<std::optional<std::string>>>;
      // The one byte 0xE4 has become ä as the two bytes C3 A4, which shows that the server
      // converted it from latin1.
      EXPECT_EQ((rows{{"M\xc3\xa4rz"}}),
                sql_rows("SELECT NAME FROM `" + db.name + "`.names"));
    } else {
      EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
    // Each row creates the table with -c, so it must be gone before the next. IF EXISTS covers the
    // row whose login fails and makes none.
    sql_exec("DROP TABLE IF EXISTS `" + db.name + "`.names");
  }
}

TEST(ConnectCli, RefusedPasswordIsReportedAndNeverShown) {
  scoped_file table("names.dbf");
  ASSERT_NO_FATAL_FAILURE(write_names(table.path, {"x"}));
  scoped_file out("out.dbf");
  // The full text that must follow the warning: the comparison below allows nothing before,
  // between or after the two.
  const std::string refusal =
      "Couldn't get a connection with the designated host!\n"
      "Detailed report: Access denied for user 'xbtest'@'localhost' (using "
      "password: YES)\n";
  const std::vector<std::string> cases[] = {
      {XBIMPORT_PATH, "-vv", "--user=xbtest", "--password=Wr0ngPa55",
       table.path},
      {XBEXPORT_PATH, "-vv", "--user=xbtest", "--password=Wr0ngPa55", "-d",
       "test", "-t", "t", out.path},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv[0]);
    run_result r = run_program(argv);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(WARNING + refusal, r.err);
    // The password is searched for on both streams. The report itself says "using password: YES",
    // which tells that one was sent without showing it.
    EXPECT_EQ(std::string::npos, r.out.find("Wr0ngPa55")) << r.out;
    EXPECT_EQ(std::string::npos, r.err.find("Wr0ngPa55")) << r.err;
  }
}

// Covers a right password for both programs and a wrong one for the exporter, each typed on a
// terminal that run_on_terminal provides. Since --password stands without a value, no warning is
// expected on the screen.
TEST(ConnectCli, PromptsForThePasswordOnTheTerminal) {
  scoped_database db;
  scoped_file table("names.dbf");
  ASSERT_NO_FATAL_FAILURE(write_names(table.path, {"x"}));
  scoped_file out("who.dbf");
  struct {
    std::vector<std::string> argv;
    std::string typed;
    int status;
  } const cases[] = {
      {{XBEXPORT_PATH, "--user=xbtest", "--password", "-d", "test", "-q",
        "SELECT CURRENT_USER() AS who", out.path},
       "xbtest\n",
       0},
      {{XBIMPORT_PATH, "-c", "--user=xbtest", "--password", "-d", db.name, "-t",
        "names", table.path},
       "xbtest\n",
       0},
      {{XBEXPORT_PATH, "--user=xbtest", "--password", "-d", "test", "-q",
        "SELECT 1", out.path},
       "Wr0ngTyped\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " typing " + c.typed);
    // Removes the file of an earlier turn, so that first_value below can read only what this run
    // wrote.
    unlink(out.path.c_str());
    terminal_run run = run_on_terminal([&] { return exec_program(c.argv); },
                                       "Enter password: ", c.typed);
    EXPECT_EQ(c.status, run.status) << run.screen;
    // Nothing typed is echoed.
    const std::string typed = c.typed.substr(0, c.typed.size() - 1);
    EXPECT_EQ(std::string::npos, run.screen.find(typed)) << run.screen;
    // Position 0 means that the prompt is the first thing on the screen, with no warning above it.
    // The terminal turns a newline into \r\n.
    EXPECT_EQ(0u, run.screen.find("Enter password: \r\n")) << run.screen;
    if (c.status == 0 && c.argv[0] == XBEXPORT_PATH) {
      EXPECT_EQ("xbtest@localhost", first_value(out.path));
    }
  }
  using rows = std::vector<std::vector<std::optional<std::string>>>;
  // The importer's row is checked after the loop: the record is in the table only if the typed
  // password let it in.
  EXPECT_EQ((rows{{"x"}}),
            sql_rows("SELECT NAME FROM `" + db.name + "`.names"));
}

// The command line is read while the program still runs, from the callback that is called once the
// prompt has appeared. Reading it later would find no process.
TEST(ConnectCli, CommandLinePasswordIsHiddenFromTheProcessList) {
  scoped_file table("names.dbf");
  ASSERT_NO_FATAL_FAILURE(write_names(table.path, {"x"}));
  scoped_file out("out.dbf");
  // A second --password without a value makes the program wait at the
  // prompt, after reading its options: the moment to look at its argv.
  const std::vector<std::string> cases[] = {
      {XBIMPORT_PATH, "--password=Hidden123", "--password", "-d", "test",
       table.path},
      {XBEXPORT_PATH, "--password=Hidden123", "--password", "-d", "test", "-t",
       "t", out.path},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv[0]);
    std::string command_line;
    // The typed byte 0x04 is Ctrl-D, the end of input on a terminal; it releases the program from
    // the prompt after the callback has looked.
    terminal_run run = run_on_terminal(
        [&] { return exec_program(argv); }, "Enter password: ", "\x04",
        [&](pid_t pid) {
          command_line =
              read_bytes("/proc/" + std::to_string(pid) + "/cmdline");
        });
    // Without the prompt the command line was not read at the intended moment, and the checks
    // below would say little.
    EXPECT_NE(std::string::npos, run.screen.find("Enter password: "))
        << run.screen;
    // Words in /proc/PID/cmdline end with a zero byte. The 21 bytes are 11 for "--password=", 9
    // for the x's, one for each character of Hidden123, and the zero, which proves that the word
    // ends there. The length is given because a string made from the literal alone would stop
    // before the zero.
    EXPECT_NE(std::string::npos,
              command_line.find(std::string("--password=xxxxxxxxx\0", 21)))
        << command_line;
    EXPECT_EQ(std::string::npos, command_line.find("Hidden123"))
        << command_line;
  }
}

// Both programs must give up at once when there is nowhere to ask, and must not read a password
// from standard input instead.
TEST(ConnectCli, WithoutATerminalThePromptFails) {
  scoped_file table("names.dbf");
  ASSERT_NO_FATAL_FAILURE(write_names(table.path, {"x"}));
  scoped_file out("out.dbf");
  const std::vector<std::string> cases[] = {
      {XBIMPORT_PATH, "--password", table.path},
      {XBEXPORT_PATH, "--password", "-d", "test", "-t", "t", out.path},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(words[0]);
    // setsid runs the program in a new session, which has no terminal.
    std::vector<std::string> argv = {"setsid", "-w"};
    argv.insert(argv.end(), words.begin(), words.end());
    run_result r = run_program(argv);
    // The -w option makes setsid wait for the program and pass on its status; without it setsid
    // could return before the program ends, and this check would see the wrong status.
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Can't ask for the password: there is no terminal.\n", r.err);
    EXPECT_EQ("", r.out);
  }
}

}  // namespace
