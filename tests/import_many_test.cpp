// Several files in one run: directories, the table each file loads into,
// files of one shape into one table, a failing file among many, and the
// same loads on several connections at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// Gives the importer several files in one run and checks which table each record reaches, what the
// totals say and what a failure leaves behind. The tests fill a scoped directory through
// write_ids, run once or over several thread counts, and read the tables back. Within a test the
// files hold separate id ranges, so an id in the result tells which file it came from. Runs with
// one and with several threads are held to the same results.
const std::vector<import_field> FIELDS = {{"ID", 'N', 5, 0},
                                          {"NAME", 'C', 8, 0}};

// Writes a table of n records whose ids start at first.
void write_ids(const std::string& path, int first, int n) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < n; i++) {
    // The names start again at r0 in every file, whatever the first id: write_ids(path, 4, 2)
    // writes 4|r0 and 5|r1.
    rows.push_back({std::to_string(first + i), "r" + std::to_string(i)});
  }
  // A fatal failure in a helper only ends that helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  write_table(path, FIELDS, rows);
}

// The search resumes one character after the last match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    n++;
  }
  return n;
}

}  // namespace

// Without -t the table's name comes from the file's: the extension goes in whatever case it is
// written, letters become lower case and a dot inside becomes an underscore, so gam.ma.Dbf loads
// into gam_ma.
TEST(XbimportMany, ADirectoryLoadsItsTablesEachIntoItsOwnTable) {
  scoped_database db;
  scoped_dir dir("tables");
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/alpha.dbf", 1, 3));
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/Beta.DBF", 10, 2));
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/gam.ma.Dbf", 20, 1));
  ASSERT_TRUE(write_bytes(dir.path + "/notes.txt", "not a table"));
  // A table one level down must stay out: neither a table deep nor a fourth file in the totals may
  // appear. The 6 records are 3 + 2 + 1.
  ASSERT_EQ(0, mkdir((dir.path + "/sub").c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/sub/deep.dbf", 30, 1));

  const run_result r = run_xbimport({"-c", "-d", db.name, dir.path});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("alpha\nbeta\ngam_ma\n", table_text("SHOW TABLES"));
  EXPECT_EQ("1\n2\n3\n", table_text("SELECT ID FROM alpha ORDER BY ID"));
  EXPECT_EQ("10\n11\n", table_text("SELECT ID FROM beta ORDER BY ID"));
  EXPECT_EQ("20\n", table_text("SELECT ID FROM gam_ma"));
  EXPECT_NE(std::string::npos,
            r.out.find("Files: 3  Failed: 0  Not loaded: 0  Records: 6  "
                       "Loaded: 6  Refused: 0"))
      << r.out;
}

// x.dbf and X.DBF differ on disk but give the same table name once lowered. With -c the later load
// could replace the earlier one, so the run has to stop before it creates a table.
TEST(XbimportMany, FilesThatMapToOneTableAreRefusedBeforeAnythingLoads) {
  scoped_database db;
  scoped_dir one("one");
  scoped_dir two("two");
  ASSERT_NO_FATAL_FAILURE(write_ids(one.path + "/x.dbf", 1, 1));
  ASSERT_NO_FATAL_FAILURE(write_ids(two.path + "/X.DBF", 2, 1));
  const run_result r = run_xbimport(
      {"-c", "-d", db.name, one.path + "/x.dbf", two.path + "/X.DBF"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Files " + one.path + "/x.dbf and " + two.path +
                "/X.DBF both load into table x: load them into one table "
                "with -t, or in runs of their own\n",
            r.err);
  EXPECT_EQ("", table_text("SHOW TABLES"));
}

TEST(XbimportMany, FilesOfOneShapeLoadIntoOneNewTable) {
  scoped_database db;
  scoped_dir dir("parts");
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/a.dbf", 1, 2));
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/b.dbf", 3, 2));
  ASSERT_TRUE(sql_exec("CREATE TABLE t (OLD int)"));
  // The second pass starts from the table the first one made. Still finding four rows and not
  // eight shows that -c replaced it.
  for (const char* threads : {"--use-threads=1", "--use-threads=2"}) {
    SCOPED_TRACE(threads);
    const run_result r =
        run_xbimport({"-c", "-d", db.name, "-t", "t", threads, dir.path});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    // Ids from both files prove that the table is created once for the run; creating it per file
    // would leave only the rows of the last one.
    EXPECT_EQ("1\n2\n3\n4\n", table_text("SELECT ID FROM t ORDER BY ID"));
    EXPECT_EQ("t\n", table_text("SHOW TABLES"));
  }

  // A file of another shape: the first difference is named, and the table
  // stays as it was.
  write_table(dir.path + "/c.dbf", {{"ID", 'N', 5, 0}, {"CODE", 'C', 8, 0}},
              {{"9", "x"}});
  // The files a and b still fit, yet their rows may not replace the table either: one file of
  // another shape fails the whole load. Columns count from 1, so CODE in the place of NAME is
  // column 2.
  const run_result r = run_xbimport({"-c", "-d", db.name, "-t", "t", dir.path});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("The fields of " + dir.path +
                       "/c.dbf do not match table t: column 2 is CODE"))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Table t was left as it was."));
  EXPECT_EQ("1\n2\n3\n4\n", table_text("SELECT ID FROM t ORDER BY ID"));
  // The unfinished new table has to be cleaned up after the failure too, not only after a success.
  EXPECT_EQ("t\n", table_text("SHOW TABLES"));
}

// b.dbf is no table and stands between two good files. Normally a and c both load, giving 2 + 3 =
// 5 records; with --stop-on-error c is never begun and counts as "Not loaded", which leaves 2.
TEST(XbimportMany, AFailedFileStopsNoOtherUnlessAsked) {
  scoped_dir dir("mixed");
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/a.dbf", 1, 2));
  ASSERT_TRUE(write_bytes(dir.path + "/b.dbf", "no table at all"));
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/c.dbf", 5, 3));
  struct {
    std::vector<std::string> options;
    std::string tables;
    std::string total;
  } const cases[] = {
      {{}, "a\nc\n", "Files: 3  Failed: 1  Not loaded: 0  Records: 5"},
      {{"--use-threads=3"},
       "a\nc\n",
       "Files: 3  Failed: 1  Not loaded: 0  Records: 5"},
      {{"--stop-on-error"},
       "a\n",
       "Files: 3  Failed: 1  Not loaded: 1  Records: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    scoped_database db;
    std::vector<std::string> args = {"-c", "-d", db.name};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.path);
    const run_result r = run_xbimport(args);
    // One failed file is enough for status 1, even when the others loaded.
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.tables, table_text("SHOW TABLES"));
    EXPECT_NE(std::string::npos, r.out.find(c.total)) << r.out;
    // The failed file gets its own line of zero counts, so it stays visible in the report.
    EXPECT_NE(std::string::npos,
              r.out.find("b.dbf -> b: Records: 0  Loaded: 0  Refused: 0"))
        << r.out;
    EXPECT_NE(std::string::npos, r.err.find("Couldn't open xbase-file"));
  }
}

TEST(XbimportMany, LoadsSideBySideKeepTheirLinesTogether) {
  scoped_database db;
  scoped_dir dir("side");
  std::vector<std::string> names;
  for (int i = 0; i < 6; i++) {
    const std::string name = "f" + std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(
        write_ids(dir.path + "/" + name + ".dbf", i * 1000, 300));
    names.push_back(name);
  }
  const run_result r =
      run_xbimport({"-c", "-v", "-d", db.name, "--use-threads=3", dir.path});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  for (const std::string& name : names) {
    EXPECT_EQ("300\n", table_text("SELECT COUNT(*) FROM " + name));
    // Each load's summary is followed by its own line of counts before the
    // next load's lines begin.
    const std::size_t at = r.out.find("mySQL-table: " + name + "\n");
    ASSERT_NE(std::string::npos, at) << r.out;
    const std::size_t next = r.out.find("dbf-file:", at);
    const std::size_t line = r.out.find("Records: 300  Loaded: 300", at);
    // For the last load there is no later "dbf-file:", so next is npos, the largest value, and the
    // test still holds. A missing line of counts makes line npos, which is less than nothing and
    // fails.
    EXPECT_LT(line, next) << r.out;
  }
  // Exactly six such lines rule out a load reported twice.
  EXPECT_EQ(6u, count_of(r.out, "Records: 300  Loaded: 300  Deleted: 0"));
}

// Against the old rows, id 1 is unchanged, 2 is updated, 4 and 5 are new, and 3 is in neither file
// and goes. The deletion has to wait for the keys of all files: done for b.dbf alone, it would
// remove 1 and 2 as well.
TEST(XbimportMany, UpsertOfSeveralFilesDeletesWhatNoneHolds) {
  scoped_database db;
  scoped_dir dir("sync");
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/a.dbf", 1, 2));
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/b.dbf", 4, 2));
  ASSERT_TRUE(sql_exec("CREATE TABLE t (ID int PRIMARY KEY, NAME varchar(8))"));
  ASSERT_TRUE(sql_exec("INSERT INTO t VALUES (1,'r0'),(2,'old'),(3,'gone')"));
  const run_result r =
      run_xbimport({"-d", db.name, "-t", "t", "--upsert", "--delete-missing",
                    "--use-threads=2", dir.path});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("1|r0\n2|r1\n4|r0\n5|r1\n",
            table_text("SELECT * FROM t ORDER BY ID"));
  EXPECT_NE(std::string::npos,
            r.out.find("Table t: Loaded: 2  Updated: 1  Unchanged: 1  "
                       "Removed: 1"))
      << r.out;
  EXPECT_EQ("t\n", table_text("SHOW TABLES"));
}

// Logs in as a user with a password and loads two files, with one thread and with two, so the
// password must still be at hand for each connection the run opens.
TEST(XbimportMany, APasswordOnTheCommandLineServesEveryLoad) {
  scoped_database db;
  scoped_dir dir("pw");
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/a.dbf", 1, 2));
  ASSERT_NO_FATAL_FAILURE(write_ids(dir.path + "/b.dbf", 3, 2));
  // The account is not dropped by this test, so IF NOT EXISTS lets a later run pass, while the
  // GRANT is issued anew for the current database.
  ASSERT_TRUE(
      sql_exec("CREATE USER IF NOT EXISTS 'xbloads'@'localhost' IDENTIFIED "
               "BY 'loads'; GRANT ALL ON `" +
               db.name + "`.* TO 'xbloads'@'localhost'"));
  for (const char* threads : {"--use-threads=1", "--use-threads=2"}) {
    SCOPED_TRACE(threads);
    const run_result r =
        run_xbimport({"--user=xbloads", "--password=loads", "-c", "-d", db.name,
                      "-t", "t", threads, dir.path});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("1\n2\n3\n4\n", table_text("SELECT ID FROM t ORDER BY ID"));
  }
}
