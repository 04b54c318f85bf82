// The built xbexport against the throwaway server: the file it writes, byte
// for byte and through an independent reader (dbfread), its progress lines,
// its messages and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/connect_terminal.h"
#include "tests/test_util.h"

namespace {

// Goes to standard output when the arguments are wrong. Some cases expect it alone, others with a
// line naming the problem after it, so it has to end with its line break.
const std::string USAGE =
    "xbexport 1.10d\n"
    "usage:\txbexport [-h host] [-u | -l] [-v[v]]\n"
    "\t\t\t[-q query] -d dbase -t table dbf-file\n";

// Header bytes 1-3: year - 1900, month, day of the local date.
std::string today_stamp() {
  // localtime_r fills the struct given to it, while localtime would share a static one. The date
  // must be the local one, as the exporter stamps the local date.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year already counts from 1900, so 2024 is stored as 124, but tm_mon counts from 0 and needs
  // the 1 added. The braces build a string of exactly three characters.
  return {static_cast<char>(local.tm_year), static_cast<char>(local.tm_mon + 1),
          static_cast<char>(local.tm_mday)};
}

// One run of xbexport, with the local date before and after it, so that a
// run across midnight is still checked exactly.
struct exported {
  run_result run;
  std::string stamp_before, stamp_after;
};

// Runs xbexport with args; with socket set, the client library looks for
// the server there instead.
exported run_xbexport(const std::vector<std::string>& args,
                      const std::string& socket = "") {
  // With a socket the command starts with env, which sets MYSQL_UNIX_PORT for this one child. The
  // test process and its own connection keep their settings.
  std::vector<std::string> argv;
  if (!socket.empty()) argv = {"/usr/bin/env", "MYSQL_UNIX_PORT=" + socket};
  argv.push_back(XBEXPORT_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  exported e;
  // The order matters: one date is taken before the run and one after it. Whatever moment the
  // exporter looks at the clock, its stamp equals one of the two, unless the run lasts longer than
  // a day.
  e.stamp_before = today_stamp();
  e.run = run_program(argv);
  e.stamp_after = today_stamp();
  return e;
}

// What a field descriptor of the file is expected to say. name is cut to 10 characters by
// table_file, and length and decimals must fit one byte each.
struct field {
  std::string name;
  char type;
  int length;
  int decimals;
};

// Low byte first: 321, which is 0x0141, gives 0x41 0x01. The braced list keeps zero bytes, where a
// string built from a char pointer would end at the first of them.
std::string le16(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Two halves, the low one first: 70000 is 0x00011170 and gives 70 11 01 00.
std::string le32(long v) { return le16(v & 0xFFFF) + le16((v >> 16) & 0xFFFF); }

// The bytes of a table file as xbexport writes it: header stamped with
// stamp, descriptors, terminator, then records (each with its deletion
// flag), no end-of-file mark.
std::string table_file(const std::string& stamp,
                       const std::vector<field>& fields,
                       const std::vector<std::string>& records) {
  // Starts at 1 for the deletion flag that stands before the fields of each record. For
  // PEOPLE_FIELDS that makes 1 + 10 + 8 + 6 + 11 + 9 = 45.
  int record_length = 1;
  for (const field& f : fields) record_length += f.length;
  // The first byte 0x03 marks a table without a memo file, so this helper cannot describe the
  // output of --memo, whose first byte is 0x83.
  std::string out = "\x03" + stamp;
  out += le32(static_cast<long>(records.size()));
  // The offset of the first record: the header, one 32-byte descriptor per field, and the
  // terminator. Five fields give 32 + 160 + 1 = 193.
  out += le16(32 + 32 * static_cast<int>(fields.size()) + 1);
  out += le16(record_length);
  // Fills the 12 bytes written so far up to 32. Byte 29, which names the code page, is among these
  // zeros, so the helper fits exports without --encoding.
  out += std::string(20, '\0');
  for (const field& f : fields) {
    // The name takes 11 bytes and is filled with zeros; cutting it at 10 leaves room for at least
    // one. With the type (1), 4 zeros, length (1), decimals (1) and 14 zeros a descriptor comes to
    // 32 bytes.
    std::string d = f.name.substr(0, 10);
    d.resize(11, '\0');
    d += f.type;
    d += std::string(4, '\0');
    d += static_cast<char>(f.length);
    d += static_cast<char>(f.decimals);
    d += std::string(14, '\0');
    out += d;
  }
  out += '\x0d';
  // The records are taken as they are. One whose length differs from the sum of the field widths
  // is not noticed here but makes the comparison with the file fail.
  for (const std::string& r : records) out += r;
  return out;
}

// Checks that the run succeeded quietly and that path holds exactly the
// table of fields and records, stamped with the date of the run.
void expect_table_file(const exported& e, const std::string& path,
                       const std::vector<field>& fields,
                       const std::vector<std::string>& records) {
  // Quiet means nothing on stderr, so a test that expects a warning cannot use this helper.
  // Standard output is not looked at.
  EXPECT_EQ(0, e.run.status);
  EXPECT_EQ("", e.run.err);
  const std::string bytes = read_bytes(path);
  // Needed before the stamp is cut out: substr throws when its start lies beyond the end, as it
  // would for an empty file.
  ASSERT_GE(bytes.size(), 4u);
  // The stamp is read from the file and checked against the two dates of the run. After that it
  // can go into the expected bytes, so the rest of the file is compared exactly even when midnight
  // passed during the run.
  const std::string stamp = bytes.substr(1, 3);
  EXPECT_TRUE(stamp == e.stamp_before || stamp == e.stamp_after);
  EXPECT_EQ(table_file(stamp, fields, records), bytes);
}

// text padded with spaces to width: character fields are left-aligned,
// numeric ones right-aligned.
std::string left(const std::string& text, std::size_t width) {
  // text must not be longer than width: the sizes are unsigned, so the difference would wrap to a
  // huge number and the string constructor would throw. Widths count bytes, as in the file:
  // left("Oslo", 6) adds two spaces.
  return text + std::string(width - text.size(), ' ');
}
// The same limit on the length holds here. right("3.50", 9) puts five spaces before the number.
std::string right(const std::string& text, std::size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

// What dbfread finds in the table at path: one line per field (name, type,
// length, decimals), then one line per record with its values as Python
// shows them, non-ASCII characters escaped.
std::string dbfread_dump(const std::string& path) {
  // latin1 maps each of the 256 byte values to one character, so decoding cannot fail whatever the
  // table holds. ascii() then escapes what is not ASCII, so byte 0xE9 shows as \xe9 and the dump
  // compares as plain text.
  static const char* const SCRIPT =
      "import sys, dbfread\n"
      "table = dbfread.DBF(sys.argv[1], encoding='latin1')\n"
      "for f in table.fields:\n"
      "    print(f.name, f.type, f.length, f.decimal_count)\n"
      "for record in table:\n"
      "    print(ascii(list(record.values())))\n";
  run_result r = run_program({"/usr/bin/python3", "-c", SCRIPT, path});
  EXPECT_EQ(0, r.status) << r.err;
  return r.out;
}

// A table of every kind of value the tests need: a DATE between two
// character columns, an INT and a DECIMAL; rows in insertion order.
void make_people() {
  // The first row has a value in each column. The second mixes a NULL date with numbers that fill
  // their fields: -2147483648 takes all 11 places and -99999.99 all 9. The third has an empty
  // string and NULLs, which come out as one blank record.
  ASSERT_TRUE(sql_exec(
      "CREATE TABLE people (name VARCHAR(10), born DATE, city CHAR(6),"
      " qty INT, price DECIMAL(8,2));"
      "INSERT INTO people VALUES ('Ann', '1990-01-02', 'Oslo', 42, 3.5),"
      " ('Bob', NULL, 'Bergen', -2147483648, -99999.99),"
      " ('', NULL, NULL, NULL, NULL)"));
}

// Must stay in the order of the columns in make_people, because both the descriptors and the
// records are built by position.
const std::vector<field> PEOPLE_FIELDS = {{"NAME", 'C', 10, 0},
                                          {"BORN", 'D', 8, 0},
                                          {"CITY", 'C', 6, 0},
                                          {"QTY", 'N', 11, 0},
                                          // DECIMAL(8,2): as wide as -99999.99
                                          {"PRICE", 'N', 9, 2}};

}  // namespace

// Checks the file twice: byte for byte against table_file, then through dbfread, which knows
// nothing of the helpers here. NULL and '' both become blanks, so dbfread gives '' for either in a
// character field, and None for a blank date or number.
TEST(ExportRun, TableBecomesHeaderDescriptorsAndRecords) {
  scoped_database db;
  make_people();
  scoped_file out("people.dbf");

  exported e = run_xbexport({"-d", db.name, "-t", "people", out.path});
  expect_table_file(
      e, out.path, PEOPLE_FIELDS,
      {" " + left("Ann", 10) + "19900102" + left("Oslo", 6) + right("42", 11) +
           right("3.50", 9),
       " " + left("Bob", 10) + std::string(8, ' ') + left("Bergen", 6) +
           right("-2147483648", 11) + right("-99999.99", 9),
       " " + std::string(10 + 8 + 6 + 11 + 9, ' ')});
  EXPECT_EQ(
      "NAME C 10 0\nBORN D 8 0\nCITY C 6 0\nQTY N 11 0\nPRICE N 9 2\n"
      "['Ann', datetime.date(1990, 1, 2), 'Oslo', 42, 3.5]\n"
      "['Bob', None, 'Bergen', -2147483648, -99999.99]\n"
      "['', None, '', None, None]\n",
      dbfread_dump(out.path));
}

// The names need quoting in SQL for different reasons: "order" is a reserved word, and the minus
// sign in "my-table" would end a plain name. The third name carries the database in front, so its
// two parts have to be quoted apart.
TEST(ExportRun, AnyTableNameTheImporterTakesExportsByThatName) {
  scoped_database db;
  ASSERT_TRUE(
      sql_exec("CREATE TABLE `order` (A VARCHAR(3));"
               "INSERT INTO `order` VALUES ('ord');"
               "CREATE TABLE `my-table` (A VARCHAR(3));"
               "INSERT INTO `my-table` VALUES ('my');"));
  // The two tables hold different texts, so reading the wrong one shows in the dump.
  for (const std::string& name :
       std::vector<std::string>{"order", "my-table", db.name + ".order"}) {
    SCOPED_TRACE(name);
    scoped_file out("named.dbf");
    exported e = run_xbexport({"-d", db.name, "-t", name, out.path});
    EXPECT_EQ(0, e.run.status) << e.run.err;
    EXPECT_EQ("", e.run.err);
    EXPECT_EQ(name == "my-table" ? "A C 3 0\n['my']\n" : "A C 3 0\n['ord']\n",
              dbfread_dump(out.path));
  }
}

// The query returns Ann's row alone: Bob's qty is negative, and the NULL of the third row does not
// satisfy qty > 0. The same file is expected whichever of -q and -t comes first.
TEST(ExportRun, QueryIsSentUnchangedAndWinsOverTable) {
  scoped_database db;
  make_people();
  const std::string query =
      "SELECT city, qty FROM people WHERE qty > 0 ORDER BY qty";
  struct {
    std::vector<std::string> options;
  } const cases[] = {
      {{"-q", query}},
      // A table that does not exist shows that -t is not used.
      {{"-t", "no_such_table", "-q", query}},
      {{"-q", query, "-t", "no_such_table"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    scoped_file out("query.dbf");
    std::vector<std::string> args = {"-d", db.name, out.path};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    expect_table_file(run_xbexport(args), out.path,
                      {{"CITY", 'C', 6, 0}, {"QTY", 'N', 11, 0}},
                      {" " + left("Oslo", 6) + right("42", 11)});
  }
}

// One row holds values that press against the limits of their types, the other is NULL apart from
// a tiny double and three empty strings. The same run is checked four ways: progress lines,
// warnings, bytes, and what dbfread reads.
TEST(ExportRun, EveryColumnTypeGetsAField) {
  scoped_database db;
  // short_text holds "héllo" and w300 300 characters of which 255 fit; raw
  // holds b, NUL, i, n. The second row has the smallest double there is.
  ASSERT_TRUE(sql_exec(
      "CREATE TABLE kinds (price DECIMAL(30,4), ratio DOUBLE(16,4),"
      " plain DOUBLE, single FLOAT, tiny TINYINT, small SMALLINT, num INT,"
      " medium MEDIUMINT, big BIGINT, stamp TIMESTAMP NULL, day DATE,"
      " clock TIME, moment DATETIME, yr YEAR, code CHAR(3),"
      " short_text VARCHAR(64), w256 VARCHAR(256), w300 VARCHAR(300),"
      " memo TEXT, raw BLOB, pick ENUM('x', 'yy'), a_very_long_name INT);"
      "INSERT INTO kinds VALUES (12345678901234567890123456.1234, 3.14159,"
      " 1e25, 0.5, -128, 32767, -2147483648, 1, 9223372036854775807,"
      " '2024-01-02 03:04:05', '2024-01-02', '12:00:00',"
      " '2024-01-02 03:04:05', 2024, 'abc', X'68C3A96C6C6F', REPEAT('a', 256),"
      " CONCAT(REPEAT('b', 254), 'cd', REPEAT('e', 44)), 'memo', X'6200696E',"
      " 'yy', 7);"
      "INSERT INTO kinds (plain, code, short_text, memo)"
      " VALUES (-2.2250738585072014e-308, '', '', '')"));
  scoped_file out("kinds.dbf");

  // Cut: 4 in the last line agrees with the four warnings below, one value each: three texts that
  // were cut and the PLAIN value that keeps the server's text.
  exported e = run_xbexport({"-vv", "-d", db.name, "-t", "kinds", out.path});
  // Every column gets a field; the declared length in full, then the
  // field as the file gets it.
  EXPECT_EQ("Opening " + out.path +
                " for writing (previous contents will be lost)\n"
                "Making connection with mySQL-server\n"
                "Selecting database\n"
                "Sending query\n"
                "Adding field: PRICE, INT_REAL, 32\n"
                "  written as N(31,4)\n"
                "Adding field: RATIO, INT_REAL, 16\n"
                "  written as N(16,4)\n"
                "Adding field: PLAIN, INT_REAL, 22\n"
                "  written as N(26,0)\n"
                "Adding field: SINGLE, INT_REAL, 12\n"
                "  written as N(3,1)\n"
                "Adding field: TINY, INT_TYPE, 4\n"
                "  written as N(4,0)\n"
                "Adding field: SMALL, INT_TYPE, 6\n"
                "  written as N(6,0)\n"
                "Adding field: NUM, INT_TYPE, 11\n"
                "  written as N(11,0)\n"
                "Adding field: MEDIUM, INT_TYPE, 9\n"
                "  written as N(8,0)\n"
                "Adding field: BIG, INT_TYPE, 20\n"
                "  written as N(20,0)\n"
                "Adding field: STAMP, INT_CHAR, 19\n"
                "  written as C(19)\n"
                "Adding field: DAY, INT_DATE, 10\n"
                "  written as D(8)\n"
                "Adding field: CLOCK, INT_CHAR, 10\n"
                "  written as C(10)\n"
                "Adding field: MOMENT, INT_CHAR, 19\n"
                "  written as C(19)\n"
                "Adding field: YR, INT_TYPE, 4\n"
                "  written as N(4,0)\n"
                "Adding field: CODE, INT_CHAR, 3\n"
                "  written as C(3)\n"
                "Adding field: SHORT_TEXT, INT_CHAR, 64\n"
                "  written as C(64)\n"
                "Adding field: W256, INT_CHAR, 256\n"
                "  written as C(255)\n"
                "Adding field: W300, INT_CHAR, 300\n"
                "  written as C(255)\n"
                "Adding field: MEMO, INT_CHAR, 65535\n"
                "  written as C(255)\n"
                "Adding field: RAW, INT_CHAR, 65535\n"
                "  written as C(255)\n"
                "Adding field: PICK, INT_CHAR, 2\n"
                "  written as C(2)\n"
                "Adding field: A_VERY_LON, INT_TYPE, 11\n"
                "  written as N(11,0)\n"
                "Writing out header and field-descriptions\n"
                "Writing out header\n"
                "Closing up\n"
                "Rows: 2  Fields: 22  Cut: 4\n",
            e.run.out);
  // Nothing is cut in silence.
  EXPECT_EQ(
      "Warning: field PLAIN: 1 values need more than 15 decimals or 255 "
      "characters and keep the server's text, the first in row 2\n"
      "Warning: field W256: 1 values cut (to the field's 255 bytes, or at a "
      "NUL byte), the first in row 1\n"
      "Warning: field W300: 1 values cut (to the field's 255 bytes, or at a "
      "NUL byte), the first in row 1\n"
      "Warning: field RAW: 1 values cut (to the field's 255 bytes, or at a "
      "NUL byte), the first in row 1\n",
      e.run.err);
  // Cut values alone do not change the status; that takes --strict.
  EXPECT_EQ(0, e.run.status);
  // What the 255-byte fields keep. W256 loses its last 'a'. W300 starts with 254 times 'b', then
  // 'c' and 'd', so the cut must fall exactly between those two letters.
  const std::string a255(255, 'a');
  const std::string b254c = std::string(254, 'b') + "c";
  // The floating widths follow from the values. In PLAIN, 1e25 written out takes 26 digits, and
  // the 24 characters of the second row's text fit into them. In SINGLE, 0.5 takes 3 characters
  // with 1 decimal. PRICE needs 26 digits, the point and 4 decimals, which is 31.
  const std::vector<field> fields = {
      {"PRICE", 'N', 31, 4},      {"RATIO", 'N', 16, 4}, {"PLAIN", 'N', 26, 0},
      {"SINGLE", 'N', 3, 1},      {"TINY", 'N', 4, 0},   {"SMALL", 'N', 6, 0},
      {"NUM", 'N', 11, 0},        {"MEDIUM", 'N', 8, 0}, {"BIG", 'N', 20, 0},
      {"STAMP", 'C', 19, 0},      {"DAY", 'D', 8, 0},    {"CLOCK", 'C', 10, 0},
      {"MOMENT", 'C', 19, 0},     {"YR", 'N', 4, 0},     {"CODE", 'C', 3, 0},
      {"SHORT_TEXT", 'C', 64, 0}, {"W256", 'C', 255, 0}, {"W300", 'C', 255, 0},
      {"MEMO", 'C', 255, 0},      {"RAW", 'C', 255, 0},  {"PICK", 'C', 2, 0},
      {"A_VERY_LON", 'N', 11, 0}};
  const std::string bytes = read_bytes(out.path);
  ASSERT_GE(bytes.size(), 4u);
  // RAW holds b, NUL, i, n and comes out as "b" and spaces, since the value ends at the NUL. The
  // second record is blank except for PLAIN, whose text stands right-aligned in its 26 places.
  EXPECT_EQ(
      table_file(
          bytes.substr(1, 3), fields,
          {" " + right("12345678901234567890123456.1234", 31) +
               right("3.1416", 16) + "10000000000000000000000000" + "0.5" +
               right("-128", 4) + right("32767", 6) + right("-2147483648", 11) +
               right("1", 8) + " 9223372036854775807" + "2024-01-02 03:04:05" +
               "20240102" + left("12:00:00", 10) + "2024-01-02 03:04:05" +
               "2024" + "abc" + left("h\xe9llo", 64) + a255 + b254c +
               left("memo", 255) + left("b", 255) + "yy" + right("7", 11),
           " " + std::string(31 + 16, ' ') +
               right("-2.2250738585072014e-308", 26) +
               std::string(3 + 4 + 6 + 11 + 8 + 20 + 19 + 8 + 10 + 19 + 4 + 3 +
                               64 + 4 * 255 + 2 + 11,
                           ' ')}),
      bytes);
  // dbfread turns PRICE into a double and so shows 1.2345678901234568e+25. That the file holds all
  // 30 digits is shown by the byte comparison above.
  EXPECT_EQ(
      "PRICE N 31 4\nRATIO N 16 4\nPLAIN N 26 0\nSINGLE N 3 1\n"
      "TINY N 4 0\nSMALL N 6 0\nNUM N 11 0\nMEDIUM N 8 0\nBIG N 20 0\n"
      "STAMP C 19 0\nDAY D 8 0\nCLOCK C 10 0\nMOMENT C 19 0\nYR N 4 0\n"
      "CODE C 3 0\nSHORT_TEXT C 64 0\nW256 C 255 0\nW300 C 255 0\n"
      "MEMO C 255 0\nRAW C 255 0\nPICK C 2 0\nA_VERY_LON N 11 0\n"
      "[1.2345678901234568e+25, 3.1416, 10000000000000000000000000, 0.5, "
      "-128, 32767, -2147483648, 1, 9223372036854775807, "
      "'2024-01-02 03:04:05', datetime.date(2024, 1, 2), '12:00:00', "
      "'2024-01-02 03:04:05', 2024, 'abc', 'h\\xe9llo', '" +
          a255 + "', '" + b254c +
          "', 'memo', 'b', 'yy', 7]\n"
          "[None, None, -2.2250738585072014e-308, None, None, None, None, "
          "None, None, '', None, '', '', None, '', '', '', '', '', '', '', "
          "None]\n",
      dbfread_dump(out.path));
}

// Bytes 0xC9 and 0xE9 are the upper and lower case of one letter in latin1, so a conversion that
// looked beyond ASCII would make them equal. The expected records keep both under -u and under -l,
// and -c leaves the value as it is.
TEST(ExportRun, UpperAndLowerCaseChangeOnlyAsciiLettersOfEveryValue) {
  scoped_database db;
  // "Abc É é x1;" and a double the server prints as 1e25.
  ASSERT_TRUE(sql_exec(
      "CREATE TABLE words (word VARCHAR(12), num DOUBLE);"
      "INSERT INTO words VALUES (X'41626320C38920C3A92078313B', 1e25)"));
  struct {
    std::string option;
    std::string word, num;
  } const cases[] = {
      {"-c", "Abc \xc9 \xe9 x1;", "10000000000000000000000000"},
      {"-u", "ABC \xc9 \xe9 X1;", "10000000000000000000000000"},
      {"-l", "abc \xc9 \xe9 x1;", "10000000000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    scoped_file out("words.dbf");
    // The word has 11 bytes in a field of 12. The double is written out as 26 digits, so there is
    // no exponent letter that the options could change.
    expect_table_file(
        run_xbexport({c.option, "-d", db.name, "-t", "words", out.path}),
        out.path, {{"WORD", 'C', 12, 0}, {"NUM", 'N', 26, 0}},
        {" " + left(c.word, 12) + right(c.num, 26)});
  }
}

// The file ends right after the terminator: two fields give 32 + 64 + 1 = 97 bytes with a record
// count of 0. The literal 3e0 makes the division a floating one, which has no value to take a
// width from and gets N(1,0).
TEST(ExportRun, ResultWithoutRecordsGivesHeaderAndDescriptorsOnly) {
  scoped_database db;
  make_people();
  struct {
    std::string query;
    std::vector<field> fields;
  } const cases[] = {
      {"SELECT name, qty FROM people WHERE qty > 1000",
       {{"NAME", 'C', 10, 0}, {"QTY", 'N', 11, 0}}},
      // A floating column without rows gets the narrowest field.
      {"SELECT born, qty / 3e0 AS q FROM people WHERE qty > 1000",
       {{"BORN", 'D', 8, 0}, {"Q", 'N', 1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    scoped_file out("empty.dbf");
    // An empty result still counts as success, so the earlier contents must be replaced.
    ASSERT_TRUE(write_bytes(out.path, "old contents"));
    exported e = run_xbexport({"-d", db.name, "-q", c.query, out.path});
    expect_table_file(e, out.path, c.fields, {});
  }
}

// A single -v and --report give the last line alone. The progress lines come from the second v on,
// written as -vv or as two options, and a third adds nothing. All of it goes to stdout; stderr
// stays empty.
TEST(ExportRun, ProgressLinesNeedTwoVerbosityOptions) {
  scoped_database db;
  make_people();
  scoped_file out("verbose.dbf");
  const std::string progress = "Opening " + out.path +
                               " for writing (previous contents will be lost)\n"
                               "Making connection with mySQL-server\n"
                               "Selecting database\n"
                               "Sending query\n"
                               "Adding field: NAME, INT_CHAR, 10\n"
                               "  written as C(10)\n"
                               "Writing out header and field-descriptions\n"
                               "Writing out header\n"
                               "Closing up\n";
  const std::string report = "Rows: 3  Fields: 1  Cut: 0\n";
  struct {
    std::vector<std::string> options;
    std::string out;
  } const cases[] = {
      {{}, ""},
      {{"-v"}, report},
      {{"--report"}, report},
      {{"-vv"}, progress + report},
      {{"-v", "-v"}, progress + report},
      {{"-vvv"}, progress + report},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args = {"-d", db.name, "-q",
                                     "SELECT name FROM people", out.path};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    exported e = run_xbexport(args);
    EXPECT_EQ(0, e.run.status);
    EXPECT_EQ(c.out, e.run.out);
    EXPECT_EQ("", e.run.err);
  }
}

// The cases fail at different stages: wrong arguments, no connection, a database, table or
// statement the server refuses, a result that cannot become a table, and a path that is not a
// regular file. Argument errors go to stdout with USAGE, the others to stderr, and all end with
// status 1.
TEST(ExportRun, FailuresLeaveAnExistingFileAsItWas) {
  scoped_database db;
  make_people();
  scoped_file out("failed.dbf");
  // Nothing exists at this path, so a client library pointed to it cannot connect.
  const std::string missing_socket = test_temp_dir() + "no-server.sock";
  std::string wide_query = "SELECT 1 AS c0";
  // c0 and the columns c1 to c255 make 256, one more than fits.
  // TwoHundredFiftyFiveFieldsFitOneTable checks the other side of this limit.
  for (int i = 1; i < 256; i++) wide_query += ", 1 AS c" + std::to_string(i);
  struct {
    std::string name;
    std::vector<std::string> args;
    std::string socket;
    std::string err;  // exactly, or up to "..." when it ends so
    std::string out;  // standard output
  } const cases[] = {
      {"no path", {"-d", db.name, "-t", "people"}, "", "", USAGE},
      {"two paths",
       {"-d", db.name, "-t", "people", out.path, "x"},
       "",
       "",
       USAGE},
      {"no database",
       {"-t", "people", out.path},
       "",
       "",
       USAGE + "Dbase and table *must* be specified!\n"},
      {"no table or query",
       {"-d", db.name, out.path},
       "",
       "",
       USAGE + "Dbase and table *must* be specified!\n"},
      {"unknown option",
       {"-d", db.name, "-t", "people", "-x", out.path},
       "",
       "",
       USAGE + "Unknown argument: -x\n"},
      {"no server",
       {"-d", db.name, "-t", "people", out.path},
       missing_socket,
       "Couldn't get a connection with the designated host!\n"
       "Detailed report: ...",
       ""},
      {"no such database",
       {"-d", "no_such_db", "-t", "people", out.path},
       "",
       "Couldn't select database no_such_db.\n"
       "Detailed report: Unknown database 'no_such_db'\n",
       ""},
      {"no such table",
       {"-d", db.name, "-t", "nosuch", out.path},
       "",
       "Error sending query.\nDetailed report: Table '" + db.name +
           ".nosuch' doesn't exist\n",
       ""},
      {"refused query",
       {"-d", db.name, "-q", "SELEC 1", out.path},
       "",
       "Error sending query.\nDetailed report: You have an error in your SQL"
       " syntax...",
       ""},
      {"no result set",
       {"-d", db.name, "-q", "UPDATE people SET qty = qty + 1", out.path},
       "",
       "Query returned no result set.\n",
       ""},
      {"result that cannot be stored",
       {"-d", db.name, "-q",
        "SELECT qty, (SELECT 1 UNION SELECT 2) FROM people", out.path},
       "",
       "Error storing query result.\n"
       "Detailed report: Subquery returns more than 1 row\n",
       ""},
      {"256 fields",
       {"-d", db.name, "-q", wide_query, out.path},
       "",
       "Too many fields for an xbase-file (more than 255)!\n",
       ""},
      {"no column that can become a field",
       {"-d", db.name, "-q", "SELECT POINT(1, 2) AS p", out.path},
       "",
       "Warning: column p has no xbase field type and is left out\n"
       "The result has no column that can become a field of an xbase-file.\n",
       ""},
      {"not a regular file",
       {"-d", db.name, "-t", "people", test_temp_dir()},
       "",
       "Couldn't open xbase-file for writing: " + test_temp_dir() +
           "\nIt is not a regular file.\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that damage done in one case is not reported again by the
    // next.
    ASSERT_TRUE(write_bytes(out.path, "old contents"));
    exported e = run_xbexport(c.args, c.socket);
    EXPECT_EQ(1, e.run.status);
    EXPECT_EQ(c.out, e.run.out);
    // The "..." counts as a mark just when it ends the text. npos is tested first because npos + 3
    // wraps to 2 and could match the size of a two-character text.
    const std::size_t dots = c.err.rfind("...");
    if (dots != std::string::npos && dots + 3 == c.err.size()) {
      const std::string prefix = c.err.substr(0, dots);
      EXPECT_EQ(prefix, e.run.err.substr(0, prefix.size()));
      // The library's text is one line.
      EXPECT_EQ(e.run.err.size() - 1, e.run.err.find('\n', prefix.size()))
          << e.run.err;
    } else {
      EXPECT_EQ(c.err, e.run.err);
    }
    // Nothing is written over the old file, and nothing is left beside it.
    EXPECT_EQ("old contents", read_bytes(out.path));
    // This compares the whole temporary folder, so nothing else may lie in it while the test runs.
    // An unfinished output file left behind would show here as a second name.
    EXPECT_EQ(std::vector<std::string>{"failed.dbf"},
              files_in(test_temp_dir()));
  }
}

// At this verbosity the statement follows the library's message on stderr, on a line of its own,
// so the user sees what was sent. Position 0 in the first check means that the text starts with
// the message.
TEST(ExportRun, RefusedQueryIsShownAtVerbosityTwo) {
  scoped_database db;
  scoped_file out("refused.dbf");
  exported e = run_xbexport({"-vv", "-d", db.name, "-q", "SELEC 1", out.path});
  EXPECT_EQ(1, e.run.status);
  EXPECT_EQ(0u, e.run.err.find("Error sending query.\nDetailed report: "));
  const std::string tail = "\nSELEC 1\n";
  // Keeps the subtraction in the next line from wrapping when stderr is shorter than the expected
  // tail.
  ASSERT_GT(e.run.err.size(), tail.size());
  EXPECT_EQ(tail, e.run.err.substr(e.run.err.size() - tail.size()));
  // Progress up to the statement; nothing after it.
  EXPECT_EQ("Opening " + out.path +
                " for writing (previous contents will be lost)\n"
                "Making connection with mySQL-server\n"
                "Selecting database\n"
                "Sending query\n",
            e.run.out);
}

// Both the folder and the socket are missing, so the message tells which was tried first. If the
// exporter connected before it created its output, the connection error would appear instead.
TEST(ExportRun, OutputThatCannotBeCreatedIsReportedBeforeTheServer) {
  scoped_dir dir("out");
  const std::string path = dir.path + "/no-such-folder/out.dbf";
  // The server is never asked: a missing socket makes no difference.
  exported e = run_xbexport({"-d", "test", "-t", "people", path},
                            dir.path + "/no-server.sock");
  EXPECT_EQ(1, e.run.status);
  EXPECT_EQ("", e.run.out);
  EXPECT_EQ("Couldn't open xbase-file for writing: " + path + "\n", e.run.err);
}

// The largest table there is room for: the header part takes 32 + 255 * 32 + 1 = 8193 bytes and a
// record 1 + 255 * 11 = 2806. Column i holds the value i, so two fields that changed places would
// show.
TEST(ExportRun, TwoHundredFiftyFiveFieldsFitOneTable) {
  scoped_database db;
  scoped_file out("wide.dbf");
  std::string query = "SELECT 0 AS c0";
  std::vector<field> fields;
  std::string record = " ";
  for (int i = 0; i < 255; i++) {
    // Column c0 is already in the query, so the loop adds text from 1 on, while the field and the
    // value are added for 0 too.
    if (i > 0) query += ", " + std::to_string(i) + " AS c" + std::to_string(i);
    fields.push_back({"C" + std::to_string(i), 'N', 11, 0});
    record += right(std::to_string(i), 11);
  }
  expect_table_file(run_xbexport({"-d", db.name, "-q", query, out.path}),
                    out.path, fields, {record});
}

// Three limits on the file size make three different writes fail. 20 bytes do not even hold the
// 32-byte header. 4096 bytes stop the 2000 records on their way out. With 20 records, 65 + 20 *
// 256 = 5185 bytes are also too many, but they are not written before the end.
TEST(ExportRun, FailedWritesEndTheRunWithAnError) {
  scoped_database db;
  // 2000 records of 256 bytes: more than the records that are gathered in
  // memory before one write, so some reach the file before the last header.
  ASSERT_TRUE(
      sql_exec("CREATE TABLE texts (line VARCHAR(255));"
               "INSERT INTO texts SELECT REPEAT('x', 255) FROM seq_1_to_2000"));
  const std::string header_written =
      "Writing out header and field-descriptions\n";
  struct {
    std::string name;
    // prlimit sets this for the command it starts. The shell in between ignores SIGXFSZ, and an
    // ignored signal stays ignored across exec. Without that the signal would kill xbexport before
    // it could report the failed write.
    std::string size_limit;  // bytes the file may grow to
    std::string query;
    // The last progress lines tell which step was under way when the write failed, which the error
    // message itself does not say.
    std::string last_progress;
  } const cases[] = {
      {"header", "--fsize=20", "SELECT line FROM texts", header_written},
      {"records", "--fsize=4096", "SELECT line FROM texts", header_written},
      // Few records wait in memory until the final header write.
      {"final header", "--fsize=4096", "SELECT line FROM texts LIMIT 20",
       header_written + "Writing out header\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scoped_file out("full.dbf");
    // Beyond the limit a write fails with EFBIG once SIGXFSZ is ignored.
    run_result r =
        run_program({"/usr/bin/prlimit", c.size_limit, "/bin/sh", "-c",
                     "trap '' XFSZ; exec \"$0\" \"$@\"", XBEXPORT_PATH, "-vv",
                     "-d", db.name, "-q", c.query, out.path});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Error writing xbase-file " + out.path + "\n", r.err);
    const std::string& out_text = r.out;
    // Guards the subtraction below against wrapping when the output is shorter than expected.
    ASSERT_GE(out_text.size(), c.last_progress.size());
    EXPECT_EQ(c.last_progress,
              out_text.substr(out_text.size() - c.last_progress.size()));
  }
}

// The two runs differ in the address alone. The first shows that port, database and query are
// right, so the failure of the second can be put down to the host that -h names.
TEST(ExportRun, HostOptionChoosesTheServer) {
  scoped_database db;
  make_people();
  const int port = test_server_port();
  ASSERT_GT(port, 0);
  const std::string port_option = "--port=" + std::to_string(port);
  scoped_file out("host.dbf");

  // The server listens on 127.0.0.1 alone; 127.0.0.2 is on the loopback
  // too, but nothing answers there.
  exported reached =
      run_xbexport({"-h", "127.0.0.1", port_option, "-d", db.name, "-q",
                    "SELECT qty FROM people", out.path});
  EXPECT_EQ(0, reached.run.status) << reached.run.err;
  exported refused =
      run_xbexport({"-h", "127.0.0.2", port_option, "-d", db.name, "-q",
                    "SELECT qty FROM people", out.path});
  EXPECT_EQ(1, refused.run.status);
  EXPECT_EQ(0u, refused.run.err.find(
                    "Couldn't get a connection with the designated host!\n"
                    "Detailed report: "))
      << refused.run.err;
}

namespace {

// Starts xbexport with args in a process of its own; returns its pid.
pid_t start_xbexport(const std::vector<std::string>& args) {
  // The strings are copied because execv wants pointers to writable characters. The pointers in
  // argv lead into words, which stays alive in the child until execv replaces it, and the list has
  // to end with a null pointer.
  std::vector<std::string> words = {XBEXPORT_PATH};
  words.insert(words.end(), args.begin(), args.end());
  // Both processes go on from here: the child sees 0 and the parent the child's pid. A failed fork
  // gives -1, which is returned as it is, so the caller has to check for a pid above 0 before it
  // sends a signal.
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Both outputs are thrown away, as the test looks at the files and the way the process ends,
    // not at messages.
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit leaves at once, while exit would run the test program's own
    // exit handlers and write its buffered output a second time from the child.
    _exit(127);
  }
  return pid;
}

// Python reading the table at path with dbfread, GDAL and shapelib's
// dbfdump; prints one line per value that a reader does not read as the
// number of the matching text in expected (None: NULL), "ok" otherwise. A
// text marked with a leading '~' is one that keeps the server's text in its
// field: dbfdump, which prints numbers with the field's decimals, is not
// asked about it.
const char* const NUMBER_READERS_SCRIPT = R"(
import subprocess, sys, dbfread
from osgeo import ogr
path = sys.argv[1]
expected = [None if t == 'None' else float(t.lstrip('~')) for t in sys.argv[2:]]
kept = [t.startswith('~') for t in sys.argv[2:]]
bad = []
for i, record in enumerate(dbfread.DBF(path)):
    v = list(record.values())[0]
    if v != expected[i]:
        bad.append('dbfread row %d: %r' % (i + 1, v))
source = ogr.Open(path)
for i, feature in enumerate(source.GetLayer(0)):
    v = feature.GetField(0) if feature.IsFieldSetAndNotNull(0) else None
    if v != expected[i]:
        bad.append('gdal row %d: %r' % (i + 1, v))
dump = subprocess.run(['dbfdump', '-m', path], capture_output=True, text=True).stdout
values = [line.split(':', 1)[1].strip() for line in dump.splitlines() if line.startswith('V:')]
for i, text in enumerate(values):
    v = None if text in ('', '(NULL)') else float(text)
    if not kept[i] and v != expected[i]:
        bad.append('dbfdump row %d: %r' % (i + 1, text))
if len(values) != len(expected):
    bad.append('dbfdump rows: %d' % len(values))
print('\n'.join(bad) if bad else 'ok')
)";

}  // namespace

// The order of the cases matters: the refused query runs first and must leave the link in place,
// and the good query then finds that link and replaces it with a regular file. In both cases the
// file the link points to keeps its content.
TEST(ExportRun, ASymbolicLinkAtThePathIsReplacedNeverFollowed) {
  scoped_database db;
  make_people();
  scoped_dir dir("links");
  const std::string target = dir.path + "/target";
  const std::string link_path = dir.path + "/out.dbf";
  ASSERT_TRUE(write_bytes(target, "not to be touched"));
  ASSERT_EQ(0, symlink(target.c_str(), link_path.c_str()));
  struct {
    std::string query;
    int status;
    bool replaced;
  } const cases[] = {
      {"SELECC 1", 1, false},
      {"SELECT name FROM people", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    exported e = run_xbexport({"-d", db.name, "-q", c.query, link_path});
    EXPECT_EQ(c.status, e.run.status) << e.run.err;
    struct stat st {};
    // lstat describes the link itself. stat would follow it and report a regular file in both
    // cases.
    ASSERT_EQ(0, lstat(link_path.c_str(), &st));
    EXPECT_EQ(c.replaced, S_ISREG(st.st_mode));
    EXPECT_EQ(!c.replaced, S_ISLNK(st.st_mode));
    EXPECT_EQ("not to be touched", read_bytes(target));
    const std::vector<std::string> left = {"out.dbf", "target"};
    EXPECT_EQ(left, files_in(dir.path));
  }
  // Read after the loop, when the path holds the table of the last case: one field and three
  // records, the third with an empty name.
  EXPECT_EQ("NAME C 10 0\n['Ann']\n['Bob']\n['']\n", dbfread_dump(link_path));
}

// For each signal an export is started that lasts long enough to be interrupted: 500 rows at 20 ms
// each are about 10 seconds. The signal is sent once the unfinished file exists, and afterwards
// the folder must look as it did before.
TEST(ExportRun, ASignalEndsTheRunAndLeavesTheOldFile) {
  scoped_database db;
  scoped_dir dir("signals");
  const std::string path = dir.path + "/old.dbf";
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ASSERT_TRUE(write_bytes(path, "old contents"));
    // About ten seconds of rows, one every 20 ms.
    pid_t pid = start_xbexport(
        {"-d", db.name, "-q", "SELECT seq, SLEEP(0.02) AS s FROM seq_1_to_500",
         path});
    ASSERT_GT(pid, 0);
    // The unfinished file appears beside the old one.
    for (int i = 0; i < 500 && files_in(dir.path).size() < 2; i++) {
      // Up to 500 looks, 10 ms apart, so the wait ends after some 5 seconds even if no second file
      // appears. The check after the loop then reports it.
      usleep(10000);
    }
    EXPECT_EQ(2u, files_in(dir.path).size());
    // Lets the run get further into its rows. They take about ten seconds, so the signal still
    // arrives well before the end.
    usleep(300000);
    kill(pid, signal_number);
    int wait_status = 0;
    ASSERT_EQ(pid, waitpid(pid, &wait_status, 0));
    // The process must have been ended by the signal and not by an exit code of its own. The
    // caller can then tell an interrupted run from a failed one, and WTERMSIG names the signal.
    ASSERT_TRUE(WIFSIGNALED(wait_status));
    EXPECT_EQ(signal_number, WTERMSIG(wait_status));
    EXPECT_EQ(std::vector<std::string>{"old.dbf"}, files_in(dir.path));
    EXPECT_EQ("old contents", read_bytes(path));
  }
}

// Names are cut to 10 characters and compared in upper case. customer_name2 and customer_name1
// both give CUSTOMER_N, so the second is shortened to make room for _1. The real column customer_1
// then meets that made-up name and has to move on to CUSTOMER_2.
TEST(ExportRun, CollidingNamesBecomeUniqueForEveryReader) {
  scoped_database db;
  scoped_file out("names.dbf");
  exported e = run_xbexport(
      {"-v", "-d", db.name, "-q",
       "SELECT 1 AS customer_name1, 2 AS customer_name2, 3 AS id, 4 AS Id,"
       " 5 AS customer_1",
       out.path});
  // Renamed fields are no failure: the run ends with 0, and one -v is enough to have the new names
  // listed on stdout.
  EXPECT_EQ(0, e.run.status) << e.run.err;
  EXPECT_EQ(
      "Field name CUSTOMER_N is taken: column customer_name2 becomes field "
      "CUSTOMER_1\n"
      "Field name ID is taken: column Id becomes field ID_1\n"
      "Field name CUSTOMER_1 is taken: column customer_1 becomes field "
      "CUSTOMER_2\n"
      "Rows: 1  Fields: 5  Cut: 0\n",
      e.run.out);
  EXPECT_EQ(
      "CUSTOMER_N N 11 0\nCUSTOMER_1 N 11 0\nID N 11 0\nID_1 N 11 0\n"
      "CUSTOMER_2 N 11 0\n[1, 2, 3, 4, 5]\n",
      dbfread_dump(out.path));
  // A second reader, as the names have to be distinct for GDAL as well.
  run_result ogr = run_program({"/usr/bin/ogrinfo", "-q", "-al", out.path});
  EXPECT_EQ(0, ogr.status) << ogr.err;
  for (const char* line :
       {"CUSTOMER_N (Integer64) = 1", "CUSTOMER_1 (Integer64) = 2",
        "ID (Integer64) = 3", "ID_1 (Integer64) = 4",
        "CUSTOMER_2 (Integer64) = 5"}) {
    // Looks for name and value together, so two names given to the wrong columns would fail even
    // though all five are present.
    EXPECT_NE(std::string::npos, ogr.out.find(line)) << line << "\n" << ogr.out;
  }
}

// One list of texts serves twice: it fills the table and is then handed to the Python script,
// which compares what three readers find with the same numbers. The last three values need more
// than the field can show, hence the warning about 3 values, the first in row 9.
TEST(ExportRun, FloatingValuesReadBackAsTheServerSentThem) {
  scoped_database db;
  // The server's texts of the values, in order; None for NULL, ~ before
  // a value that needs more than 15 decimals.
  const std::vector<std::string> texts = {
      "0.1",      "-3.14159",   "1e25",
      "-0",       "123456.789", "1e-15",
      "None",     "2.5",        "~0.30000000000000004",
      "~-1e-300", "~1e308"};
  std::string values;
  for (const std::string& t : texts) {
    // t[0] == '~' is used as a number: substr(1) drops the mark, substr(0) keeps the whole text.
    // The rows go in one after another and n counts them, so ORDER BY n returns them in the order
    // of texts.
    values += std::string(values.empty() ? "" : ",") + "(" +
              (t == "None" ? "NULL" : "'" + t.substr(t[0] == '~') + "'") + ")";
  }
  ASSERT_TRUE(
      sql_exec("CREATE TABLE f (n INT AUTO_INCREMENT PRIMARY KEY, v DOUBLE);"
               "INSERT INTO f (v) VALUES " +
               values));
  scoped_file out("floats.dbf");
  exported e = run_xbexport(
      {"-d", db.name, "-q", "SELECT v FROM f ORDER BY n", out.path});
  EXPECT_EQ(0, e.run.status);
  // Two values need more than 15 decimals, one more than 255 characters:
  // they keep the server's text, which every reader here still reads
  // exactly; the warning says so.
  EXPECT_EQ(
      "Warning: field V: 3 values need more than 15 decimals or 255 "
      "characters and keep the server's text, the first in row 9\n",
      e.run.err);
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                   NUMBER_READERS_SCRIPT, out.path};
  // Passed with the '~' still in place, because the script needs it to leave those rows out of the
  // dbfdump comparison.
  argv.insert(argv.end(), texts.begin(), texts.end());
  run_result r = run_program(argv);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("ok\n", r.out);
  // Width: the 26 digits of 1e25, the point and the 15 decimals of 1e-15.
  EXPECT_EQ(0u, dbfread_dump(out.path).find("V N 42 15\n"));
}

// Lengths on both sides of the limit: 255 fits a character field, 256 and 70000 do not. The long
// text ends in a single 'd', so reading that letter back shows that its end arrived. The same
// export is made without and then with --memo.
TEST(ExportRun, MemoWritesLongTextWholeIntoADbtFile) {
  scoped_database db;
  ASSERT_TRUE(
      sql_exec("CREATE TABLE notes (n INT, body MEDIUMTEXT);"
               "INSERT INTO notes VALUES (1, REPEAT('a', 255)),"
               " (2, REPEAT('b', 256)), (3, CONCAT(REPEAT('c', 69999), 'd')),"
               " (4, NULL), (5, ''), (6, 'short')"));
  scoped_dir dir("memo");
  const std::string path = dir.path + "/notes.dbf";
  for (bool memo : {false, true}) {
    SCOPED_TRACE(memo);
    std::vector<std::string> args = {"-d", db.name, "-q",
                                     "SELECT body FROM notes ORDER BY n", path};
    if (memo) args.insert(args.begin(), "--memo");
    exported e = run_xbexport(args);
    EXPECT_EQ(0, e.run.status) << e.run.err;
    const std::string bytes = read_bytes(path);
    ASSERT_GT(bytes.size(), 0u);
    // The first byte tells a reader whether to look for a memo file: 0x83 with one, 0x03 without.
    EXPECT_EQ(memo ? '\x83' : '\x03', bytes[0]);
    if (!memo) {
      EXPECT_EQ(
          "Warning: field BODY: 2 values cut (to the field's 255 bytes, or "
          "at a NUL byte), the first in row 2\n",
          e.run.err);
      continue;
    }
    // With --memo nothing is shortened, so the warning has to be gone as well.
    EXPECT_EQ("", e.run.err);
    // The second run replaces the table of the first and adds the .dbt. A third name would be an
    // unfinished file left behind.
    EXPECT_EQ(std::vector<std::string>({"notes.dbf", "notes.dbt"}),
              files_in(dir.path));
    // dbfread reads every text whole from the .dbt beside the table.
    run_result r = run_program(
        {"/usr/bin/python3", "-c",
         "import sys, dbfread\n"
         "for r in dbfread.DBF(sys.argv[1]):\n"
         "    v = r['BODY']\n"
         "    print(None if v is None else (len(v), v[:1], v[-1:]))\n",
         path});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(
        "(255, 'a', 'a')\n(256, 'b', 'b')\n(70000, 'c', 'd')\nNone\nNone\n"
        "(5, 's', 't')\n",
        r.out);
  }
}

// Floating columns hold their records back until every row is seen: the
// other fields, memo texts included, must come out in place around them
// from the one pass over the rows, and nothing but the table and its memo
// file may stay beside the output.
TEST(ExportRun, FloatingColumnsAmongEveryOtherKindOfField) {
  scoped_database db;
  // The column types alternate, so a mistake in a field's offset shows in its neighbours. shape
  // comes second and has no field, which moves the later fields one place away from their columns.
  // Row 2 holds the 1e-300 that is kept as text.
  ASSERT_TRUE(sql_exec(
      "CREATE TABLE mix (n INT, shape GEOMETRY, v DOUBLE, city VARCHAR(8),"
      " body TEXT, f FLOAT);"
      "INSERT INTO mix VALUES (1, POINT(1, 2), 0.5, 'z\xC3\xBCrich',"
      " REPEAT('x', 300), NULL), (2, NULL, 1e-300, NULL, 'short', 2.5),"
      " (3, NULL, NULL, 'oslo', NULL, -1)"));
  scoped_dir dir("mix");
  const std::string path = dir.path + "/mix.dbf";
  // -u and --memo together: the memo text has to be changed to upper case too, not just the texts
  // inside the records.
  exported e = run_xbexport({"--memo", "-u", "-d", db.name, "-q",
                             "SELECT * FROM mix ORDER BY n", path});
  // A left-out column and a kept server text give warnings but no error status, since --strict is
  // not set.
  EXPECT_EQ(0, e.run.status);
  EXPECT_EQ(
      "Warning: column shape has no xbase field type and is left out\n"
      "Warning: field V: 1 values need more than 15 decimals or 255 "
      "characters and keep the server's text, the first in row 2\n",
      e.run.err);
  EXPECT_EQ(std::vector<std::string>({"mix.dbf", "mix.dbt"}),
            files_in(dir.path));
  // -u reaches the floating value kept as the server's text too, and
  // changes ASCII letters only.
  EXPECT_EQ(
      "N N 11 0\nV N 6 1\nCITY C 8 0\nBODY M 10 0\nF N 4 1\n"
      "[1, 0.5, 'Z\\xfcRICH', '" +
          std::string(300, 'X') +
          "', None]\n"
          "[2, 1e-300, '', 'SHORT', 2.5]\n"
          "[3, None, 'OSLO', None, -1.0]\n",
      dbfread_dump(path));
}

// The widths that the first 10,000 rows of a floating column need are tried
// for the rest, whose records are written as they come; a later row that
// needs more makes a table of the final widths, into which the records
// written so far are moved (memo pointers with them).
TEST(ExportRun, LaterFloatingValuesMayWidenTheFields) {
  // seq / 4 stays at 3000.00 or below, so V starts as N(7,2) and would stay so. The rows changed
  // by the cases (10500, 11000 and 11500) lie after the first 10,000. Memo texts stand in rows 2
  // and 11999, one among the first rows and one near the end.
  scoped_database db;
  ASSERT_TRUE(
      sql_exec("CREATE TABLE f (n INT PRIMARY KEY, v DOUBLE, body TEXT);"
               "INSERT INTO f SELECT seq, seq / 4, NULL FROM seq_1_to_12000;"
               "UPDATE f SET v = NULL WHERE n IN (3, 11001);"
               "UPDATE f SET body = REPEAT('x', 300) WHERE n IN (2, 11999)"));
  // Reads the table back: its V field, then "ok" when every row holds n,
  // n / 4 (None for rows 3 and 11001, or the value given for a row) and
  // the memo texts of rows 2 and 11999.
  static const char* const CHECK = R"(
import sys, dbfread
table = dbfread.DBF(sys.argv[1])
special = {int(k): float(v) for k, v in (a.split('=') for a in sys.argv[2:])}
field = [f for f in table.fields if f.name == 'V'][0]
print('V', field.length, field.decimal_count)
bad = []
for i, r in enumerate(table):
    n = i + 1
    v = None if n in (3, 11001) else special.get(n, n / 4)
    body = 'x' * 300 if n in (2, 11999) else None
    if (r['N'], r['V'], r['BODY']) != (n, v, body):
        bad.append('row %d: %r' % (n, (r['N'], r['V'], r['BODY'])))
print('rows', i + 1)
print('\n'.join(bad[:5]) if bad else 'ok')
)";
  // The final widths follow from the changed value. 123456789.50 takes 12 characters. 0.125 asks
  // for a third decimal, so 3000.000 takes 8. 1e-300 fits into 7 characters as text, so the field
  // keeps its size, although the records still move to a new table.
  struct {
    const char* what;
    const char* update;  // of one later row; empty: none
    std::string special, fields, warning;
    const char* widened;  // the fields after a later row; "": none
  } const cases[] = {
      {"every row fits the first ones' widths", "", "", "V 7 2", "", ""},
      {"a wider value", "UPDATE f SET v = 123456789.5 WHERE n = 11000",
       "11000=123456789.5", "V 12 2", "", "  V written as N(12,2)\n"},
      {"more decimals", "UPDATE f SET v = 0.125 WHERE n = 10500", "10500=0.125",
       "V 8 3", "", "  V written as N(8,3)\n"},
      {"a value that keeps the server's text",
       "UPDATE f SET v = 1e-300 WHERE n = 11500", "11500=1e-300", "V 7 2",
       "Warning: field V: 1 values need more than 15 decimals or 255 "
       "characters and keep the server's text, the first in row 11500\n",
       "  V written as N(7,2)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Tests the first character: an empty text means that the case leaves the rows as they are.
    if (*c.update) {
      ASSERT_TRUE(sql_exec(c.update));
    }
    scoped_dir dir("widen");
    const std::string path = dir.path + "/f.dbf";
    exported e = run_xbexport({"-vv", "--memo", "-d", db.name, "-q",
                               "SELECT n, v, body FROM f ORDER BY n", path});
    EXPECT_EQ(0, e.run.status);
    // Compared exactly: widening by itself is not worth a warning, just the value that keeps the
    // server's text is.
    EXPECT_EQ(c.warning, e.run.err);
    // -vv names the field written first, and the one that replaced it
    // when a later row did not fit.
    EXPECT_NE(std::string::npos,
              e.run.out.find("Adding field: V, INT_REAL, 22\n"
                             "  written as N(7,2)\n"))
        << e.run.out;
    const std::string later =
        "A later row does not fit the first rows' widths: the records so far "
        "move into a new table with these fields\n" +
        std::string(c.widened);
    // Checks both directions: the message with its new field must appear when a case widens the
    // table and be absent when it does not.
    EXPECT_EQ(*c.widened != '\0', e.run.out.find(later) != std::string::npos)
        << e.run.out;
    // The opening words are looked for separately. For a case without widening this catches the
    // message whatever fields it would name.
    EXPECT_EQ(*c.widened != '\0',
              e.run.out.find("A later row") != std::string::npos);
    EXPECT_EQ(std::vector<std::string>({"f.dbf", "f.dbt"}), files_in(dir.path));
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", CHECK, path};
    // An empty argument must not be passed on: the script splits each one at '=' into two parts
    // and would stop with an error.
    if (!c.special.empty()) argv.push_back(c.special);
    run_result r = run_program(argv);
    EXPECT_EQ(0, r.status) << r.err;
    // "ok" covers all 12000 rows, so a record lost, doubled or damaged during the move to the new
    // table shows here.
    EXPECT_EQ(c.fields + "\nrows 12000\nok\n", r.out);
    // Back to the plain values for the next case.
    ASSERT_TRUE(sql_exec("UPDATE f SET v = n / 4 WHERE n NOT IN (3, 11001)"));
  }
}

// Both runs must give the same warnings and the same table; the status alone differs. The zero
// dates of rows 1 and 4 become blanks without being counted, while 2024-00-00 in row 3 has a year
// but no day, so it is reported.
TEST(ExportRun, StrictEndsWithStatusOneAfterWritingTheWholeFile) {
  scoped_database db;
  ASSERT_TRUE(
      sql_exec("CREATE TABLE t (d DATE, w VARCHAR(300));"
               // 2024-02-30 is stored as the zero date, 2024-00-00 as it is.
               "SET SESSION sql_mode = '';"
               "INSERT INTO t VALUES ('2024-02-30', 'x'), (NULL, 'y'),"
               " ('2024-00-00', REPEAT('z', 300)), ('0000-00-00', '')"));
  scoped_file out("strict.dbf");
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    // Old content is put back before each run, so the strict run cannot pass on the table its
    // predecessor wrote: status 1 still has to mean a complete new file.
    ASSERT_TRUE(write_bytes(out.path, "old"));
    std::vector<std::string> args = {"-d", db.name, "-t", "t", out.path};
    if (strict) args.insert(args.begin(), "--strict");
    exported e = run_xbexport(args);
    EXPECT_EQ(strict ? 1 : 0, e.run.status);
    EXPECT_EQ(
        "Warning: field D: 1 values are no calendar date and are left blank, "
        "the first in row 3\n"
        "Warning: field W: 1 values cut (to the field's 255 bytes, or at a NUL "
        "byte), the first in row 3\n",
        e.run.err);
    EXPECT_EQ("D D 8 0\nW C 255 0\n[None, 'x']\n[None, 'y']\n[None, '" +
                  std::string(255, 'z') + "']\n[None, '']\n",
              dbfread_dump(out.path));
  }
}

// Shown by default on a terminal and not on a pipe; either option overrides that. The two forms
// differ: a terminal gets one line that is redrawn and finally erased, a pipe gets ordinary lines.
TEST(ExportRun, ProgressShowsOnATerminalAndNotOnAPipe) {
  scoped_database db;
  scoped_file out("progress.dbf");
  // Enough rows for several looks at the clock.
  const std::vector<std::string> args = {
      "-d", db.name, "-q", "SELECT seq FROM seq_1_to_20000", out.path};
  struct {
    std::string option;  // "" for none
    bool terminal;
    bool shown;
  } const cases[] = {
      {"", true, true},
      {"", false, false},
      {"--progress", false, true},
      {"--no-progress", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option + (c.terminal ? " on a terminal" : " on a pipe"));
    std::vector<std::string> argv = {XBEXPORT_PATH};
    if (!c.option.empty()) argv.push_back(c.option);
    argv.insert(argv.end(), args.begin(), args.end());
    std::string screen;
    if (c.terminal) {
      terminal_run t = run_on_terminal([&] { return exec_program(argv); },
                                       "never printed", "");
      EXPECT_EQ(0, t.status);
      // On a terminal the progress is looked for in the text of the screen, in the other cases in
      // stderr alone.
      screen = t.screen;
    } else {
      run_result r = run_program(argv);
      EXPECT_EQ(0, r.status);
      screen = r.err;
    }
    const std::size_t line = screen.find(" records");
    EXPECT_EQ(c.shown, line != std::string::npos) << screen;
    if (c.shown && c.terminal) {
      // The line is erased at the end: nothing follows the erasure.
      const std::string erase = "\r\033[K";
      ASSERT_GE(screen.size(), erase.size());
      // "\r" goes back to the start of the line and the sequence after it clears to the line's
      // end. As the last thing printed, it leaves no half-finished count on the screen.
      EXPECT_EQ(erase, screen.substr(screen.size() - erase.size()));
    } else if (c.shown) {
      // Elsewhere plain lines, without returns or escape sequences.
      EXPECT_EQ(std::string::npos, screen.find_first_of("\r\033")) << screen;
      // Reached when " records" was found, so screen is not empty and back() is valid.
      EXPECT_EQ('\n', screen.back());
    }
  }
}

// In the first three cases a file the run would also write or read has the same path as the table:
// its memo file, its code page file, or the option file. Such a run is refused with status 1, and
// the file at that path keeps its content.
TEST(ExportRun, FilesOfOneRunThatWouldBeOneFileAreRefused) {
  scoped_database db;
  ASSERT_TRUE(
      sql_exec("CREATE TABLE notes (body MEDIUMTEXT);"
               "INSERT INTO notes VALUES (REPEAT('a', 300))"));
  scoped_dir dir("clash");
  // Ends with the slash, so names can be appended directly. The expected messages contain the full
  // paths, which is why one folder is made before the cases are listed and then shared by them.
  const std::string d = dir.path + "/";
  struct {
    std::vector<std::string> options;
    std::string name;  // the output path in the folder
    std::string err;
    std::vector<std::string> left;  // the folder afterwards
  } const cases[] = {
      {{"--memo"},
       "same.dbt",
       "The memo file " + d + "same.dbt would be the table " + d +
           "same.dbt: choose another output path\n",
       {"same.dbt"}},
      {{"--encoding=cp1252"},
       "x.cpg",
       "The code page file " + d + "x.cpg would be the table " + d +
           "x.cpg: choose another output path\n",
       {"x.cpg"}},
      {{"--defaults-file=" + d + "my.cnf"},
       "my.cnf",
       "The table " + d + "my.cnf would be the option file " + d +
           "my.cnf: choose another output path\n",
       {"my.cnf"}},
      // The near miss: the table and its memo file are two files.
      {{"--memo", "--encoding=cp1252"},
       "ok.dbf",
       "",
       {"ok.cpg", "ok.dbf", "ok.dbt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // my.cnf is handed over with --defaults-file and so needs the form of an option file. For the
    // other names any text will do, as it just has to be recognised afterwards.
    ASSERT_TRUE(
        write_bytes(d + c.name, c.name == "my.cnf" ? "[client]\n" : "keep"));
    std::vector<std::string> args = c.options;
    args.insert(args.end(),
                {"-d", db.name, "-q", "SELECT body FROM notes", d + c.name});
    exported e = run_xbexport(args);
    EXPECT_EQ(c.err.empty() ? 0 : 1, e.run.status);
    EXPECT_EQ(c.err, e.run.err);
    EXPECT_EQ(c.left, files_in(dir.path));
    if (!c.err.empty()) {
      EXPECT_EQ(c.name == "my.cnf" ? "[client]\n" : "keep",
                read_bytes(d + c.name));
    }
    // Empties the shared folder, since the next case compares the complete list of files in it.
    for (const std::string& name : files_in(dir.path)) {
      unlink((d + name).c_str());
    }
  }
}

// Two exports with --memo write to one path at the same time. Either may win, but the table and
// the memo file must come from the same run, and the other run must still succeed.
TEST(ExportRun, TwoExportsToOnePathLeaveTheFilesOfOneRun) {
  scoped_database db;
  // Texts of one block and of two: a table with the other run's memo file
  // reads other texts.
  ASSERT_TRUE(sql_exec(
      "CREATE TABLE a (body MEDIUMTEXT); CREATE TABLE b (body MEDIUMTEXT);"
      "INSERT INTO a SELECT REPEAT('a', 300) FROM seq_1_to_200;"
      "INSERT INTO b SELECT REPEAT('b', 700) FROM seq_1_to_200"));
  scoped_dir dir("race");
  const std::string path = dir.path + "/out.dbf";
  // How the two runs overlap is up to the scheduler, so one round proves little; ten give them
  // several chances to meet at the critical moment.
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE(round);
    // Declared outside the thread because the lambda writes to ea by reference. The main thread
    // fills eb meanwhile, and the two do not touch each other's object.
    exported ea, eb;
    std::thread other([&] {
      ea = run_xbexport(
          {"--memo", "-d", db.name, "-q", "SELECT body FROM a", path});
    });
    eb = run_xbexport(
        {"--memo", "-d", db.name, "-q", "SELECT body FROM b", path});
    // Has to come before ea is read: until the thread has ended, it may still be writing to it.
    other.join();
    EXPECT_EQ(0, ea.run.status) << ea.run.err;
    EXPECT_EQ(0, eb.run.status) << eb.run.err;
    // The set of all texts must have a single member, 300 times 'a' or 700 times 'b'. A table
    // whose pointers lead into the other run's memo file would give other texts and print False.
    run_result r = run_program(
        {"/usr/bin/python3", "-c",
         "import sys, dbfread\n"
         "print(sorted(set(r['BODY'] for r in dbfread.DBF(sys.argv[1]))) in "
         "(['a' * 300], ['b' * 700]))\n",
         path});
    EXPECT_EQ("True\n", r.out) << r.err;
    // Neither run may leave an unfinished file behind, whichever of them put its files in place
    // last.
    EXPECT_EQ(std::vector<std::string>({"out.dbf", "out.dbt"}),
              files_in(dir.path));
  }
}
