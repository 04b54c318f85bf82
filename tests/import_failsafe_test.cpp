// The built xbimport when things go wrong: a run that fails leaves an
// existing table as it was, a lost connection ends the run with what was
// committed, records refused inside batches are those of one statement per
// record, and inputs that are no regular files are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// The tables of the scratch database, one a line.
std::string tables() { return table_text("SHOW TABLES"); }

}  // namespace

// Starts each case with a table keep holding the single row 7, runs an import with -c that must
// fail, and then checks that the table still holds that row. The five cases give the run different
// reasons to stop: names in the options, a value the server refuses in a -q load, and a conversion
// file that cannot be read as a file.
TEST(XbimportFailSafe, FailedCreateRunsLeaveTheOldTableAsItWas) {
  struct {
    const char* what;
    std::vector<import_field> fields;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> options;
    const char* out;  // standard output
  } const cases[] = {
      {"index on a misspelled name",
       {{"NAME", 'C', 5, 0}},
       {{"Ann"}},
       {"-c", "-i", "NAMEX"},
       "Warning: index field NAMEX of -i is not a column\n"},
      {"two columns of one name by -s",
       {{"A", 'C', 5, 0}, {"B", 'C', 5, 0}},
       {{"x", "y"}},
       {"-c", "-s", "B=A"},
       ""},
      {"no field left",
       {{"NAME", 'C', 5, 0}},
       {{"Ann"}},
       {"-c", "-o", "X"},
       "Warning: field name X of -o not found\n"},
      {"a load that the server refuses",
       {{"NUM", 'N', 3, 0}},
       {{"12"}, {"ab"}},
       {"-c", "-q"},
       ""},
      {"a conversion file that is a directory",
       {{"NAME", 'C', 5, 0}},
       {{"Ann"}},
       {"-c", "-e", "/"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_database db;
    ASSERT_TRUE(
        sql_exec("CREATE TABLE keep (A int); INSERT INTO keep VALUES (7)"));
    scoped_file file("in.dbf");
    ASSERT_NO_FATAL_FAILURE(write_table(file.path, c.fields, c.rows));
    // The case's options go between the fixed arguments and the input path, which stays last.
    std::vector<std::string> args = {"-d", db.name, "-t", "keep"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file.path);
    const run_result r = run_xbimport(args);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
    // The wording of the error is left open here, while standard output is compared exactly.
    EXPECT_NE("", r.err);
    // SHOW TABLES must list keep alone, so a run that left a second, half-made table behind would
    // fail here even with keep unharmed.
    EXPECT_EQ("keep\n", tables());
    EXPECT_EQ("7\n", table_text("SELECT * FROM keep"));
  }
}

// The counterpart of the failing runs: with -c and good input the old int column A and its row 7
// give way to NAME with two rows. The database is shared by both passes, so the -q pass replaces
// the table that the first pass made. Were rows added instead of replaced, that pass would find
// Ann and Bob twice.
TEST(XbimportFailSafe, CreateReplacesTheOldTableOnlyWhenComplete) {
  scoped_database db;
  ASSERT_TRUE(
      sql_exec("CREATE TABLE keep (A int); INSERT INTO keep VALUES (7)"));
  scoped_file file("in.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"NAME", 'C', 5, 0}}, {{"Ann"}, {"Bob"}}));
  for (const char* quick : {"", "-q"}) {
    SCOPED_TRACE(quick);
    std::vector<std::string> args = {"-c", "-d", db.name, "-t", "keep"};
    // An empty string stands for no option and is not passed on, since it would reach the program
    // as an empty argument.
    if (*quick) args.push_back(quick);
    args.push_back(file.path);
    const run_result r = run_xbimport(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("keep\n", tables());
    EXPECT_EQ("Ann\nBob\n", table_text("SELECT * FROM keep ORDER BY 1"));
  }
}

// Two -c runs aim at the same table t at the same time. Either may win, but the table must hold
// the 3000 rows of one file and no row of the other, and no further table may remain. --batch=1
// makes the runs long enough to be likely to overlap.
TEST(XbimportFailSafe, TwoCreateRunsAtOnceLeaveOneWholeTable) {
  scoped_database db;
  scoped_file a("a.dbf"), b("b.dbf");
  std::vector<std::vector<std::string>> rows_a(3000, {"a"}),
      rows_b(3000, {"b"});
  ASSERT_NO_FATAL_FAILURE(write_table(a.path, {{"V", 'C', 1, 0}}, rows_a));
  ASSERT_NO_FATAL_FAILURE(write_table(b.path, {{"V", 'C', 1, 0}}, rows_b));
  run_result ra, rb;
  // The thread writes ra and this thread writes rb, so the two share no result; ra may be read
  // only after the join.
  std::thread other([&] {
    ra = run_xbimport({"-c", "--batch=1", "-d", db.name, "-t", "t", a.path});
  });
  rb = run_xbimport({"-c", "--batch=1", "-d", db.name, "-t", "t", b.path});
  other.join();
  EXPECT_EQ(0, ra.status) << ra.err;
  EXPECT_EQ(0, rb.status) << rb.err;
  EXPECT_EQ("t\n", tables());
  const std::string counts = table_text("SELECT V, COUNT(*) FROM t GROUP BY V");
  // Rows of both files would give two lines, such as a|3000 and b|3000, and a partly filled table
  // a smaller count; neither matches.
  EXPECT_TRUE(counts == "a|3000\n" || counts == "b|3000\n") << counts;
}

// Loads the same file with three batch sizes and takes the run with --batch=1 as the measure for
// the other two. In the first case long, four and abcd do not fit varchar(3), while ab, xyz and cd
// do. Taken in pairs, each pair holds one good and one bad record, so a batch that fails must
// still load its good half and report the bad one as a single statement would.
TEST(XbimportFailSafe, RefusedRecordsAreTheSameInBatchesAndOneByOne) {
  struct {
    const char* what;
    const char* ddl;  // the table before the run; empty: -c makes it
    std::vector<import_field> fields;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> options;
  } const cases[] = {
      {"refusals at the start, in the middle and at the end",
       "CREATE TABLE t (CODE varchar(3) NOT NULL)",
       {{"CODE", 'C', 5, 0}},
       {{"long"}, {"ab"}, {"four"}, {"xyz"}, {"cd"}, {"abcd"}},
       {}},
      {"every record refused",
       "CREATE TABLE t (CODE varchar(1) NOT NULL)",
       {{"CODE", 'C', 5, 0}},
       {{"ab"}, {"cd"}, {"ef"}},
       {}},
      {"a duplicate primary key",
       "",
       {{"ID", 'N', 4, 0}, {"NAME", 'C', 5, 0}},
       {{"1", "a"}, {"2", "b"}, {"1", "c"}, {"3", "d"}, {"2", "e"}},
       {"-c", "-p", "ID"}},
      {"records refused before the server sees them (--typed) among those "
       "it refuses",
       "CREATE TABLE t (DAY date NULL, CODE varchar(3) NOT NULL)",
       {{"DAY", 'D', 8, 0}, {"CODE", 'C', 5, 0}},
       {{"20240101", "ab"},
        {"20240101", "long"},
        {"20241399", "ok"},
        {"20240102", "four"},
        {"2024xx01", "cd"},
        {"20240103", "xyz"},
        {"20240230", "ef"}},
       {"--typed"}},
      {"a table without transactions",
       "CREATE TABLE t (CODE varchar(3) NOT NULL) ENGINE=MyISAM",
       {{"CODE", 'C', 5, 0}},
       {{"ab"}, {"four"}, {"xyz"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_file file("in.dbf");
    ASSERT_NO_FATAL_FAILURE(write_table(file.path, c.fields, c.rows));
    std::vector<run_result> results;
    std::vector<std::string> contents;
    for (const char* batch : {"--batch=1", "--batch=2", "--batch=1000"}) {
      SCOPED_TRACE(batch);
      // Each batch size gets a fresh database, so that rows of the run before cannot cause
      // duplicate keys or add to the contents compared below.
      scoped_database db;
      // With an empty ddl there is no table yet, and -c among the case's options makes it.
      if (*c.ddl) {
        ASSERT_TRUE(sql_exec(c.ddl));
      }
      std::vector<std::string> args = {batch, "-d", db.name, "-t", "t"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(file.path);
      results.push_back(run_xbimport(args));
      // Sorting makes the contents comparable whatever order the rows come back in.
      contents.push_back(table_text("SELECT * FROM t ORDER BY 1"));
    }
    EXPECT_NE("", results[0].err);  // every case refuses something
    // Entry 0 is the --batch=1 run. Equal err texts mean the same records are refused with the
    // same messages in the same order; equal contents mean that no record was lost or loaded twice
    // when a batch was refused and its records were handled again.
    for (std::size_t i = 1; i < results.size(); i++) {
      EXPECT_EQ(results[0].status, results[i].status);
      EXPECT_EQ(results[0].out, results[i].out);
      EXPECT_EQ(results[0].err, results[i].err);
      EXPECT_EQ(contents[0], contents[i]);
    }
  }
}

// Kills the importer's connection from outside in the middle of a long load, then compares what
// the run says it committed with what the table holds. The 200000 rows give the polling below time
// to catch the run while it is still sending.
TEST(XbimportFailSafe, LostConnectionEndsTheRunAndSaysWhatWasCommitted) {
  scoped_file file("many.dbf");
  std::vector<std::vector<std::string>> rows(200000, {"row"});
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"V", 'C', 3, 0}}, rows));
  for (const char* batch : {"--batch=1", "--batch=100"}) {
    SCOPED_TRACE(batch);
    scoped_database db;
    ASSERT_TRUE(sql_exec("CREATE TABLE t (V varchar(3))"));
    // The thread fills r through a reference, so r is declared before it and read only after the
    // join.
    run_result r;
    std::thread run([&] {
      r = run_xbimport({batch, "-d", db.name, "-t", "t", file.path});
    });
    // The importer's connection, once it has sent a few thousand records.
    std::string id;
    // Polls for at most 400 times 50 ms, about 20 seconds of sleep, and stops as soon as a
    // connection id is found.
    for (int i = 0; i < 400 && id.empty(); i++) {
      usleep(50000);
      // Yields two lines: the number of open transactions in this database with more than 3000
      // changed rows, then the rows of t that are already committed. Between them they notice
      // progress whether the run commits often or seldom. UNION ALL is needed because a plain
      // UNION would fold two equal counts into one line.
      const std::string count = table_text(
          "SELECT COUNT(*) FROM information_schema.INNODB_TRX t JOIN "
          "information_schema.PROCESSLIST p ON p.ID = t.trx_mysql_thread_id "
          "WHERE p.DB = '" +
          db.name +
          "' AND t.trx_rows_modified > 3000 "
          "UNION ALL SELECT COUNT(*) FROM t");
      const std::string committed = count.substr(count.find('\n') + 1);
      // std::stol stops at the line end, so it reads the first count from the whole text. With
      // "0\n3100\n" the first test gives 0 and the second 3100, which is enough to go on.
      if (std::stol(count) > 0 || std::stol(committed) > 3000) {
        // The test's own connection is in the same database and must be left out, or the test
        // could kill itself.
        id = table_text(
            "SELECT ID FROM information_schema.PROCESSLIST "
            "WHERE DB = '" +
            db.name + "' AND ID <> CONNECTION_ID()");
      }
    }
    ASSERT_NE("", id);
    ASSERT_TRUE(sql_exec("KILL CONNECTION " + id.substr(0, id.find('\n'))));
    run.join();
    EXPECT_EQ(1, r.status);
    std::smatch m;
    // Group 1 is the number of records surely committed. Group 3 is the number whose commit went
    // unanswered; it sits in an optional line. The path of the detailed report is left open.
    ASSERT_TRUE(std::regex_search(
        r.err, m,
        std::regex("^Lost the connection to the server at record [0-9]+; "
                   "([0-9]+) records were committed before it\\.\n"
                   "(The last ([0-9]+) records sent may have been committed "
                   "as well\\.\n)?"
                   "Detailed report: .+\n$")))
        << r.err;
    // What was committed is in the table; a commit whose answer was lost
    // may be there too.
    const long committed = std::stol(m[1].str());
    // Without the optional line group 3 is unmatched and its text empty, on which std::stol would
    // throw.
    const long unknown = m[3].matched ? std::stol(m[3].str()) : 0;
    const long rows = std::stol(table_text("SELECT COUNT(*) FROM t"));
    // With 5000 committed and 100 unknown, for example, the table may hold 5000 to 5100 rows.
    EXPECT_GE(rows, committed);
    EXPECT_LE(rows, committed + unknown);
  }
}

// Gives the program paths that are no regular files, as input and as conversion file, and expects
// a refusal before any reading.
TEST(XbimportFailSafe, OnlyRegularFilesAreRead) {
  scoped_database db;
  scoped_file fifo("pipe.dbf");
  // Nobody writes to this FIFO. A plain blocking open for reading would wait for a writer, so a
  // program that did not check the file type would hang here.
  ASSERT_EQ(0, mkfifo(fifo.path.c_str(), 0600));
  scoped_file table("in.dbf");
  // A valid table, so that the -e case can fail only because of its conversion file.
  ASSERT_NO_FATAL_FAILURE(write_table(table.path, {{"A", 'C', 1, 0}}, {{"x"}}));
  struct {
    std::vector<std::string> args;
    // The start of standard error; what follows it is not compared.
    std::string err;
  } const cases[] = {
      {{fifo.path},
       "Couldn't open xbase-file " + fifo.path + ": not a regular file\n"},
      // A directory stands for its tables: / holds none.
      {{"/"}, "Directory / holds no .dbf file\n"},
      {{"/dev/zero"},
       "Couldn't open xbase-file /dev/zero: not a regular file\n"},
      {{"-e", fifo.path, table.path},
       "Convert file '" + fifo.path + "' is not a regular file.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"-c", "-d", db.name, "-t", "t"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run_xbimport(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.err, r.err.substr(0, c.err.size()));
  }
}

// The table t is made in the scratch database while -d selects the database test. There is no -c,
// so the run has to find the existing table through the database name in front of it.
TEST(XbimportFailSafe, QualifiedTableIsFoundInItsDatabase) {
  scoped_database db;
  ASSERT_TRUE(sql_exec("CREATE TABLE t (A varchar(3))"));
  scoped_file file("in.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"A", 'C', 3, 0}}, {{"abc"}}));
  // The selected database is another one.
  const run_result r =
      run_xbimport({"-d", "test", "-t", db.name + ".t", file.path});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("abc\n", table_text("SELECT * FROM t"));
}

TEST(XbimportFailSafe, UnknownNamesInOptionsAreWarnedAbout) {
  scoped_database db;
  scoped_file file("in.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(
      file.path, {{"ID", 'N', 3, 0}, {"NAME", 'C', 5, 0}}, {{"1", "a"}}));
  // The option -o picks fields without regard to case: id and name find ID and NAME, and only nmae
  // is reported. For -p the case counts, so Id does not match ID and the table is made without a
  // key. Both slips are warnings, and the run still ends with 0.
  const run_result r = run_xbimport({"-c", "-o", "id,nmae,name", "-p", "Id",
                                     "-d", db.name, "-t", "t", file.path});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "Warning: field name nmae of -o not found\n"
      "Warning: primary key Id is not a column; no key is made\n",
      r.out);
  EXPECT_EQ("1|a\n", table_text("SELECT * FROM t"));
}

// Checks the figures of --report and the exit status under --strict. In the first case the four
// records divide into ab and cd loaded, gone deleted and long refused. With --strict the same
// figures end in status 1; a deleted record alone does not cause that, as the third case shows.
TEST(XbimportReport, CountsWhatTheRunDidAndStrictFailsOnRefusals) {
  struct {
    std::vector<std::string> options;
    std::vector<std::vector<std::string>> rows;
    int status;
    const char* out;
  } const cases[] = {
      {{"--report"},
       {{"ab"}, {"gone"}, {"long"}, {"cd"}},
       0,
       "Records: 4  Loaded: 2  Deleted: 1  Refused: 1  Warnings: 0\n"},
      {{"--report", "--strict"},
       {{"ab"}, {"gone"}, {"long"}, {"cd"}},
       1,
       "Records: 4  Loaded: 2  Deleted: 1  Refused: 1  Warnings: 0\n"},
      {{"--strict"}, {{"ab"}, {"gone"}, {"cd"}}, 0, ""},
      {{"-q", "--report"},
       {{"ab"}, {"gone"}, {"cd"}},
       0,
       "Records: 3  Loaded: 2  Deleted: 1  Refused: 0  Warnings: 0\n"},
      // A warning line of the program counts too.
      {{"--strict", "-s", "X=Y"},
       {{"ab"}, {"gone"}, {"cd"}},
       1,
       "Warning: old field name X not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    scoped_database db;
    ASSERT_TRUE(sql_exec("CREATE TABLE t (CODE varchar(3) NOT NULL)"));
    scoped_file file("in.dbf");
    // The last argument marks record 1, counted from 0, as deleted; in these cases that is gone.
    // Its four characters would not fit varchar(3) either, so it would count as refused if the
    // deletion mark were ignored.
    ASSERT_NO_FATAL_FAILURE(
        write_table(file.path, {{"CODE", 'C', 5, 0}}, c.rows, {1}));
    std::vector<std::string> args = {"-d", db.name, "-t", "t"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file.path);
    const run_result r = run_xbimport(args);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
  }
}

namespace {

// Runs xbimport with args in a thread while the test's connection holds a
// write lock on table t of db, calls change once the run waits for the
// lock, then lets it go on. Returns what the run left.
run_result run_while_locked(const scoped_database& db,
                            const std::vector<std::string>& args,
                            const std::function<void()>& change) {
  // The lock belongs to this connection, which therefore stays open until the run has ended.
  MYSQL* locker = test_connect();
  EXPECT_NE(nullptr, locker);
  if (!locker) return {};
  const std::string lock = "LOCK TABLES " + db.name + ".t WRITE";
  EXPECT_EQ(0, mysql_query(locker, lock.c_str())) << mysql_error(locker);
  run_result r;
  // The lock must be held before the thread starts, or the run could be over before change is
  // called.
  std::thread run([&] { r = run_xbimport(args); });
  bool waiting = false;
  // Waits for at most 1000 times 10 ms until the server shows a connection of this database
  // waiting for a table.
  for (int i = 0; i < 1000 && !waiting; i++) {
    usleep(10000);
    waiting = table_text(
                  "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                  "WHERE DB = '" +
                  db.name + "' AND STATE LIKE 'Waiting for table%'") != "0\n";
  }
  // A failure is only noted here and the function goes on: the lock must still be released and the
  // thread joined, because destroying a joinable std::thread ends the whole test program.
  EXPECT_TRUE(waiting);
  // The importer has taken the sizes of its files by now but is held up at the table, so the
  // change falls in the middle of its run. A failed ASSERT inside change leaves only the lambda,
  // and the unlock still follows.
  change();
  mysql_query(locker, "UNLOCK TABLES");
  // r is complete only after the join.
  run.join();
  mysql_close(locker);
  return r;
}

}  // namespace

// Enlarges the memo file while the importer waits for the table lock. Values that no longer fit
// what was found at the start must become NULL, not cut or overlong text, and the run must report
// both the change of size and the values it could not read.
TEST(XbimportFailSafe, AMemoFileThatGrowsDuringTheRunIsReadInBounds) {
  scoped_database db;
  ASSERT_TRUE(sql_exec("CREATE TABLE t (A text, B text)"));
  scoped_dir dir("grow");
  const std::string path = dir.path + "/g.dbf";
  // dBASE III memo: A points at block 1 ("short"), B at block 2 (2000
  // bytes); every record alike.
  std::vector<std::vector<std::string>> rows(3000, {"1", "2"});
  ASSERT_NO_FATAL_FAILURE(
      write_table(path, {{"A", 'M', 10, 0}, {"B", 'M', 10, 0}}, rows));
  // Blocks are 512 bytes. Block 0 is left as zeros, block 1 starts at 512 and block 2 at 1024.
  // With 2000 bytes of b and the end mark 0x1A at 3024 the file has 3025 bytes, the size named in
  // the expected warning.
  std::string memo(512, '\0');
  memo += "short\x1A";
  memo.resize(1024, '\0');
  memo += std::string(2000, 'b') + "\x1A";
  ASSERT_TRUE(write_bytes(dir.path + "/g.dbt", memo));
  for (const char* strict : {"", "--strict"}) {
    SCOPED_TRACE(strict);
    // Both passes use one table, so it is emptied for the row count below.
    ASSERT_TRUE(sql_exec("DELETE FROM t"));
    std::vector<std::string> args = {"--batch=1", "-d", db.name, "-t", "t"};
    if (*strict) args.push_back(strict);
    args.push_back(path);
    const run_result r = run_while_locked(db, args, [&] {
      // A's text now runs over B's block: longer than any A held, shorter
      // than B's longest.
      std::string grown = memo;
      // Overwrites bytes 512 to 2111, including the end mark of A. A now runs on to the mark at
      // 3024, 2512 bytes in all, while B still starts at 1024 and ends at that same mark after
      // 2000 bytes. The 100 bytes added next lie behind the mark and bring the file to 3125.
      grown.replace(512, 1600, std::string(1600, 'a'));
      grown += std::string(100, 'z');
      ASSERT_TRUE(write_bytes(dir.path + "/g.dbt", grown));
    });
    // The warnings alone turn the status to 1 under --strict; all 3000 records are loaded either
    // way.
    EXPECT_EQ(*strict ? 1 : 0, r.status) << r.err;
    // Values read before the change are whole; after it A is no value.
    std::smatch m;
    EXPECT_TRUE(std::regex_match(
        r.out, m,
        std::regex("Warning: the memo file changed during the run \\(3025 "
                   "bytes at the start, 3125 at the end\\); values beyond "
                   "what it held then were loaded as NULL\n")))
        << r.out;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("Warning: [0-9]+ records held values that could "
                          "not be read \\(memo pointers, lengths, dates\\); "
                          "they were loaded as NULL, the first in record "
                          "[0-9]+\n")))
        << r.err;
    EXPECT_EQ("3000\n", table_text("SELECT COUNT(*) FROM t"));
    // LENGTH of NULL is NULL, so rows whose A was given up are not counted. What would be counted
    // is an A longer than short or a B of another length.
    EXPECT_EQ("0\n", table_text("SELECT COUNT(*) FROM t WHERE LENGTH(A) > 5 "
                                "OR LENGTH(B) <> 2000"));
    // The next pass needs the memo file at its first size again.
    ASSERT_TRUE(write_bytes(dir.path + "/g.dbt", memo));
  }
}

// Truncates the table file while the importer waits for the lock, so that the header announces
// more records than can be read. The records still there must be loaded, and the shortfall counts
// as one warning, which fails the run only under --strict.
TEST(XbimportFailSafe, ATableCutDuringTheRunIsWarnedAbout) {
  scoped_database db;
  ASSERT_TRUE(sql_exec("CREATE TABLE t (V varchar(250))"));
  scoped_file file("cut.dbf");
  std::vector<std::vector<std::string>> rows(20000, {std::string(250, 'v')});
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"V", 'C', 250, 0}}, rows));
  const std::string whole = read_bytes(file.path);
  // Header and descriptor of one field: 65 bytes; 251 a record.
  const std::size_t kept = 65 + 4519 * 251;
  for (const char* strict : {"", "--strict"}) {
    SCOPED_TRACE(strict);
    // The pass before has cut the file, so it is written whole again.
    ASSERT_TRUE(write_bytes(file.path, whole));
    ASSERT_TRUE(sql_exec("DELETE FROM t"));
    // 4519 is no multiple of 100, so the last 19 records form an incomplete batch that has to be
    // loaded as well.
    std::vector<std::string> args = {"--batch=100", "--report", "-d",
                                     db.name,       "-t",       "t"};
    if (*strict) args.push_back(strict);
    args.push_back(file.path);
    const run_result r = run_while_locked(db, args, [&] {
      ASSERT_EQ(0, truncate(file.path.c_str(), static_cast<off_t>(kept)));
    });
    EXPECT_EQ(*strict ? 1 : 0, r.status) << r.err;
    EXPECT_EQ(
        "Warning: the header announces 20000 records, only 4519 could be "
        "read: the file was cut during the run (" +
            std::to_string(whole.size()) + " bytes at the start, " +
            std::to_string(kept) +
            " at the end)\n"
            "Records: 4519  Loaded: 4519  Deleted: 0  Refused: 0  Warnings: "
            "1\n",
        r.out);
    EXPECT_EQ("4519\n", table_text("SELECT COUNT(*) FROM t"));
  }
}

TEST(XbimportFailSafe, FieldsWithoutANameAreNamedAndWarnedAbout) {
  scoped_database db;
  scoped_file file("nul.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(
      file.path, {{"A", 'C', 3, 0}, {"B", 'C', 3, 0}, {"C", 'N', 2, 0}},
      {{"x", "y", "1"}}));
  // The header takes 32 bytes and each field descriptor another 32, with the name first. Field 2
  // therefore begins at byte 64 and field 3 at byte 96.
  std::string bytes = read_bytes(file.path);
  // The names of fields 2 and 3 begin with a NUL byte; the rest of the
  // third is an escape sequence, never to reach a terminal.
  bytes[64] = '\0';
  bytes[96] = '\0';
  bytes[97] = '\x1B';
  bytes[98] = '[';
  bytes[99] = '2';
  bytes[100] = 'J';
  ASSERT_TRUE(write_bytes(file.path, bytes));
  const run_result r =
      run_xbimport({"-v", "-c", "-d", db.name, "-t", "t", file.path});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_NE(std::string::npos,
            r.out.find("Warning: field 2 has no name; it is loaded as "
                       "FIELD_2\nWarning: field 3 has no name; it is loaded "
                       "as FIELD_3\n"))
      << r.out;
  // The bytes behind the leading NUL must not show up anywhere in the output, although -v is
  // given.
  EXPECT_EQ(std::string::npos, r.out.find('\x1B'));
  // Selecting by the made-up names proves that the columns really carry them and that each still
  // holds its own value.
  EXPECT_EQ("A|x\nFIELD_2|y\nFIELD_3|1\n",
            table_text("SELECT 'A', A FROM t UNION ALL SELECT 'FIELD_2', "
                       "FIELD_2 FROM t UNION ALL SELECT 'FIELD_3', FIELD_3 "
                       "FROM t"));
}

// Puts different .cpg files beside one table. Without --encoding=auto an unusable one gives a
// warning and the text is loaded as latin1; with it the same file ends the run. Bytes that cannot
// be printed must appear in the messages as escapes such as \x1B, never raw.
TEST(XbimportFailSafe, AnUnknownCodePageFileIsAWarningUnlessAutoIsAsked) {
  scoped_dir dir("cpg");
  const std::string path = dir.path + "/t.dbf";
  // Byte 0xE9 is the same letter in latin1 and in code page 1252, so the cases that load share one
  // expected value.
  ASSERT_NO_FATAL_FAILURE(write_table(path, {{"A", 'C', 3, 0}}, {{"\xE9"}}));
  const std::string cpg = dir.path + "/t.cpg";
  struct {
    const char* what;
    std::string bytes;  // of the .cpg; empty: a FIFO
    const char* option;
    int status;
    std::string out, err;
  } const cases[] = {
      {"garbage with escape sequences", "\x1B]0;owned\x07\xFF", "", 0,
       "Warning: unknown code page '\\x1B]0;owned\\x07\\xFF' in " + cpg +
           "; the text is loaded as latin1\n",
       ""},
      {"the same with --encoding=auto", "\x1B]0;owned\x07\xFF",
       "--encoding=auto", 1, "",
       "Unknown code page '\\x1B]0;owned\\x07\\xFF' in " + cpg + "\n"},
      {"a FIFO", "", "", 0,
       "Warning: couldn't read the code page file " + cpg +
           "; the text is loaded as latin1\n",
       ""},
      {"a FIFO with --encoding=auto", "", "--encoding=auto", 1, "",
       "Couldn't read the code page file " + cpg + "\n"},
      // A .cpg the program knows is no warning: the near miss.
      {"a known code page", "1252", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_database db;
    // The case before leaves its .cpg behind: mkfifo fails on an existing name, and writing into a
    // left FIFO would wait for a reader. In the first pass there is nothing to remove, so the
    // result is not checked.
    unlink(cpg.c_str());
    if (c.bytes.empty()) {
      ASSERT_EQ(0, mkfifo(cpg.c_str(), 0600));
    } else {
      ASSERT_TRUE(write_bytes(cpg, c.bytes));
    }
    std::vector<std::string> args = {"-c", "-d", db.name, "-t", "t"};
    if (*c.option) args.push_back(c.option);
    args.push_back(path);
    const run_result r = run_xbimport(args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    // The table is queried only after a run that succeeded, since a refused one leaves no t.
    // CONVERT yields UTF-8, in which 0xE9 becomes the two bytes C3 A9.
    EXPECT_EQ(c.status == 0 ? "\xC3\xA9\n" : "",
              c.status == 0 ? table_text("SELECT CONVERT(A USING utf8mb4) "
                                         "FROM t")
                            : "");
  }
}

// Puts a FIFO without a writer in the place of the memo file. The run must refuse it at once,
// where a blocking open would wait without end, and must leave no table behind.
TEST(XbimportFailSafe, AMemoFileThatIsAFifoIsRefusedWithoutWaiting) {
  scoped_database db;
  scoped_dir dir("fifo");
  const std::string path = dir.path + "/m.dbf";
  // The one record has an empty memo field, so the refusal comes from the memo file itself and not
  // from a value that points into it.
  ASSERT_NO_FATAL_FAILURE(write_table(path, {{"M", 'M', 10, 0}}, {{""}}));
  ASSERT_EQ(0, mkfifo((dir.path + "/m.dbt").c_str(), 0600));
  const run_result r = run_xbimport({"-c", "-d", db.name, "-t", "t", path});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Couldn't read memo file " + dir.path + "/m.dbt\n", r.err);
  EXPECT_EQ("", tables());
}
