// The built xbimport's account of a run: the structural check of files
// whose header does not fit their bytes, the reject file, the SQL script
// of --sql and the dry run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"
#include "tests/xbase_image.h"

namespace {

// A table of one C(4) field; records with their deletion flags.
table_image four_letters(const std::vector<std::string>& records) {
  table_image image;
  // Each record string starts with its deletion flag, so a fitting record here is 5 bytes: the
  // flag and four letters.
  image.fields = {{"CODE", 'C', 4, 0}};
  image.records = records;
  return image;
}

}  // namespace

// Each case writes a damaged or odd image, imports it into a fresh table and compares standard
// output and the loaded rows. All of them expect exit status 0: a misfit between header and bytes
// is reported as a warning and does not fail the run.
TEST(XbimportCheck, WarnsWhenTheHeaderDoesNotFitTheFile) {
  const std::vector<std::string> three = {" abcd", " efgh", " ijkl"};
  struct {
    const char* what;
    table_image image;
    std::string tail;  // bytes after the records
    std::vector<std::string> options;
    // The exact standard output, empty when no warning is due.
    const char* out;
    // The loaded rows in sorted order, one a line.
    const char* rows;
  } cases[] = {
      {"a whole file with its end mark",
       four_letters(three),
       "\x1a",
       {},
       "",
       "abcd\nefgh\nijkl\n"},
      {"count too high",
       four_letters(three),
       "",
       {},
       "Warning: header announces 5 records, the file holds 3 and 0 more "
       "bytes\n",
       "abcd\nefgh\nijkl\n"},
      {"cut inside a record",
       four_letters(three),
       "",
       {},
       "Warning: header announces 3 records, the file holds 2 and 3 more "
       "bytes\n",
       "abcd\nefgh\n"},
      {"trailing bytes",
       four_letters(three),
       "xyz",
       {},
       "Warning: header announces 3 records, the file holds 3 and 3 more "
       "bytes\n",
       "abcd\nefgh\nijkl\n"},
      {"count too low",
       four_letters(three),
       "",
       {},
       "Warning: header announces 2 records, the file holds 1 more behind "
       "them (--all-records loads them)\n",
       "abcd\nefgh\n"},
      {"count too low, all records",
       four_letters(three),
       "",
       {"--all-records"},
       "Warning: header announces 2 records, the file holds 1 more behind "
       "them, loaded too (--all-records)\n",
       "abcd\nefgh\nijkl\n"},
      {"widths that do not add up",
       four_letters({" abcd  ", " efgh  "}),
       "",
       {},
       "Warning: the fields' widths add up to 4 bytes, a record holds 6 "
       "behind its deletion flag\n",
       "abcd\nefgh\n"},
      {"odd deletion flags",
       four_letters({" abcd", "Xefgh", std::string(5, '\0'), "*gone"}),
       "",
       {},
       "Warning: 2 records have a deletion flag that is neither ' ' nor '*' "
       "(the first is record 1; 1 hold only NUL bytes, damaged); they were "
       "loaded as live\n",
       "\nabcd\nefgh\n"},
  };
  // These indexes follow the order of the cases above, so a case inserted or moved there must be
  // matched here. With a count of 5 over 15 bytes of records, the file holds 3 whole records and 0
  // bytes more.
  cases[1].image.record_count = 5;
  cases[4].image.record_count = 2;
  cases[5].image.record_count = 2;
  // The two records of this case are 7 bytes long, so the file's size fits. Only the widths
  // disagree: the one field covers 4 of the 6 bytes behind the flag.
  cases[6].image.record_length = 7;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_database db;
    ASSERT_TRUE(sql_exec("CREATE TABLE t (CODE varchar(4))"));
    scoped_file file("damaged.dbf");
    std::string bytes = c.image.bytes() + c.tail;
    // The case is picked by its description, so the two texts must stay equal. Three records take
    // 15 bytes; without the last 2, 13 are left, which is 2 whole records and 3 more bytes.
    if (std::string(c.what) == "cut inside a record")
      bytes.resize(bytes.size() - 2);
    ASSERT_TRUE(write_bytes(file.path, bytes));
    std::vector<std::string> args = {"-d", db.name, "-t", "t"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file.path);
    const run_result r = run_xbimport(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
    // Sorting makes the result independent of the load order. The record of NUL bytes arrives as
    // an empty value and therefore comes first, while "*gone" is deleted and absent.
    EXPECT_EQ(c.rows, table_text("SELECT * FROM t ORDER BY 1"));
  }
}

TEST(XbimportRejects, RefusedRecordsGoToAFileThatLoadsAgain) {
  scoped_database db;
  // The column is narrower than the file's field of 5, so "long" and "four" are refused while "ab"
  // and "cd" fit.
  ASSERT_TRUE(sql_exec("CREATE TABLE t (CODE varchar(3) NOT NULL)"));
  scoped_file file("in.dbf"), rejects("rejects.dbf"), log("rejects.dbf.log");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"CODE", 'C', 5, 0}},
                                      {{"ab"}, {"long"}, {"cd"}, {"four"}}));
  // The outcome must not depend on the batch size: 1 separates the four records, 100 is more than
  // the file has.
  for (const char* batch : {"--batch=1", "--batch=100"}) {
    SCOPED_TRACE(batch);
    // Emptying the table gives both passes the same start. The reject file and its log stay from
    // the first pass, so the equal expectations also show that the second pass replaces them
    // instead of appending.
    ASSERT_TRUE(sql_exec("DELETE FROM t"));
    const run_result r = run_xbimport({batch, "--rejects=" + rejects.path, "-d",
                                       db.name, "-t", "t", file.path});
    EXPECT_EQ(0, r.status) << r.err;
    // The leading number counts the file's records from 0: "long" is 1 and "four" is 3. The
    // server's own "row 1" is the same for both, so it cannot tell them apart.
    EXPECT_EQ(
        "record 1: Data too long for column 'CODE' at row 1\n"
        "record 3: Data too long for column 'CODE' at row 1\n",
        read_bytes(log.path));
    // An independent reader sees the two records, descriptors as the
    // source's.
    const run_result read =
        run_program({"/usr/bin/python3", "-c",
                     "import sys, dbfread\n"
                     "t = dbfread.DBF(sys.argv[1])\n"
                     "print([(f.name, f.type, f.length) for f in t.fields])\n"
                     "print([r['CODE'] for r in t])\n",
                     rejects.path});
    // The length is the 5 of the source field, not the 3 of the column that refused the values.
    EXPECT_EQ("[('CODE', 'C', 5)]\n['long', 'four']\n", read.out) << read.err;
  }
  // Mended (a wider column), the rejects load with the same command.
  ASSERT_TRUE(sql_exec("ALTER TABLE t MODIFY CODE varchar(5) NOT NULL"));
  // Without -c the rows are added to the "ab" and "cd" that the last pass left, which gives the
  // four rows expected below.
  const run_result again =
      run_xbimport({"-d", db.name, "-t", "t", rejects.path});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ("ab\ncd\nfour\nlong\n", table_text("SELECT * FROM t ORDER BY 1"));
}

TEST(XbimportRejects, NoRefusedRecordMakesNoFile) {
  scoped_database db;
  scoped_file file("in.dbf"), rejects("rejects.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"CODE", 'C', 5, 0}}, {{"ab"}, {"cd"}}));
  // Here -c makes the table from the file's own field, so both values fit and nothing can be
  // refused for its length.
  const run_result r = run_xbimport(
      {"-c", "--rejects=" + rejects.path, "-d", db.name, "-t", "t", file.path});
  EXPECT_EQ(0, r.status) << r.err;
  // A result other than 0 from access with F_OK means that the path does not exist.
  EXPECT_NE(0, access(rejects.path.c_str(), F_OK));
}

TEST(XbimportScript, LoadsLikeADirectImportUnderEverySqlMode) {
  scoped_file file("hostile.dbf"), script("load.sql");
  // ORDER, KEY and the table name select are reserved words of SQL, so both ways of loading must
  // quote their identifiers.
  const std::vector<import_field> fields = {
      {"ORDER", 'C', 12, 0}, {"NUM", 'N', 7, 2}, {"KEY", 'C', 6, 0}};
  // The values hold what a string literal can get wrong: quotes, backslashes, a tab, the byte 1A
  // and bytes outside ASCII. For the empty and the starred number the test fixes no value; the
  // script only has to agree with the direct import.
  const std::vector<std::vector<std::string>> rows = {
      {"it's", "1.5", "a"},
      {"back\\slash", "-2", "b"},
      {"tab\there", "", "c"},
      {std::string("eof\x1a"
                   "mark"),
       "3", "d"},
      {"caf\xe9 \xff", "*****", "e"},
      {"\\'; DROP", "4", "f"},
  };
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, fields, rows));
  // HEX compares the stored bytes, whatever character set the connection uses. KEY differs in each
  // row, so the order is fixed.
  const std::string query =
      "SELECT HEX(`ORDER`), NUM, `KEY` FROM `select` ORDER BY `KEY`";

  scoped_database direct;
  run_result r = run_xbimport(
      {"-c", "-p", "KEY", "-d", direct.name, "-t", "select", file.path});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string expected = table_text(query);
  // Without this check, two empty results would count as equal.
  ASSERT_NE("", expected);

  r = run_xbimport(
      {"-c", "-p", "KEY", "--sql=" + script.path, "-t", "select", file.path});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  // NO_BACKSLASH_ESCAPES makes the backslash an ordinary character and ANSI_QUOTES turns double
  // quotes into identifier quotes. A script that relied on either default would load other bytes
  // or fail.
  for (const char* mode : {"STRICT_TRANS_TABLES", "NO_BACKSLASH_ESCAPES",
                           "ANSI_QUOTES,NO_BACKSLASH_ESCAPES"}) {
    SCOPED_TRACE(mode);
    scoped_database db;
    // The init command sets the mode on connecting, before the script is read from standard input.
    // The script is loaded into db by the client's argument, as the run that wrote it was given no
    // -d.
    const run_result load = run_program(
        {"/usr/bin/mariadb", "--no-defaults",
         "--init-command=SET sql_mode='" + std::string(mode) + "'", db.name},
        read_bytes(script.path));
    EXPECT_EQ(0, load.status) << load.err;
    EXPECT_EQ(expected, table_text(query));
  }
}

TEST(XbimportScript, StandardOutputCarriesOnlyTheStatements) {
  scoped_file file("in.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"A", 'C', 3, 0}}, {{"x"}}));
  // With -v a summary is due, yet standard output must hold nothing but SQL so that it can be
  // piped into a client.
  const run_result r =
      run_xbimport({"-v", "--sql=-", "-t", "t", file.path}, "/nonexistent");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "SET NAMES latin1;\n"
      "START TRANSACTION;\n"
      "INSERT INTO t VALUES ('x');\n"
      "COMMIT;\n",
      r.out);
  // The summary and the report go to the error stream.
  EXPECT_NE(std::string::npos,
            r.err.find("Records: 1  Loaded: 1  Deleted: 0  Refused: 0  "
                       "Warnings: 0\n"))
      << r.err;
}

TEST(XbimportDryRun, ShowsWhatWouldBeDoneWithoutAServer) {
  scoped_file file("in.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"ID", 'N', 4, 0}, {"NAME", 'C', 5, 0}},
                  {{"1", "a"}, {"2", "b"}, {"3", "c"}}, {1}));
  // The last argument of write_table, {1}, accounts for the one deleted record: of 3 records, 2
  // would be loaded.
  const run_result r = run_xbimport(
      {"-c", "-p", "ID", "--dry-run", "-t", "t", file.path}, "/nonexistent");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "CREATE TABLE t (ID int not null primary key,NAME varchar (5) NOT "
      "NULL)\n"
      "Records: 3  Loaded: 2  Deleted: 1  Refused: 0  Warnings: 0\n",
      r.out);
  // Unlike with --sql=-, the summary of a dry run belongs on standard output, and the error stream
  // stays empty.
  EXPECT_EQ("", r.err);
}

TEST(XbimportCheck, RefusesAHeaderLengthThatEndsInsideTheDescriptors) {
  // Three descriptors end at byte 128 with the terminator; a header length
  // of 65 would have the records begin inside the second descriptor.
  table_image image;
  image.fields = {{"A", 'C', 2, 0}, {"B", 'C', 2, 0}, {"C", 'C', 2, 0}};
  image.records = {" aabbcc"};
  std::string bytes = image.bytes();
  // The header length is a 16-bit little-endian number at offset 8 of the header.
  put_le16(reinterpret_cast<unsigned char*>(bytes.data()) + 8, 65);
  scoped_file file("short_header.dbf");
  ASSERT_TRUE(write_bytes(file.path, bytes));
  const run_result r = run_xbimport({"--dry-run", file.path});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Couldn't open xbase-file " + file.path +
                "\nThe header length (byte 65) cannot hold the descriptors: "
                "their terminator stands at byte 128\n",
            r.err);
  // The same file with its header length right opens.
  put_le16(reinterpret_cast<unsigned char*>(bytes.data()) + 8, 129);
  ASSERT_TRUE(write_bytes(file.path, bytes));
  EXPECT_EQ(0, run_xbimport({"--dry-run", file.path}).status);
}
