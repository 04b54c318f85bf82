// Tables that once could not load: twin field names, rows wider than the
// server holds, more columns than the engine holds, Clipper's long
// character fields, numbers that are not plain, memo text that grows when
// converted. Each loads through both transfers (INSERT and LOAD DATA) into
// the test server, which runs with strict mode and innodb_strict_mode on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"
#include "tests/xbase_image.h"

namespace {

run_result import_into(const scoped_database& db,
                       std::vector<std::string> options,
                       const std::string& path) {
  std::vector<std::string> args = {"-d", db.name, "-t", "t"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  return run_xbimport(args);
}

void run_writer(const std::vector<std::string>& argv) {
  const run_result r = run_program(argv);
  ASSERT_EQ(0, r.status) << r.err;
}

const char* const TRANSFERS[] = {"", "-q"};

TEST(XbimportFit, TheTestServerIsStrict) {
  EXPECT_EQ("1|STRICT_TRANS_TABLES\n",
            table_text("SELECT @@innodb_strict_mode, "
                       "IF(@@sql_mode LIKE '%STRICT_TRANS_TABLES%', "
                       "'STRICT_TRANS_TABLES', @@sql_mode)"));
}

// Perl's XBase module keeps 11 characters of a name: two names that differ
// only behind them become twins, and so do names that differ only in case.
TEST(XbimportFit, TwinNamesGetASuffixInFileOrder) {
  scoped_dir dir("twins");
  ASSERT_NO_FATAL_FAILURE(
      run_writer({"/usr/bin/perl", "-MXBase", "-e",
                  "my $t = XBase->create(name => $ARGV[0], field_names => "
                  "['Z6007011901A', 'Z6007011901B', 'NAME_1', 'Name', 'Id'], "
                  "field_types => ['C', 'C', 'C', 'C', 'N'], field_lengths => "
                  "[5, 5, 5, 5, 3], field_decimals => [0, 0, 0, 0, 0]) or die "
                  "XBase->errstr; $t->set_record(0, 'a', 'b', 'c', 'd', 7); "
                  "$t->set_record(1, 'e', 'f', 'g', 'h', 8); $t->close;",
                  dir.path + "/t.dbf"}));
  // The module writes names in capitals; a twin by case is made here.
  std::string bytes = read_bytes(dir.path + "/t.dbf");
  ASSERT_EQ(std::string("ID\0\0", 4), bytes.substr(32 * 5, 4));
  bytes.replace(32 * 5, 4, "NaME");
  ASSERT_TRUE(write_bytes(dir.path + "/t.dbf", bytes));
  const std::string path = dir.path + "/t.dbf";
  const std::string warning =
      "Warning: 2 field names repeat an earlier one and were made unique: "
      "Z6007011901 -> Z6007011901_1, NaME -> NaME_2\n";
  for (const char* quick : TRANSFERS) {
    SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
    scoped_database db;
    std::vector<std::string> options = {"-c", "-p", "NaME_2"};
    if (*quick) options.push_back(quick);
    const run_result r = import_into(db, options, path);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(warning, r.out);
    EXPECT_EQ(
        "Z6007011901|varchar(5)|NO|\n"
        "Z6007011901_1|varchar(5)|NO|\n"
        "NAME_1|varchar(5)|NO|\n"
        "NAME|varchar(5)|NO|\n"
        "NaME_2|int(11)|NO|PRI\n",
        columns_text(db.name, "t"));
    EXPECT_EQ("a|b|c|d|7\ne|f|g|h|8\n",
              table_text("SELECT * FROM " + db.name + ".t ORDER BY 5"));
  }
  // -o and -s name a twin by its new name; -v tells each rename.
  scoped_database db;
  const run_result r = import_into(
      db, {"-c", "-v", "-o", "Z6007011901_1,NaME_2", "-s", "NaME_2=N"}, path);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("Field 2 Z6007011901 is loaded as Z6007011901_1\n"));
  EXPECT_EQ("b|7\nf|8\n", table_text("SELECT Z6007011901_1, N FROM " + db.name +
                                     ".t ORDER BY 2"));
  // The script and the dry run say the same.
  const run_result dry = run_xbimport({"--dry-run", "-c", path});
  EXPECT_EQ(0, dry.status) << dry.err;
  EXPECT_EQ(0u, dry.out.find(warning)) << dry.out;
  EXPECT_NE(std::string::npos, dry.out.find(",NaME_2 int NOT NULL)"));
}

// python3-dbf writes tables of many wide character fields; under utf8mb4 a
// row of them is more than any engine holds (200 of C(254)), or more than
// an InnoDB page holds (250 of C(40)).
TEST(XbimportFit, WideCharacterTablesLoadWithTextColumns) {
  struct {
    int fields, width;
    int texts;  // columns made TEXT
  } const cases[] = {{200, 254, 138}, {250, 40, 250}, {60, 30, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fields << " x C(" << c.width << ")");
    scoped_dir dir("wide");
    const std::string path = dir.path + "/w.dbf";
    ASSERT_NO_FATAL_FAILURE(run_writer(
        {"/usr/bin/python3", "-c",
         "import sys, dbf\n"
         "n, w = int(sys.argv[2]), int(sys.argv[3])\n"
         "t = dbf.Table(sys.argv[1], '; '.join('F%03d C(%d)' % (i, w)\n"
         "              for i in range(n)), codepage='cp1252')\n"
         "t.open(dbf.READ_WRITE)\n"
         "t.append(tuple('v%d' % i for i in range(n)))\n"
         "t.append(tuple('\\xe9' * w for i in range(n)))\n"
         "t.close()\n",
         path, std::to_string(c.fields), std::to_string(c.width)}));
    for (const char* quick : TRANSFERS) {
      SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
      scoped_database db;
      std::vector<std::string> options = {"-c", "--encoding=auto"};
      if (*quick) options.push_back(quick);
      const run_result r = import_into(db, options, path);
      ASSERT_EQ(0, r.status) << r.err;
      EXPECT_EQ("", r.err);
      EXPECT_EQ(c.texts == 0 ? std::string::npos : 0u,
                r.out.find("Warning: so that a row fits the server's limits, "
                           "these columns become TEXT or BLOB: F000, F001"));
      EXPECT_EQ(std::to_string(c.fields) + "|" + std::to_string(c.texts) + "\n",
                table_text("SELECT COUNT(*), SUM(DATA_TYPE = 'text') FROM "
                           "information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                           db.name + "' AND TABLE_NAME = 't'"));
      const std::string last = "F" +
                               std::string(c.fields - 1 < 100 ? "0" : "") +
                               std::to_string(c.fields - 1);
      const std::string first_value = "v0";
      std::string accents;
      for (int i = 0; i < c.width; i++) accents += "\xc3\xa9";
      EXPECT_EQ(
          first_value + "\n" + accents + "\n",
          table_text("SELECT F000 FROM " + db.name + ".t ORDER BY 1 DESC"));
      EXPECT_EQ(accents + "\n",
                table_text("SELECT " + last + " FROM " + db.name +
                           ".t WHERE F000 LIKE '\xc3\xa9%'"));
    }
  }
}

// 220 C(40): even as TEXT a row may not fit the page, as values of up to
// 40 bytes stay in it. The run says so; a record of such values is refused
// with the server's message (not the end of the run), the others load.
TEST(XbimportFit, ShortTextsThatPassThePageRefuseTheirRecordAlone) {
  scoped_dir dir("short");
  const std::string path = dir.path + "/s.dbf";
  ASSERT_NO_FATAL_FAILURE(
      run_writer({"/usr/bin/python3", "-c",
                  "import sys, dbf\n"
                  "t = dbf.Table(sys.argv[1], '; '.join('F%03d C(40)' % i\n"
                  "              for i in range(220)), codepage='cp1252')\n"
                  "t.open(dbf.READ_WRITE)\n"
                  "t.append(tuple('v%d' % i for i in range(220)))\n"
                  "t.append(tuple('x' * 40 for i in range(220)))\n"
                  "t.append(tuple('w%d' % i for i in range(220)))\n"
                  "t.close()\n",
                  path}));
  for (const char* batch : {"--batch=5000", "--batch=1"}) {
    SCOPED_TRACE(batch);
    scoped_database db;
    const run_result r = import_into(db, {"-c", "-v", batch}, path);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("Warning: a row of this table may take "))
        << r.out;
    EXPECT_NE(std::string::npos, r.err.find("Row size too large")) << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("Records: 3  Loaded: 2  Deleted: 0  Refused: 1"))
        << r.out;
    EXPECT_EQ("v0\nw0\n",
              table_text("SELECT F000 FROM " + db.name + ".t ORDER BY 1"));
  }
}

// 2,046 fields, the most a header length holds: InnoDB takes 1,017 columns,
// so the run says so before any CREATE; -o choosing fewer loads.
TEST(XbimportFit, MoreColumnsThanTheEngineHoldsNeedO) {
  table_image image;
  std::string record = " ";
  for (int i = 0; i < 2046; i++) {
    image.fields.push_back({"F" + std::to_string(i), 'C', 1, 0});
    record += static_cast<char>('a' + i % 26);
  }
  image.records = {record};
  scoped_file file("fields.dbf");
  ASSERT_TRUE(write_bytes(file.path, image.bytes()));
  scoped_database db;
  ASSERT_TRUE(sql_exec("CREATE TABLE " + db.name + ".t (A int)"));
  run_result r = import_into(db, {"-c"}, file.path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "The table would have 2046 columns; the InnoDB engine holds at most "
      "1017: choose fewer with -o\n",
      r.err);
  EXPECT_EQ("A|int(11)|YES|\n", columns_text(db.name, "t"));
  std::string list;
  for (int i = 1100; i < 2046; i++) list += "F" + std::to_string(i) + ",";
  for (const char* quick : TRANSFERS) {
    SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
    std::vector<std::string> options = {"-c", "-o", list};
    if (*quick) options.push_back(quick);
    r = import_into(db, options, file.path);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(
        "946|i|r\n",
        table_text("SELECT (SELECT COUNT(*) FROM "
                   "information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                   db.name + "' AND TABLE_NAME = 't'), F1100, F2045 FROM " +
                   db.name + ".t"));
  }
}

// Clipper keeps the high byte of a C field's width in its decimals byte. No
// writer at hand makes such a table: the bytes are built as Clipper lays
// them out.
TEST(XbimportFit, ClipperLongCharacterFieldsLoadWhole) {
  table_image image;
  image.fields = {{"NOTE", 'C', 0x2C, 0x01}, {"N", 'N', 3, 0}};  // 300
  image.record_length = 1 + 300 + 3;
  std::string text;
  for (int i = 0; i < 30; i++) text += "0123456789";
  image.records = {" " + text + " 42", " " + std::string(299, 'x') + "y  7"};
  scoped_file file("clipper.dbf");
  ASSERT_TRUE(write_bytes(file.path, image.bytes()));
  for (const char* quick : TRANSFERS) {
    SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
    scoped_database db;
    std::vector<std::string> options = {"-c", "-F"};
    if (*quick) options.push_back(quick);
    const run_result r = import_into(db, options, file.path);
    ASSERT_EQ(0, r.status) << r.err;
    // No word of the structure: the widths add up.
    EXPECT_EQ(
        "Warning: so that a row fits the server's limits, these columns "
        "become TEXT or BLOB: NOTE\n",
        r.out);
    EXPECT_EQ(text + "|42\n" + std::string(299, 'x') + "y|7\n",
              table_text("SELECT * FROM " + db.name + ".t ORDER BY N DESC"));
  }
}

// --typed reads the numbers some writers put in N fields; a value that is
// none refuses its record with the record, field and value named.
TEST(XbimportFit, TypedNumbersThatAreNotPlain) {
  scoped_dir dir("numbers");
  const std::string path = dir.path + "/n.dbf";
  struct {
    const char* whole;    // N(12,0)
    const char* decimal;  // N(14,2)
    const char* want;     // as the server gives them back; null: refused
  } const cases[] = {
      {"8.401E+10", "1,234,567.89", "84010000000|1234567.89"},
      {"+12", "1.234.567,89", "12|1234567.89"},
      {"1'234", "-12,5", "1234|-12.50"},
      {"1 234 567", "2.5e-1", "1234567|0.25"},
      {"1,234", "0.005", "1234|0.01"},
      {"-0.4", "9.999", "0|10.00"},
      {"12e", "1", nullptr},
      {"1,23,4", "1", nullptr},
      {"5", "1.2.3,4,5", nullptr},
      {"1E+19", "1", nullptr},
  };
  std::vector<std::vector<std::string>> rows;
  std::string want, refused;
  int n = 0;
  for (const auto& c : cases) {
    rows.push_back({std::to_string(n), c.whole, c.decimal});
    if (c.want) {
      want += std::to_string(n) + "|" + c.want + "\n";
    } else {
      const bool first = std::string(c.whole) != "5";
      char line[160];
      std::snprintf(line, sizeof line,
                    "Refused record %04d: field %s holds '%s', which is no "
                    "number that its %scolumn holds\n",
                    n, first ? "W" : "D", first ? c.whole : c.decimal,
                    first ? "" : "DECIMAL ");
      refused += line;
    }
    n++;
  }
  // Written as F fields: the library prints N values with decimals anew.
  ASSERT_NO_FATAL_FAILURE(write_table(
      path, {{"K", 'N', 3, 0}, {"W", 'F', 12, 0}, {"D", 'F', 14, 2}}, rows));
  for (const char* quick : TRANSFERS) {
    SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
    scoped_database db;
    std::vector<std::string> options = {"-c", "--typed"};
    if (*quick) options.push_back(quick);
    const run_result r = import_into(db, options, path);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(refused, r.err);
    EXPECT_EQ(want, table_text("SELECT * FROM " + db.name + ".t ORDER BY K"));
  }
}

// A memo of 63,247 bytes of cp850 box drawing and accents becomes about
// 150,000 bytes of UTF-8: more than TEXT holds.
TEST(XbimportFit, MemoColumnsCountTheConvertedText) {
  scoped_dir dir("memo");
  const std::string path = dir.path + "/m.dbf";
  ASSERT_NO_FATAL_FAILURE(run_writer(
      {"/usr/bin/python3", "-c",
       "import sys, dbf\n"
       "t = dbf.Table(sys.argv[1], 'ID N(3,0); NOTE M', codepage='cp850',\n"
       "              dbf_type='db3')\n"
       "t.open(dbf.READ_WRITE)\n"
       "t.append((1, ('\\u2554\\u00e9' * 31624) + 'end'))\n"
       "t.append((2, 'short'))\n"
       "t.close()\n",
       path}));
  std::string big;
  for (int i = 0; i < 31624; i++) big += "\xe2\x95\x94\xc3\xa9";
  big += "end";
  for (const char* quick : TRANSFERS) {
    SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
    scoped_database db;
    std::vector<std::string> options = {"-c", "--encoding=cp850"};
    if (*quick) options.push_back(quick);
    const run_result r = import_into(db, options, path);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("ID|int(11)|NO|\nNOTE|mediumtext|YES|\n",
              columns_text(db.name, "t"));
    EXPECT_EQ("1|" + big + "\n2|short\n",
              table_text("SELECT * FROM " + db.name + ".t ORDER BY ID"));
  }
}

}  // namespace
