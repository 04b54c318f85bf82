// Record transfer by the built xbimport: how each value reaches the server
// in the normal (INSERT) and the quick (LOAD DATA) transfer, trimming, case,
// the conversion file, and the failures of the quick transfer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// Runs xbimport into table t of db with options, the file path last.
run_result import_into(const scoped_database& db,
                       std::vector<std::string> options,
                       const std::string& path) {
  // The queries in these tests name t without a database, so they count on scoped_database having
  // made its own database the current one of the test's connection; the importer is told of it
  // with -d.
  std::vector<std::string> args = {"-d", db.name, "-t", "t"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  return run_xbimport(args);
}

// The byte values as upper-case hex digits, as the server's HEX() shows
// them.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: as a signed char, 0xE4 would be negative and b >> 4 would index in
  // front of digits. Here it gives 14 and 4, so "E4".
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The temporary file named in a message of the quick transfer, or "".
std::string temp_file_in(const std::string& text) {
  std::smatch m;
  // Six letters or digits must follow the fixed prefix. The callers compare the result with "", so
  // a message that names no file stops them before they look for it on disk.
  if (!std::regex_search(text, m, std::regex("/tmp/xbim[A-Za-z0-9]{6}"))) {
    return "";
  }
  return m.str();
}

// Sets the server's global SQL mode for the connections made while it
// lives, and puts the old one back.
struct global_sql_mode {
  // Read before the new mode is set, as the destructor has nothing else to restore the server
  // from.
  std::string old;
  explicit global_sql_mode(const std::string& mode) {
    auto rows = sql_rows("SELECT @@GLOBAL.sql_mode");
    if (!rows.empty() && rows[0][0]) old = *rows[0][0];
    // A global mode reaches the sessions opened after it, while open ones keep theirs. It
    // therefore governs an xbimport started later, which connects anew. The mode goes between
    // quotes as it is, so it must not hold a quote itself.
    sql_exec("SET GLOBAL sql_mode = '" + mode + "'");
  }
  ~global_sql_mode() { sql_exec("SET GLOBAL sql_mode = '" + old + "'"); }
  // A copy would put the old mode back when it died, while the first object still counted on the
  // new one.
  global_sql_mode(const global_sql_mode&) = delete;
  global_sql_mode& operator=(const global_sql_mode&) = delete;
};

}  // namespace

TEST(XbimportTransfer, ValueFormsByTransferAndNullOption) {
  // Text columns show exactly what was sent: a number sent unquoted comes
  // back as the server prints it (.5 as 0.5), a quoted one as written.
  scoped_file file("values.dbf");
  // The N values cover an empty field, the asterisks that dBase programs write when a number is
  // too wide for its field, a decimal comma, a missing leading zero, a plus sign, and text with
  // two points.
  ASSERT_NO_FATAL_FAILURE(write_table(file.path,
                                      {{"ID", 'N', 2, 0},
                                       {"C", 'C', 10, 0},
                                       {"N", 'N', 6, 0},
                                       {"L", 'L', 1, 0},
                                       {"D", 'D', 8, 0}},
                                      {{"1", "O'Brien", "", "T", ""},
                                       {"2", "", "12", "", "20240101"},
                                       {"3", "back\\sl", "*****", "t", ""},
                                       {"4", "x", "1,2", "F", ""},
                                       {"5", "y", ".5", "?", ""},
                                       {"6", "z", "-3.50", "T", ""},
                                       {"7", "", "+5", "", ""},
                                       {"8", "", "1.2.3", "", ""}}));
  // The option -n changes records 1 and 3 alone: an empty or starred number becomes NULL instead
  // of 0, while empty C, L and D values stay empty strings. The option -q changes records 5 and 7
  // alone: .5 and +5 arrive as written, where the INSERT transfer leaves 0.5 and 5. The forms 1,2
  // and 1.2.3 are no numbers to the server and come through unchanged in all four cases.
  struct {
    std::vector<std::string> options;
    const char* rows;
  } const cases[] = {
      {{},
       "1|O'Brien|0|T|\n2||12||20240101\n3|back\\sl|0|t|\n4|x|1,2|F|\n"
       "5|y|0.5|?|\n6|z|-3.50|T|\n7||5||\n8||1.2.3||\n"},
      {{"-n"},
       "1|O'Brien|NULL|T|\n2||12||20240101\n3|back\\sl|NULL|t|\n4|x|1,2|F|\n"
       "5|y|0.5|?|\n6|z|-3.50|T|\n7||5||\n8||1.2.3||\n"},
      {{"-q"},
       "1|O'Brien|0|T|\n2||12||20240101\n3|back\\sl|0|t|\n4|x|1,2|F|\n"
       "5|y|.5|?|\n6|z|-3.50|T|\n7||+5||\n8||1.2.3||\n"},
      {{"-q", "-n"},
       "1|O'Brien|NULL|T|\n2||12||20240101\n3|back\\sl|NULL|t|\n4|x|1,2|F|\n"
       "5|y|.5|?|\n6|z|-3.50|T|\n7||+5||\n8||1.2.3||\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    scoped_database db;
    // The table is made here and -c is left out, because -c would give N a number column, and the
    // server's conversion would hide the form in which a value was sent.
    ASSERT_TRUE(
        sql_exec("CREATE TABLE t (ID int, C varchar(20),"
                 " N varchar(20), L varchar(5), D varchar(10))"));
    run_result r = import_into(db, c.options, file.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.rows, table_text("SELECT * FROM t ORDER BY ID"));
  }
}

TEST(XbimportTransfer, BothTransfersLoadTheSameRows) {
  scoped_file file("same.dbf");
  // Many of these values mean something to LOAD DATA: \N and a bare NULL stand for a null, and the
  // comma, quote, newline and backslash shape the file. Loading them as plain text shows that the
  // quick transfer quotes and escapes them. Records 10 and 11 are a lone quote and a lone
  // backslash, where a missing escape would swallow the end of the value.
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path,
                  {{"ID", 'N', 3, 0},
                   {"C", 'C', 20, 0},
                   {"N", 'N', 6, 0},
                   {"R", 'N', 8, 2},
                   {"L", 'L', 1, 0},
                   {"D", 'D', 8, 0}},
                  {{"1", "O'Brien", "", "", "T", "20240131"},
                   {"2", "back\\slash\\", "12", "3.25", "", ""},
                   {"3", "a\nb\rc", "*****", "-1.5", "F", ""},
                   {"4", "tab\there,comma", "-7", "", "?", ""},
                   {"5", "\\N", "0", "0", "T", ""},
                   {"6", "NULL", "", "", "", ""},
                   {"7", "", "", "", "", ""},
                   {"8", "quo\x1ate''s", "1", "1", "t", ""},
                   {"9", "\xe4\xf6\xfc\x80\xff", "", "", "", ""},
                   {"10", "'", "", "", "", ""},
                   {"11", "\\", "", "", "", ""}}));
  // Record 9 as UTF-8: its five bytes are read as Windows-1252, so 0xE4 becomes the two bytes C3
  // A4 and 0x80, the euro sign, becomes the three bytes E2 82 AC.
  const std::string high = "\xc3\xa4\xc3\xb6\xc3\xbc\xe2\x82\xac\xc3\xbf";
  // With -n just the number fields N and R turn to NULL. R prints 1 and -1.5 rather than 1.00 and
  // -1.50, so the column that -c makes for N(8,2) does not hold a fixed count of decimals.
  struct {
    const char* nulls;
    std::string rows;
  } const cases[] = {
      {"",
       "1|O'Brien|0|0|T|20240131\n"
       "2|back\\slash\\|12|3.25||\n"
       "3|a\nb\rc|0|-1.5|F|\n"
       "4|tab\there,comma|-7|0|?|\n"
       "5|\\N|0|0|T|\n"
       "6|NULL|0|0||\n"
       "7||0|0||\n"
       "8|quo\x1ate''s|1|1|t|\n"
       "9|" +
           high +
           "|0|0||\n"
           "10|'|0|0||\n"
           "11|\\|0|0||\n"},
      {"-n",
       "1|O'Brien|NULL|NULL|T|20240131\n"
       "2|back\\slash\\|12|3.25||\n"
       "3|a\nb\rc|NULL|-1.5|F|\n"
       "4|tab\there,comma|-7|NULL|?|\n"
       "5|\\N|0|0|T|\n"
       "6|NULL|NULL|NULL||\n"
       "7||NULL|NULL||\n"
       "8|quo\x1ate''s|1|1|t|\n"
       "9|" +
           high +
           "|NULL|NULL||\n"
           "10|'|NULL|NULL||\n"
           "11|\\|NULL|NULL||\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nulls);
    // Index 0 holds what INSERT loaded, index 1 what LOAD DATA loaded.
    std::string loaded[2];
    for (int quick = 0; quick < 2; quick++) {
      scoped_database db;
      std::vector<std::string> options = {"-c"};
      if (*c.nulls) options.push_back(c.nulls);
      if (quick) options.push_back("-q");
      run_result r = import_into(db, options, file.path);
      EXPECT_EQ(0, r.status) << quick;
      EXPECT_EQ("", r.err) << quick;
      loaded[quick] = table_text("SELECT * FROM t ORDER BY ID");
    }
    EXPECT_EQ(c.rows, loaded[0]);
    // INSERT is held to the expected text above and LOAD DATA to the INSERT result, so when this
    // check fails alone the fault lies in the quick transfer.
    EXPECT_EQ(loaded[0], loaded[1]);
  }
}

TEST(XbimportTransfer, BytesAbove127ReachAUtf8Database) {
  // Every byte from 0x80 to 0xFF, 32 to a record; the server's latin1 is
  // Windows-1252 and maps each of them to a character and back.
  std::vector<std::vector<std::string>> rows;
  std::string all;
  for (int r = 0; r < 4; r++) {
    std::string text;
    // Record 0 holds 0x80 to 0x9F, record 1 starts at 0x80 + 32 = 0xA0, and record 3 ends with
    // 0xFF.
    for (int b = 0; b < 32; b++) text += static_cast<char>(0x80 + 32 * r + b);
    rows.push_back({std::to_string(r), text});
    all += text;
  }
  // One readable word beside the byte ranges. Its UTF-8 form is compared directly, so a wrong
  // mapping that happened to reverse itself on the way back would still show.
  rows.push_back({"4", "k\xe4se"});
  scoped_file file("high.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"ID", 'N', 1, 0}, {"V", 'C', 32, 0}}, rows));
  for (const char* mode : {"", "-q"}) {
    SCOPED_TRACE(mode);
    scoped_database db;
    std::vector<std::string> options = {"-c"};
    if (*mode) options.push_back(mode);
    run_result r = import_into(db, options, file.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // This proves that the values had to be converted: in a latin1 column the bytes could pass
    // through untouched and the check below would mean little.
    EXPECT_EQ("utf8mb4\n",
              table_text("SELECT CHARACTER_SET_NAME FROM"
                         " information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                         db.name + "' AND COLUMN_NAME = 'V'"));
    // Going back to latin1 must give the file's bytes. The records are joined in ID order without
    // a separator to match the order in which all was built, and ID < 4 leaves the readable word
    // out.
    EXPECT_EQ(hex(all) + "\n",
              table_text("SELECT GROUP_CONCAT(HEX(CONVERT(V USING latin1))"
                         " ORDER BY ID SEPARATOR '') FROM t WHERE ID < 4"));
    EXPECT_EQ("k\xc3\xa4se\n", table_text("SELECT V FROM t WHERE ID = 4"));
  }
}

TEST(XbimportTransfer, TrimAndCaseChangeValues) {
  scoped_file file("case.dbf");
  // C is 12 wide, so the library pads these values with blanks behind. None of the expected rows
  // shows that padding, with or without -r; the option decides about white space in front.
  ASSERT_NO_FATAL_FAILURE(write_table(
      file.path, {{"ID", 'N', 1, 0}, {"C", 'C', 12, 0}, {"L", 'L', 1, 0}},
      {{"1", " \t\v\fLead", "t"},
       {"2", "\xa0keep", "T"},
       {"3", "MiXeD caf\xe9", "?"}}));
  struct {
    std::vector<std::string> options;
    const char* rows;
  } const cases[] = {
      {{}, "1| \t\v\fLead|t\n2|\xc2\xa0keep|T\n3|MiXeD caf\xc3\xa9|?\n"},
      // -r strips ASCII white space only: 0xA0 is a character.
      {{"-r"}, "1|Lead|t\n2|\xc2\xa0keep|T\n3|MiXeD caf\xc3\xa9|?\n"},
      // Case changes ASCII letters of every type; 0xE9 stays.
      {{"-u"}, "1| \t\v\fLEAD|T\n2|\xc2\xa0KEEP|T\n3|MIXED CAF\xc3\xa9|?\n"},
      {{"-l", "-q"},
       "1| \t\v\flead|t\n2|\xc2\xa0keep|t\n3|mixed caf\xc3\xa9|?\n"},
      {{"-r", "-u", "-q"},
       "1|LEAD|T\n2|\xc2\xa0KEEP|T\n3|MIXED CAF\xc3\xa9|?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    scoped_database db;
    ASSERT_TRUE(sql_exec("CREATE TABLE t (ID int, C varchar(20), L char(1))"));
    run_result r = import_into(db, c.options, file.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.rows, table_text("SELECT * FROM t ORDER BY ID"));
  }
}

TEST(XbimportTransfer, ConversionFileTranslatesCharacterValues) {
  scoped_file file("convert.dbf");
  // L and D hold the letters A and B too, so the expected rows show that the table translates C
  // values and leaves other types alone.
  ASSERT_NO_FATAL_FAILURE(write_table(
      file.path,
      {{"ID", 'N', 1, 0}, {"C", 'C', 8, 0}, {"L", 'L', 1, 0}, {"D", 'D', 8, 0}},
      {{"1", "AB", "A", "AB"},
       {"2", "BA", "B", ""},
       {"3", "\x84\x94", "", ""},
       {"4", "ACD", "", ""},
       {"5", "DA", "", ""}}));
  // Untranslated, 0x84 and 0x94 are Windows-1252 quotation marks.
  const std::string plain =
      "AB|A|AB\nBA|B|\n\xe2\x80\x9e\xe2\x80\x9d||\nACD||\nDA||\n";
  // The result of a table whose one entry in force is 65 66: AB becomes BB and DA becomes DB,
  // while the A in L and the AB in D stay.
  const std::string ab_only =
      "BB|A|AB\nBB|B|\n\xe2\x80\x9e\xe2\x80\x9d||\nBCD||\nDB||\n";
  scoped_file table_file("table.txt");
  // In the case with 321, the low eight bits are 321 - 256 = 65, so the entry is A to B again. In
  // the case with target 0, ACD is cut to B, and the entry 68 69 behind it is out of force: DA
  // gives DB, not EB. A faulty entry cuts the table at that point, and the entries before it still
  // apply. Line numbers in the warnings count from 1, the line with the entry count being the
  // first.
  struct {
    const char* content;  // null: no such file
    // Null when no such line is expected: the file cannot be opened or has no count. The number is
    // the one the file announces, so it stays 3 or -2 even where the warning says the table was
    // cut.
    const char* using_line;
    const char* err;  // with the file name for %s
    std::string rows;
  } const cases[] = {
      // A is translated; B is found first as the target of the first entry
      // and stays.
      {"2\n65 66\n66 67\n", "with 2 entries", "",
       "BB|A|AB\nBB|B|\n\xe2\x80\x9e\xe2\x80\x9d||\nBCD||\nDB||\n"},
      {"2\n132 228\n148 246\n", "with 2 entries", "",
       "AB|A|AB\nBA|B|\n\xc3\xa4\xc3\xb6||\nACD||\nDA||\n"},
      // Target 0 ends the table and, for C, the value.
      {"3\n65 66\n67 0\n68 69\n", "with 3 entries", "",
       "BB|A|AB\nBB|B|\n\xe2\x80\x9e\xe2\x80\x9d||\nB||\nDB||\n"},
      // Blanks and tabs separate; the low eight bits count; the rest of a
      // line and the lines after the count are not read.
      {"1 entry\n 321\t66 comment\n67 68\n", "with 1 entries", "", ab_only},
      {"0\n65 66\n", "with 0 entries", "", plain},
      {nullptr, nullptr, "Cannot open convert file '%s'.\n", plain},
      {"", nullptr,
       "Warning: convert file '%s' line 1: entry count missing; table cut to "
       "0 entries\n",
       plain},
      {"-2\n65 66\n", "with -2 entries",
       "Warning: convert file '%s' line 1: negative entry count; table cut "
       "to 0 entries\n",
       plain},
      {"3\n65 66\n", "with 3 entries",
       "Warning: convert file '%s' line 3: entry missing; table cut to 1 "
       "entries\n",
       ab_only},
      {"2\n65 66", "with 2 entries",
       "Warning: convert file '%s' line 3: entry missing; table cut to 1 "
       "entries\n",
       ab_only},
      {"3\n65 66\nx y\n67 68\n", "with 3 entries",
       "Warning: convert file '%s' line 3: entry without two numbers; table "
       "cut to 1 entries\n",
       ab_only},
      {"2\n65 66\n67\n", "with 2 entries",
       "Warning: convert file '%s' line 3: entry without two numbers; table "
       "cut to 1 entries\n",
       ab_only},
  };
  for (const auto& c : cases) {
    // The first word runs the INSERT transfer, the second LOAD DATA. They are not combined,
    // because at verbosity 2 the quick transfer prints its statement to the error output, which is
    // compared exactly below.
    for (const char* mode : {"-vv", "-q"}) {
      SCOPED_TRACE(std::string(c.content ? c.content : "<no file>") + " " +
                   mode);
      // The cases share one path, so the file of the case before has to go; otherwise the case
      // without a file would find it.
      unlink(table_file.path.c_str());
      if (c.content) {
        ASSERT_TRUE(write_bytes(table_file.path, c.content));
      }
      scoped_database db;
      run_result r =
          import_into(db, {"-c", mode, "-e", table_file.path}, file.path);
      // A missing or faulty conversion file is reported but does not fail the run; the records
      // still load with whatever part of the table was read.
      EXPECT_EQ(0, r.status);
      std::string err = c.err;
      const std::size_t at = err.find("%s");
      if (at != std::string::npos) err.replace(at, 2, table_file.path);
      EXPECT_EQ(err, r.err);
      if (std::string(mode) == "-vv") {
        const std::string line = "Using conversion table '" + table_file.path +
                                 "' " + (c.using_line ? c.using_line : "") +
                                 "\n";
        // Comparing the two truth values checks both directions at once: the line is there when
        // expected and absent when not.
        EXPECT_EQ(c.using_line != nullptr,
                  r.out.find(line) != std::string::npos)
            << r.out;
      }
      EXPECT_EQ(c.rows, table_text("SELECT C, L, D FROM t ORDER BY ID"));
    }
  }
}

TEST(XbimportTransfer, DeletedRecordsAreSkipped) {
  // Indexes count from 0, so {0, 2} drops a and c. With all four records deleted the run still
  // succeeds and leaves an empty table.
  struct {
    std::vector<std::size_t> deleted;
    const char* rows;
  } const cases[] = {
      {{}, "a\nb\nc\nd\n"},
      {{0, 2}, "b\nd\n"},
      {{0, 1, 2, 3}, ""},
  };
  for (const auto& c : cases) {
    scoped_file file("deleted.dbf");
    ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"C", 'C', 1, 0}},
                                        {{"a"}, {"b"}, {"c"}, {"d"}},
                                        c.deleted));
    for (const char* mode : {"-c", "-cq"}) {
      SCOPED_TRACE(testing::PrintToString(c.deleted) + mode);
      scoped_database db;
      run_result r = import_into(db, {mode}, file.path);
      EXPECT_EQ(0, r.status);
      EXPECT_EQ("", r.err);
      EXPECT_EQ(c.rows, table_text("SELECT * FROM t ORDER BY C"));
    }
  }
}

TEST(XbimportTransfer, FilesWithoutRecordsOrCutShortLoadWhatTheyHold) {
  scoped_file empty("empty.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(empty.path, {{"C", 'C', 1, 0}}, {}));
  // The header announces a million records, two billion, or the most its
  // four bytes hold; the file holds two.
  scoped_file cut("cut.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(cut.path, {{"C", 'C', 1, 0}}, {{"a"}, {"b"}}));
  // The bytes as written are kept, so that each round patches a correct file and not the result of
  // the round before.
  const std::string two = read_bytes(cut.path);
  // 2,000,000,000 still fits a signed 32-bit number; 4,294,967,295 does not and would read as -1
  // there, so the count has to be handled as unsigned.
  for (const std::uint32_t announced : {1000000u, 2000000000u, 4294967295u}) {
    std::string bytes = two;
    // A dBase header keeps its record count at offset 4, as four bytes with the lowest first.
    put_le32(reinterpret_cast<unsigned char*>(bytes.data()) + 4, announced);
    ASSERT_TRUE(write_bytes(cut.path, bytes));
    struct {
      const std::string* path;
      const char* rows;
    } const cases[] = {{&empty.path, ""}, {&cut.path, "a\nb\n"}};
    for (const auto& c : cases) {
      for (const char* mode : {"-c", "-cq"}) {
        SCOPED_TRACE(*c.path + " " + mode + " " + std::to_string(announced));
        scoped_database db;
        run_result r = import_into(db, {mode, "--report"}, *c.path);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(c.rows, table_text("SELECT * FROM t ORDER BY C"));
        // The cases hold pointers, so comparing addresses tells which file ran. The warning is
        // expected for the cut file alone, as the empty one announces no more than it holds.
        if (c.path == &cut.path) {
          EXPECT_NE(std::string::npos, r.out.find("Warning: header announces " +
                                                  std::to_string(announced) +
                                                  " records, the file holds 2"))
              << r.out;
        }
      }
    }
  }
}

TEST(XbimportTransfer, QuickTransferShowsItsStatementAndRemovesItsFile) {
  scoped_database db;
  scoped_file file("quick.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"C", 'C', 3, 0}}, {{"a"}, {"b"}}));
  run_result r =
      run_xbimport({"-vv", "-cq", "-d", db.name, "-t", "my table", file.path});
  EXPECT_EQ(0, r.status);
  // The whole error output must match, so nothing else may be printed there. The eight backslashes
  // in the source are four in the pattern and match two in the statement, which the server reads
  // as a single backslash.
  EXPECT_TRUE(std::regex_match(
      // With -c the rows go into the run's new table, which then takes
      // the place of the old one.
      r.err, std::regex("LOAD DATA INFILE '/tmp/xbim[A-Za-z0-9]{6}' REPLACE "
                        "INTO table `xbimport_new_[0-9]+_my table` CHARACTER "
                        "SET latin1 fields "
                        "terminated by ',' enclosed by '''' escaped by "
                        "'\\\\\\\\'\n")))
      << r.err;
  const std::string temp = temp_file_in(r.err);
  ASSERT_NE("", temp);
  // The program has ended by now, so the file it named must already be gone.
  EXPECT_NE(0, access(temp.c_str(), F_OK)) << temp << " is still there";
  const std::string tail =
      "Inserting records\nInserting record 0\n"
      "Putting the new table in the place of my table\n"
      "Records: 2  Loaded: 2  Deleted: 0  Refused: 0  Warnings: 0\n"
      "Closing up....\n";
  // The tail has to stand at the very end of the output; what the run prints before it is not
  // compared here.
  EXPECT_EQ(r.out.size() - tail.size(), r.out.rfind(tail)) << r.out;
  EXPECT_EQ("a\nb\n", table_text("SELECT * FROM `my table` ORDER BY C"));
}

TEST(XbimportTransfer, RefusedLoadEndsTheRunWithFailure) {
  scoped_database db;
  // The column holds 3 characters and the second value has 4, which the strict test server refuses
  // instead of cutting it.
  ASSERT_TRUE(sql_exec("CREATE TABLE t (C varchar(3) NOT NULL)"));
  scoped_file file("long.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"C", 'C', 5, 0}}, {{"ab"}, {"long"}}));
  run_result r = import_into(db, {"-q"}, file.path);
  // A record refused in the INSERT transfer costs that record alone and leaves the status 0. LOAD
  // DATA is one statement for the whole file, so one bad row fails the run, and the good row "ab"
  // is not kept either.
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  const std::string temp = temp_file_in(r.err);
  ASSERT_NE("", temp) << r.err;
  EXPECT_EQ("Error sending LOAD DATA INFILE from file '" + temp +
                "'\nDetailed report: Data too long for column 'C' at row 2\n",
            r.err);
  // The temporary file must go on the failure path as well.
  EXPECT_NE(0, access(temp.c_str(), F_OK)) << temp << " is still there";
  EXPECT_EQ("", table_text("SELECT * FROM t"));
}

TEST(XbimportTransfer, EscapingHoldsWithoutBackslashEscapes) {
  scoped_file file("quotes.dbf");
  // In this mode a backslash in a string literal is an ordinary character. A value escaped with
  // backslashes would be stored with them doubled, and a quote escaped that way would end the
  // literal early. The third value has both signs side by side.
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"ID", 'N', 1, 0}, {"C", 'C', 12, 0}},
                  {{"1", "O'Brien"}, {"2", "back\\slash"}, {"3", "it''s\\'"}}));
  // Set before the runs, because each xbimport takes the global mode when it connects. The object
  // lives to the end of the test, so the old mode comes back even when a check fails.
  global_sql_mode mode("STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES");
  for (const char* quick : {"-c", "-cq"}) {
    SCOPED_TRACE(quick);
    scoped_database db;
    run_result r = import_into(db, {quick}, file.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("1|O'Brien\n2|back\\slash\n3|it''s\\'\n",
              table_text("SELECT * FROM t ORDER BY ID"));
  }
}

TEST(XbimportTransfer, NoSelectedFieldLeavesTheTableAlone) {
  scoped_database db;
  // The default makes a stray insert visible: a row sent without any column would appear as 5, so
  // the empty result at the end shows that no row was sent.
  ASSERT_TRUE(sql_exec("CREATE TABLE t (A int NOT NULL DEFAULT 5)"));
  scoped_file file("none.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"C", 'C', 1, 0}}, {{"a"}, {"b"}}));
  run_result r = import_into(db, {"-o", "none"}, file.path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("No field of the file is selected: -o names none of them\n", r.err);
  EXPECT_EQ("", table_text("SELECT * FROM t"));
}
