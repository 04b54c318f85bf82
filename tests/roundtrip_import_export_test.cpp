// A table file written by an independent tool (shapelib's dbfcreate and
// dbfadd), loaded with xbimport -c and written back with xbexport -t, read
// on both sides by dbfread.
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
