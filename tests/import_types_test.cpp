// The family beyond dBASE III through the built xbimport, on tables that
// independent writers make at run time: python3-dbf (dBASE III with memo,
// FoxPro, Visual FoxPro with I, B, Y, T, memo, general and null fields) and
// Perl's XBase module (dBASE III and IV with .dbt, FoxPro with .fpt). Each
// table is loaded through both transfers (INSERT, and LOAD DATA with -q)
// and compared value for value with what the writer was given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"
#include "tests/xbase_image.h"

namespace {

// Runs xbimport into table t of db with options, the file path last.
run_result import_into(const scoped_database& db,
                       std::vector<std::string> options,
                       const std::string& path) {
  std::vector<std::string> args = {"-d", db.name, "-t", "t"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  return run_xbimport(args);
}

// Runs a python3-dbf script with the folder as its argument.
void python_dbf(const std::string& script, const std::string& dir) {
  run_result r = run_program({"/usr/bin/python3", "-c",
                              "import dbf, datetime, decimal\n" + script, dir});
  ASSERT_EQ(0, r.status) << r.err;
}

// Runs a Perl script using the XBase module, in the folder.
void perl_xbase(const std::string& script, const std::string& dir) {
  run_result r = run_program({"/usr/bin/perl", "-MXBase", "-e",
                              "chdir $ARGV[0] or die; " + script, dir});
  ASSERT_EQ(0, r.status) << r.err;
}

// The Visual FoxPro table: N2 may be null (python3-dbf numbers the null
// bits by field position, Visual FoxPro counts the nullable fields only;
// a nullable first field is bit 0 in both).
const char* const VFP_SCRIPT = R"(
import sys
t = dbf.Table(sys.argv[1] + '/vfp', 'N2 N(8,2) NULL; NAME C(10); QTY I; '
              'PRICE B; CASH Y; WHEN T; NOTE M; PIC G; BN M BINARY',
              dbf_type='vfp', codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append((dbf.Null, 'abc', 42, 3.25, decimal.Decimal('12.3456'),
          datetime.datetime(2023, 5, 17, 13, 45, 7),
          'long memo\ntext \'q\' \\ end', b'\x00\x01bin', b'\x00\xff'))
t.append((12.5, 'x', -2147483647, -1e300,
          decimal.Decimal('-922337203685477.5807'), None, '', b'', b''))
t.append((0, 'caf\xe9', 0, 0.1, decimal.Decimal('922337203685477.5807'),
          datetime.datetime(1, 1, 1, 0, 0, 0), 'x' * 70000, b'\x1a\r\n', b''))
t.close()
)";

TEST(XbimportTypes, VisualFoxProTableFromPythonDbfLoadsValueForValue) {
  scoped_database db;
  scoped_dir dir("vfp");
  ASSERT_NO_FATAL_FAILURE(python_dbf(VFP_SCRIPT, dir.path));
  const std::string want =
      "NULL|abc|42|3.25|12.3456|2023-05-17 13:45:07|"
      "long memo\ntext 'q' \\ end|000162696E|00FF|24\n"
      "12.50|x|-2147483647|-1e300|-922337203685477.5807|NULL||||0\n"
      "0.00|caf\xc3\xa9|0|0.1|922337203685477.5807|0001-01-01 00:00:00|" +
      std::string(70000, 'x') + "|1A0D0A||70000\n";
  for (const char* quick : {"", "-q"}) {
    SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
    std::vector<std::string> options = {"-c"};
    if (*quick) options.push_back(quick);
    run_result r = import_into(db, options, dir.path + "/vfp.dbf");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(want, table_text("SELECT CAST(N2 AS DECIMAL(8,2)), NAME, QTY, "
                               "PRICE, CASH, `WHEN`, NOTE, HEX(PIC), HEX(BN), "
                               "LENGTH(NOTE) FROM " +
                               db.name + ".t"));
  }
  // The longest memo is beyond 65535 bytes: the text column is the next
  // size up. _NULLFLAGS is no column.
  EXPECT_EQ(
      "N2|double|YES|\n"
      "NAME|varchar(10)|NO|\n"
      "QTY|int(11)|YES|\n"
      "PRICE|double|YES|\n"
      "CASH|decimal(19,4)|YES|\n"
      "WHEN|datetime|YES|\n"
      "NOTE|mediumtext|YES|\n"
      "PIC|blob|YES|\n"
      "BN|blob|YES|\n",
      columns_text(db.name, "t"));
}

TEST(XbimportTypes, MemoTablesOfPythonDbfAndPerlXbaseLoadWhole) {
  scoped_dir dir("memo");
  ASSERT_NO_FATAL_FAILURE(python_dbf(R"(
import sys
d = sys.argv[1]
t = dbf.Table(d + '/py3', 'NAME C(10); NOTE M', dbf_type='db3')
t.open(dbf.READ_WRITE)
t.append(('a', 'memo one'))
t.append(('b', 'y' * 700))
t.append(('c', ''))
t.close()
t = dbf.Table(d + '/pyfox', 'NAME C(10); NOTE M', dbf_type='fp')
t.open(dbf.READ_WRITE)
t.append(('a', 'memo one'))
t.append(('b', 'y' * 700))
t.append(('c', ''))
t.close()
)",
                                     dir.path));
  ASSERT_NO_FATAL_FAILURE(perl_xbase(R"(
for my $v ([3, 'pl3'], [4, 'pl4'], [0xf5, 'plfox']) {
  my $t = XBase->create(name => "$v->[1].dbf", version => $v->[0],
    field_names => ['NAME', 'NOTE'], field_types => ['C', 'M'],
    field_lengths => [10, 10], field_decimals => [0, 0]) or die XBase->errstr;
  $t->set_record(0, 'a', 'memo one');
  $t->set_record(1, 'b', 'y' x 700);
  $t->set_record(2, 'c', '');
  $t->close;
}
)",
                                     dir.path));
  const std::string want = "a|memo one\nb|" + std::string(700, 'y') + "\nc|\n";
  for (const char* table : {"py3", "pyfox", "pl3", "pl4", "plfox"}) {
    // dbfread reads the same values from each pair of files but dBASE IV's:
    // it takes the block length there as that of the text alone and reads
    // the 8 bytes behind it too, where the writer counts the block's
    // header in (as the importer reads it).
    const bool dbase4 = std::string(table) == "pl4";
    run_result read =
        run_program({"/usr/bin/python3", "-c",
                     "import sys, dbfread\n"
                     "for r in dbfread.DBF(sys.argv[1]):\n"
                     "    print('%s|%s' % (r['NAME'], r['NOTE'] or ''))\n",
                     dir.path + "/" + table + ".dbf"});
    if (!dbase4) {
      EXPECT_EQ(want, read.out) << table << ": " << read.err;
    }
    for (const char* quick : {"", "-q"}) {
      SCOPED_TRACE(testing::Message() << table << " " << quick);
      scoped_database db;
      std::vector<std::string> options = {"-c"};
      if (*quick) options.push_back(quick);
      run_result r = import_into(db, options, dir.path + "/" + table + ".dbf");
      ASSERT_EQ(0, r.status) << r.err;
      EXPECT_EQ("", r.err);
      EXPECT_EQ(want, table_text("SELECT NAME, NOTE FROM " + db.name + ".t"));
    }
  }
}

TEST(XbimportTypes, MissingOrBrokenMemoFiles) {
  scoped_dir dir("broken");
  ASSERT_NO_FATAL_FAILURE(python_dbf(R"(
import sys
t = dbf.Table(sys.argv[1] + '/t', 'NAME C(10); NOTE M', dbf_type='vfp')
t.open(dbf.READ_WRITE)
t.append(('a', 'first memo'))
t.append(('b', 'second memo'))
t.append(('c', 'third'))
t.close()
)",
                                     dir.path));
  const std::string table = dir.path + "/t.dbf";
  const std::string memo = dir.path + "/t.fpt";
  const std::string whole = read_bytes(memo);
  ASSERT_GT(whole.size(), 700u);

  // Without its memo file the table is refused, unless -o leaves the memo
  // field out.
  ASSERT_EQ(0, std::rename(memo.c_str(), (memo + ".away").c_str()));
  {
    scoped_database db;
    run_result r = import_into(db, {"-c"}, table);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Memo file " + memo + " not found: the memo fields of " + table +
                  " need it (leave them out with -o to load the other "
                  "fields)\n",
              r.err);
    r = import_into(db, {"-c", "-o", "name"}, table);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("a\nb\nc\n", table_text("SELECT * FROM " + db.name + ".t"));
  }
  ASSERT_EQ(0, std::rename((memo + ".away").c_str(), memo.c_str()));

  // python3-dbf puts each memo in its own 64-byte block after the 512-byte
  // header: cut into the second, the second and third are unreadable.
  ASSERT_TRUE(write_bytes(memo, whole.substr(0, 512 + 64 + 10)));
  for (const char* quick : {"", "-q"}) {
    SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
    scoped_database db;
    std::vector<std::string> options = {"-c"};
    if (*quick) options.push_back(quick);
    run_result r = import_into(db, options, table);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(
        "Warning: 2 records held values that could not be read (memo "
        "pointers, lengths, dates); they were loaded as NULL, the first in "
        "record 1\n",
        r.err);
    EXPECT_EQ("a|first memo\nb|NULL\nc|NULL\n",
              table_text("SELECT * FROM " + db.name + ".t"));
  }

  // A memo file without a block size is refused.
  std::string zero = whole;
  zero[6] = zero[7] = '\0';
  ASSERT_TRUE(write_bytes(memo, zero));
  scoped_database db;
  run_result r = import_into(db, {"-c"}, table);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Couldn't read memo file " + memo + "\n", r.err);
}

TEST(XbimportTypes, UnknownVersionByteIsNamed) {
  scoped_dir dir("version");
  const std::string path = dir.path + "/t.dbf";
  write_table(path, {{"A", 'C', 3, 0}}, {{"abc"}});
  std::string bytes = read_bytes(path);
  bytes[0] = '\x90';
  ASSERT_TRUE(write_bytes(path, bytes));
  scoped_database db;
  run_result r = import_into(db, {"-c"}, path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Couldn't open xbase-file " + path +
                "\nUnknown xBase version byte 0x90\n",
            r.err);
}

}  // namespace

namespace {

// --typed: the values that real files hold, with the refused ones.
TEST(XbimportTypes, TypedColumnsForDatesLogicalsAndDecimals) {
  scoped_dir dir("typed");
  const std::string path = dir.path + "/t.dbf";
  // R writes more integer digits than width - decimals - 1 into N(24,15).
  // The wide numbers are F fields: this library's writer prints N values
  // with decimals anew, the importer reads N and F alike.
  ASSERT_NO_FATAL_FAILURE(
      write_table(path,
                  {{"D", 'D', 8, 0},
                   {"L", 'L', 1, 0},
                   {"N", 'F', 24, 15},
                   {"F", 'F', 6, 2},
                   {"I", 'N', 4, 0}},
                  {{"20230517", "T", "1379302771.0000000000000", "1.5", "12"},
                   {"", "", "", "", ""},
                   {"00000000", "?", "-0.000000000000001", "******", "0"},
                   {"20240229", "n", "12345678901234567890123", "-99.99", "1"},
                   {"20230231", "T", "1", "1", "2"},
                   {"20230517", "X", "1", "1", "3"},
                   {"20230517", "y", "1,5", "1", "4"},
                   {"0", "f", "1", "1", "5"}}));
  const std::string want =
      "2023-05-17|1|1379302771.000000000000000|1.50|12\n"
      "NULL|NULL|0.000000000000000|0.00|0\n"
      "NULL|NULL|-0.000000000000001|0.00|0\n"
      "2024-02-29|0|12345678901234567890123.000000000000000|-99.99|1\n"
      "NULL|0|1.000000000000000|1.00|5\n";
  const std::string refused =
      "Refused record 0004: field D holds '20230231', which is no date\n"
      "Refused record 0005: field L holds 'X', which is no logical value\n"
      "Refused record 0006: field N holds '1,5', which is no number that "
      "its DECIMAL column holds\n";
  for (const char* quick : {"", "-q"}) {
    SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
    scoped_database db;
    std::vector<std::string> options = {"-c", "--typed"};
    if (*quick) options.push_back(quick);
    run_result r = import_into(db, options, path);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(refused, r.err);
    EXPECT_EQ(want, table_text("SELECT * FROM " + db.name + ".t"));
    EXPECT_EQ(
        "D|date|YES|\n"
        "L|tinyint(1)|YES|\n"
        "N|decimal(39,15)|NO|\n"
        "F|decimal(8,2)|NO|\n"
        "I|int(11)|NO|\n",
        columns_text(db.name, "t"));
  }
  // Without --typed the columns stay as they were.
  scoped_database db;
  run_result r = import_into(db, {"-c", "-o", "D,L,N"}, path);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "D|varchar(8)|NO|\n"
      "L|char(1)|NO|\n"
      "N|double|NO|\n",
      columns_text(db.name, "t"));
}

// A DECIMAL capped at the server's 65 digits refuses a number beyond it.
TEST(XbimportTypes, TypedDecimalBeyondTheServersLimitRefusesTheRecord) {
  scoped_dir dir("wide");
  const std::string path = dir.path + "/t.dbf";
  ASSERT_NO_FATAL_FAILURE(
      write_table(path, {{"N", 'F', 60, 20}},
                  {{std::string(44, '9') + ".5"}, {std::string(46, '9')}}));
  scoped_database db;
  run_result r = import_into(db, {"-c", "--typed"}, path);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Refused record 0001: field N holds '" + std::string(46, '9') +
                "', which is no number that its DECIMAL column holds\n",
            r.err);
  EXPECT_EQ("N|decimal(65,20)|NO|\n", columns_text(db.name, "t"));
  EXPECT_EQ(std::string(44, '9') + ".50000000000000000000\n",
            table_text("SELECT * FROM " + db.name + ".t"));
}

}  // namespace

namespace {

std::string be_bytes(std::uint64_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; i--) out += static_cast<char>(v >> (8 * i));
  return out;
}

// No writer at hand makes V and Q fields or dBASE 7 tables: these images are
// built byte by byte as the layouts describe them (see xbase/xbase.h).
TEST(XbimportTypes, VarcharVarbinaryAndDbase7ValuesPassWhole) {
  scoped_dir dir("built");
  // Visual FoxPro: bits of _NullFlags: NOTE's length 0, NOTE null 1, RAW's
  // length 2.
  table_image vfp;
  vfp.version = 0x32;
  vfp.fields = {{"NOTE", 'V', 6, 0, XBASE_FIELD_NULLABLE},
                {"RAW", 'Q', 4, 0},
                {"_NullFlags", '0', 1, 0, 0x05}};
  vfp.header_length = 32 + 32 * 3 + 1 + 263;
  vfp.records = {
      std::string(" a'\0\\\0\x04xy\0\x02\x05", 12),  // lengths in the last byte
      std::string(" full!!\xff\0\n\r\x00", 12),      // whole width
      std::string(" \0\0\0\0\0\0wxyz\x02", 12),      // NOTE null
      std::string(" abc\0\0\x09xyz\x07\x05", 12),    // length beyond width
  };
  ASSERT_TRUE(write_bytes(dir.path + "/vfp.dbf", vfp.bytes()));

  // dBASE 7: 68-byte header, 48-byte descriptors, 32-character names.
  std::string seven(68, '\0');
  unsigned char* h = reinterpret_cast<unsigned char*>(seven.data());
  h[0] = 0x04;
  put_le32(h + 4, 1);
  put_le16(h + 8, 68 + 48 * 4 + 1);
  put_le16(h + 10, 1 + 4 + 8 + 4 + 8);
  const struct {
    const char* name;
    char type;
    int length;
  } fields[] = {{"A_NAME_OF_THIRTY_TWO_CHARACTERS_", 'I', 4},
                {"RATIO", 'O', 8},
                {"ID", '+', 4},
                {"STAMP", '@', 8}};
  for (const auto& f : fields) {
    std::string d(48, '\0');
    d.replace(0, std::strlen(f.name), f.name);
    d[32] = f.type;
    d[33] = static_cast<char>(f.length);
    seven += d;
  }
  double ratio = -2.5;
  std::uint64_t bits;
  std::memcpy(&bits, &ratio, sizeof bits);
  seven += '\x0d';
  seven += " " + be_bytes(0x80000000u ^ static_cast<std::uint32_t>(-12), 4) +
           be_bytes(~bits, 8) + be_bytes(0x80000005u, 4) +
           be_bytes(0x42CCB20E0340DF00ULL, 8);
  ASSERT_TRUE(write_bytes(dir.path + "/seven.dbf", seven));

  for (const char* quick : {"", "-q"}) {
    SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
    scoped_database db;
    std::vector<std::string> options = {"-c"};
    if (*quick) options.push_back(quick);
    run_result r = import_into(db, options, dir.path + "/vfp.dbf");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(
        "Warning: 1 records held values that could not be read (memo "
        "pointers, lengths, dates); they were loaded as NULL, the first in "
        "record 3\n",
        r.err);
    EXPECT_EQ(
        "6127005C|7879\n"
        "66756C6C2121|FF000A0D\n"
        "NULL|7778797A\n"
        "NULL|NULL\n",
        table_text("SELECT HEX(NOTE), HEX(RAW) FROM " + db.name + ".t"));
    EXPECT_EQ(
        "NOTE|varchar(6)|YES|\n"
        "RAW|varbinary(4)|YES|\n",
        columns_text(db.name, "t"));

    r = import_into(db, options, dir.path + "/seven.dbf");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("-12|-2.5|5|2000-08-16 17:21:41\n",
              table_text("SELECT * FROM " + db.name + ".t"));
    EXPECT_EQ(
        "A_NAME_OF_THIRTY_TWO_CHARACTERS_|int(11)|YES|\n"
        "RATIO|double|YES|\n"
        "ID|int(11)|YES|\n"
        "STAMP|datetime|YES|\n",
        columns_text(db.name, "t"));
  }
}

}  // namespace

namespace {

// More than 255 fields: the header describes them, the server takes them.
TEST(XbimportTypes, TablesOfMoreThan255FieldsLoad) {
  table_image image;
  std::string record = " ";
  for (int i = 0; i < 300; i++) {
    image.fields.push_back({"F" + std::to_string(i), 'N', 3, 0});
    record += std::to_string(100 + i % 900).substr(0, 3);
  }
  image.records = {record};
  scoped_dir dir("wide");
  ASSERT_TRUE(write_bytes(dir.path + "/t.dbf", image.bytes()));
  for (const char* quick : {"", "-q"}) {
    SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
    scoped_database db;
    std::vector<std::string> options = {"-c"};
    if (*quick) options.push_back(quick);
    run_result r = import_into(db, options, dir.path + "/t.dbf");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("100|354|399\n",
              table_text("SELECT F0, F254, F299 FROM " + db.name + ".t"));
    EXPECT_EQ("300\n", table_text("SELECT COUNT(*) FROM "
                                  "information_schema.COLUMNS WHERE "
                                  "TABLE_SCHEMA = '" +
                                  db.name + "'"));
  }
}

}  // namespace
