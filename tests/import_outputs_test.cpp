// The files the built xbimport writes (--sql, --rejects and its .log):
// never one of its inputs or another output, written beside their paths
// and put in place only after a complete run, never through a symbolic
// link, and a failed run (a full disk among the causes) leaves what was
// there as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// The table of the tests: a memo field (so a .dbt stands beside it), and
// 2000 codes from record 1 on that a column of one character refuses:
// enough for a script or reject file of more than a few KiB.
void write_input(const std::string& dir) {
  std::vector<std::vector<std::string>> rows(2002, {"bb", ""});
  rows.front() = {"a", ""};
  rows.back() = {"c", ""};
  write_table(dir + "/in.dbf", {{"CODE", 'C', 2, 0}, {"NOTE", 'M', 10, 0}},
              rows);
  ASSERT_TRUE(write_bytes(dir + "/in.dbt", std::string(512, '\0')));
  ASSERT_TRUE(write_bytes(dir + "/in.cpg", "1252"));
  ASSERT_TRUE(write_bytes(dir + "/conv.txt", "0\n"));
}

// Runs xbimport with words put before the table's path, in folder dir's
// table in.dbf, with xbimport's file size limited to kib KiB when kib > 0
// (writes beyond it fail as on a full disk).
run_result import_with(const scoped_database& db, const std::string& dir,
                       const std::vector<std::string>& words, int kib = 0) {
  std::vector<std::string> argv;
  if (kib > 0) {
    argv = {"/bin/sh", "-c",
            "trap '' XFSZ; ulimit -f " + std::to_string(kib) + "; exec \"$@\"",
            "sh"};
  }
  argv.push_back(XBIMPORT_PATH);
  argv.insert(argv.end(), {"-d", db.name, "-t", "t"});
  argv.insert(argv.end(), words.begin(), words.end());
  argv.push_back(dir + "/in.dbf");
  return run_program(argv);
}

}  // namespace

TEST(XbimportOutputs, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
  scoped_database db;
  scoped_dir dir("clash");
  ASSERT_NO_FATAL_FAILURE(write_input(dir.path));
  const std::string d = dir.path + "/";
  ASSERT_EQ(0, symlink("in.dbf", (d + "link.sql").c_str()));
  ASSERT_EQ(0, link((d + "in.dbt").c_str(), (d + "hard.txt").c_str()));
  ASSERT_TRUE(write_bytes(d + "my.cnf", "[client]\n"));
  struct {
    std::vector<std::string> words;
    std::string err;
  } const cases[] = {
      {{"--sql=" + d + "in.dbf"},
       "The output " + d + "in.dbf of --sql is the table " + d + "in.dbf"},
      {{"--rejects=" + d + "in.dbt"},
       "The output " + d + "in.dbt of --rejects is the memo file " + d +
           "in.dbt"},
      // Not a clash: the outputs conv.txt.log and conv.txt.log.log.
      {{"-e", d + "conv.txt", "--rejects=" + d + "conv.txt.log"}, ""},
      {{"-e", d + "conv.txt", "--rejects=" + d + "conv.txt"},
       "The output " + d + "conv.txt of --rejects is the convert file " + d +
           "conv.txt"},
      {{"--sql=" + d + "in.cpg"},
       "The output " + d + "in.cpg of --sql is the code page file " + d +
           "in.cpg"},
      // A link to an input, symbolic or hard, is that input; a name with
      // another spelling of its folder too.
      {{"--sql=" + d + "link.sql"},
       "The output " + d + "link.sql of --sql is the table " + d + "in.dbf"},
      {{"--sql=" + d + "hard.txt"},
       "The output " + d + "hard.txt of --sql is the memo file " + d +
           "in.dbt"},
      {{"--sql=" + d + "../clash/in.dbf"},
       "The output " + d + "../clash/in.dbf of --sql is the table " + d +
           "in.dbf"},
      {{"--defaults-file=" + d + "my.cnf", "--sql=" + d + "my.cnf"},
       "The output " + d + "my.cnf of --sql is the option file " + d +
           "my.cnf"},
      // Two outputs of one name that does not exist yet.
      {{"--sql=" + d + "x.log", "--rejects=" + d + "x"},
       "The output " + d + "x.log of --rejects is the output " + d +
           "x.log of --sql"},
  };
  const std::vector<std::string> before = files_in(dir.path);
  const std::string table = read_bytes(d + "in.dbf");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    std::vector<std::string> words = c.words;
    words.push_back("-c");
    const run_result r = import_with(db, dir.path, words);
    if (c.err.empty()) {
      // The row that is no clash: conv.txt.log is not conv.txt.
      EXPECT_EQ(0, r.status) << r.err;
      sql_exec("DROP TABLE t");
      continue;
    }
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.err + (c.err.find("is the output") != std::string::npos
                           ? "; nothing was written\n"
                           : ": an output may not be an input; nothing was "
                             "written\n"),
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(before, files_in(dir.path));
    EXPECT_EQ(table, read_bytes(d + "in.dbf"));
    EXPECT_EQ(std::string(512, '\0'), read_bytes(d + "in.dbt"));
    EXPECT_EQ("", table_text("SHOW TABLES"));
  }
}

TEST(XbimportOutputs, OutputsGoInPlaceAfterACompleteRunOnly) {
  scoped_database db;
  scoped_dir dir("place");
  ASSERT_NO_FATAL_FAILURE(write_input(dir.path));
  const std::string d = dir.path + "/";
  ASSERT_TRUE(write_bytes(d + "elsewhere", "not to be touched"));
  ASSERT_TRUE(sql_exec("CREATE TABLE t (CODE varchar(1), NOTE text)"));
  struct {
    const char* what;
    std::vector<std::string> words;  // outputs under d: out.sql, rej
    int kib;                         // file size limit; 0: none
    int status;
    bool replaced;  // the outputs hold this run's files
  } const cases[] = {
      {"a script of a run that fails at the conversion file",
       {"--sql=" + d + "out.sql", "-e", d},
       0,
       1,
       false},
      {"a script on a full disk", {"--sql=" + d + "out.sql"}, 4, 1, false},
      {"a complete script", {"--sql=" + d + "out.sql"}, 0, 0, true},
      {"rejects of a run that fails at the conversion file",
       {"--rejects=" + d + "rej", "-e", d},
       0,
       1,
       false},
      {"rejects on a full disk", {"--rejects=" + d + "rej"}, 4, 1, false},
      {"rejects of a complete run", {"--rejects=" + d + "rej"}, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Symbolic links at both paths: replaced, never followed.
    for (const char* name : {"out.sql", "rej", "rej.log"}) {
      unlink((d + name).c_str());
      ASSERT_EQ(0, symlink("elsewhere", (d + name).c_str()));
    }
    const run_result r = import_with(db, dir.path, c.words, c.kib);
    EXPECT_EQ(c.status, r.status) << r.err;
    for (const char* name : {"out.sql", "rej", "rej.log"}) {
      SCOPED_TRACE(name);
      struct stat st {};
      ASSERT_EQ(0, lstat((d + name).c_str(), &st));
      const bool ours =
          c.replaced &&
          std::string(c.words[0]).find(name[0] == 'o' ? "sql" : "rej") !=
              std::string::npos;
      EXPECT_EQ(ours, S_ISREG(st.st_mode));
    }
    EXPECT_EQ("not to be touched", read_bytes(d + "elsewhere"));
    // Nothing but the inputs and the outputs stays in the folder (with the
    // rejects of a complete run, their memo file).
    std::vector<std::string> left = {"conv.txt", "elsewhere", "in.cpg",
                                     "in.dbf",   "in.dbt",    "out.sql",
                                     "rej",      "rej.log"};
    if (c.replaced && c.words[0].find("--rejects") == 0) {
      left.insert(left.begin() + 7, "rej.dbt");
    }
    EXPECT_EQ(left, files_in(dir.path));
    if (!c.replaced) continue;
    if (c.words[0].find("--sql") == 0) {
      EXPECT_NE(std::string::npos,
                read_bytes(d + "out.sql").find("INSERT INTO t VALUES"));
    } else {
      EXPECT_EQ("record 1: ", read_bytes(d + "rej.log").substr(0, 10));
    }
  }
}
