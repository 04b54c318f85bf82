// Table files written by independent tools (shapelib's dbfcreate and
// dbfadd, python3-dbf), loaded with xbimport -c and written back with
// xbexport -t, read on both sides by dbfread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// dbfread's view of the table at path: one line per field (name, type,
// length, decimals), then "--", then one line per live record, non-ASCII
// characters escaped.
std::string dbfread_dump(const std::string& path) {
  static const char* const SCRIPT =
      "import sys, dbfread\n"
      "table = dbfread.DBF(sys.argv[1], encoding='latin1')\n"
      "for f in table.fields:\n"
      "    print(f.name, f.type, f.length, f.decimal_count)\n"
      "print('--')\n"
      "for record in table:\n"
      "    print(ascii(list(record.values())))\n";
  run_result r = run_program({"/usr/bin/python3", "-c", SCRIPT, path});
  EXPECT_EQ(0, r.status) << r.err;
  return r.out;
}

void expect_success(const run_result& r) {
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);
}

}  // namespace

TEST(RoundTrip, ImportedTableExportsTheSameFieldsAndValues) {
  scoped_database db;
  scoped_file source("source.dbf");
  scoped_file exported("exported.dbf");

  expect_success(
      run_program({"dbfcreate", source.path, "-s", "NAME", "20", "-s", "CITY",
                   "12", "-n", "QTY", "9", "0", "-n", "PRICE", "10", "2"}));
  const std::vector<std::vector<std::string>> records = {
      {"Ann", "Oslo", "42", "3.5"},
      // A latin1 letter, a leading blank, the widest values.
      {"J\xf6rg M\xfcller", " Graz", "-99999999", "-99999.99"},
      {"", "", "0", "0.01"},
  };
  for (const auto& values : records) {
    std::vector<std::string> argv = {"dbfadd", source.path};
    argv.insert(argv.end(), values.begin(), values.end());
    expect_success(run_program(argv));
  }
  const std::string source_records =
      "['Ann', 'Oslo', 42, 3.5]\n"
      "['J\\xf6rg M\\xfcller', ' Graz', -99999999, -99999.99]\n"
      "['', '', 0, 0.01]\n";
  ASSERT_EQ("NAME C 20 0\nCITY C 12 0\nQTY N 9 0\nPRICE N 10 2\n--\n" +
                source_records,
            dbfread_dump(source.path));

  expect_success(run_program(
      {XBIMPORT_PATH, "-c", "-d", db.name, "-t", "goods", source.path}));
  expect_success(run_program(
      {XBEXPORT_PATH, "-d", db.name, "-t", "goods", exported.path}));

  // Character fields keep their widths: the server declares them in bytes
  // of latin1. The integer column becomes 11 wide, the real one as wide and
  // with as many decimals as its values need.
  EXPECT_EQ("NAME C 20 0\nCITY C 12 0\nQTY N 11 0\nPRICE N 9 2\n--\n" +
                source_records,
            dbfread_dump(exported.path));
}

// Every column the importer creates comes back as a field with the same
// values: BIGINT and DECIMAL keys, reals, dates and logicals as text or
// (--typed) as DATE and BOOLEAN, memo texts (--memo), and the binary types
// of Visual FoxPro.
TEST(RoundTrip, EveryColumnTheImporterCreatesComesBack) {
  static const char* const WRITE_DB3 =
      "import sys, dbf, datetime\n"
      "t = dbf.Table(sys.argv[1], 'NAME C(20); BIG N(15,0); HUGE N(19,0);"
      " RATE N(8,3); BORN D; OK L; NOTE M', dbf_type='db3',"
      " codepage='cp1252')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('Ann', 123456789012345, 1234567890123456789, 3.125,"
      " datetime.date(2024, 2, 29), True, 'x' * 300))\n"
      "t.append(('J\\xf6rg', -99999999999999, -123456789012345678, -0.5,"
      " None, False, 'short'))\n"
      "t.close()\n";
  static const char* const WRITE_VFP =
      "import sys, dbf, datetime\n"
      "t = dbf.Table(sys.argv[1], 'ID I; AMT Y; W B; STAMP T; CODE C(4)',"
      " dbf_type='vfp')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append((2147483646, 12.3456, 0.1,"
      " datetime.datetime(2024, 1, 2, 3, 4, 5), 'ab'))\n"
      "t.append((-5, -922337203685.4775, -1e25, None, ''))\n"
      "t.close()\n";
  // dbfread's view, numbers as the bytes of their fields.
  static const char* const DUMP =
      "import sys, dbfread\n"
      "t = dbfread.DBF(sys.argv[1], encoding='cp1252')\n"
      "raw = dbfread.DBF(sys.argv[1], encoding='cp1252', raw=True)\n"
      "types = {f.name: f.type for f in t.fields}\n"
      "print(' '.join('%s %s %d %d' % (f.name, f.type, f.length,"
      " f.decimal_count) for f in t.fields))\n"
      "for r, b in zip(t, raw):\n"
      "    print(ascii([b[k].strip().decode() if types[k] == 'N' else v"
      " for k, v in r.items()]))\n";
  const std::string x300 = std::string(300, 'x');
  struct round_trip {
    const char* name;
    const char* writer;
    std::vector<std::string> import_options;
    std::string source, exported;
  };
  const std::vector<round_trip> cases = {
      {"dBASE III with memo",
       WRITE_DB3,
       {},
       "NAME C 20 0 BIG N 15 0 HUGE N 19 0 RATE N 8 3 BORN D 8 0 OK L 1 0 "
       "NOTE M 10 0\n"
       "['Ann', '123456789012345', '1234567890123456768', '3.125', "
       "datetime.date(2024, 2, 29), True, '" +
           x300 +
           "']\n"
           "['J\\xf6rg', '-99999999999999', '-123456789012345680', '-0.500', "
           "None, False, 'short']\n",
       "NAME C 20 0 BIG N 20 0 HUGE N 19 0 RATE N 6 3 BORN C 8 0 OK C 1 0 "
       "NOTE M 10 0\n"
       "['Ann', '123456789012345', '1234567890123456768', '3.125', "
       "'20240229', 'T', '" +
           x300 +
           "']\n"
           "['J\\xf6rg', '-99999999999999', '-123456789012345680', '-0.500', "
           "'', 'F', 'short']\n"},
      {"dBASE III with memo, --typed",
       WRITE_DB3,
       {"--typed"},
       "",
       "NAME C 20 0 BIG N 20 0 HUGE N 19 0 RATE N 6 3 BORN D 8 0 OK L 1 0 "
       "NOTE M 10 0\n"
       "['Ann', '123456789012345', '1234567890123456768', '3.125', "
       "datetime.date(2024, 2, 29), True, '" +
           x300 +
           "']\n"
           "['J\\xf6rg', '-99999999999999', '-123456789012345680', '-0.500', "
           "None, False, 'short']\n"},
      {"Visual FoxPro",
       WRITE_VFP,
       {},
       "",
       "ID N 11 0 AMT N 18 4 W N 29 1 STAMP C 19 0 CODE C 4 0\n"
       "['2147483646', '12.3455', '0.1', '2024-01-02 03:04:05', 'ab']\n"
       "['-5', '-922337203685.4776', '-10000000000000000000000000.0', '', "
       "'']\n"},
  };
  for (const round_trip& c : cases) {
    SCOPED_TRACE(c.name);
    scoped_database db;
    scoped_dir dir("roundtrip");
    const std::string source = dir.path + "/source.dbf";
    const std::string out = dir.path + "/out.dbf";
    expect_success(run_program({"/usr/bin/python3", "-c", c.writer, source}));
    if (!c.source.empty()) {
      run_result r = run_program({"/usr/bin/python3", "-c", DUMP, source});
      EXPECT_EQ(c.source, r.out) << r.err;
    }
    std::vector<std::string> import = {XBIMPORT_PATH, "-c", "-d",
                                       db.name,       "-t", "t"};
    import.insert(import.end(), c.import_options.begin(),
                  c.import_options.end());
    import.push_back(source);
    expect_success(run_program(import));
    expect_success(
        run_program({XBEXPORT_PATH, "--memo", "-d", db.name, "-t", "t", out}));
    run_result r = run_program({"/usr/bin/python3", "-c", DUMP, out});
    EXPECT_EQ(c.exported, r.out) << r.err;
  }
}

// BOOLEAN (TINYINT(1)) comes back as a logical field, read by dbfread; a
// number that is neither 0 nor 1 is written T and counted. TINYINT of
// other widths stays a number, as wide as its range needs.
TEST(RoundTrip, BooleanColumnsBecomeLogicalFields) {
  scoped_database db;
  ASSERT_TRUE(sql_exec(
      "CREATE TABLE " + db.name +
      ".b (ok BOOLEAN, n TINYINT, u INT UNSIGNED); INSERT INTO " + db.name +
      ".b VALUES (1, -128, 4294967295), (0, 0, 0),"
      " (NULL, NULL, NULL), (2, 2, 2)"));
  scoped_file out("b.dbf");
  const run_result r =
      run_program({XBEXPORT_PATH, "-d", db.name, "-t", "b", out.path});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "Warning: field OK: 1 values are neither 0 nor 1 and are written T, "
      "the first in row 4\n",
      r.err);
  EXPECT_EQ(
      "OK L 1 0\nN N 4 0\nU N 10 0\n--\n[True, -128, 4294967295]\n"
      "[False, 0, 0]\n[None, None, None]\n[True, 2, 2]\n",
      dbfread_dump(out.path));
}
