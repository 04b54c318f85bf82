// The built xbexport's code pages against the throwaway server: --encoding
// into DOS, Windows, UTF-8 and CJK code pages read back by dbfread (which
// honours header byte 29) and GDAL (which honours the .cpg); the default
// latin1 as a latin1 connection delivers it; characters a code page cannot
// hold; .cpg files left from earlier exports; names that are no code page.
#include <gtest/gtest.h>
#include <mysql.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// The program's path goes first and args follow in their given order, so a test decides where its
// options stand. CommandLineTextsAreTakenInTheLocalesCharacterSet builds its own argv instead,
// because it needs env in front of the path.
run_result run_xbexport(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {XBEXPORT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// The loop variable is unsigned because a plain char may be signed, and b >> 4 would then index
// before DIGITS for bytes from 0x80 up. Byte 0xC3 gives 12 and 3, so "c3". The digits are lower
// case to match what Python's bytes.hex() prints in READERS_SCRIPT, since the two texts are
// compared directly.
std::string hex(const std::string& bytes) {
  static const char* const DIGITS = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

// Turns pairs of digits back into bytes: "C3BC" becomes 0xC3 0xBC. Upper case is accepted too,
// which the server's HEX() needs. The condition i + 1 < size() leaves out a lone last digit and
// also holds for empty text, where size() - 1 would wrap. std::stoi throws when a pair does not
// start with a hex digit.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

// An SQL expression of the UTF-8 text, whatever the test connection speaks.
std::string utf8_literal(const std::string& text) {
  // The X'...' literal is a plain byte string and CONVERT ... USING gives those bytes the
  // character set. The statement itself stays ASCII, so neither the connection's character set nor
  // a quote inside the text can change the value.
  return "CONVERT(X'" + hex(text) + "' USING utf8mb4)";
}

// The server's text of word in row n of table words, as UTF-8.
std::string server_word(int n) {
  // HEX() on the server keeps the answer ASCII, so the connection cannot convert the word on its
  // way here.
  auto rows =
      sql_rows("SELECT HEX(CONVERT(word USING utf8mb4)) FROM words WHERE n = " +
               std::to_string(n));
  // No row, several rows and a NULL all come back as "". The caller compares the result with a
  // word that is not empty, so each of these fails there.
  return rows.size() == 1 && rows[0][0] ? unhex(*rows[0][0]) : "";
}

// What dbfread (with encoding, or by header byte 29 when it is empty) and
// GDAL (by the .cpg) read in the single field of the table at path: the
// field's width, then each reader's values as UTF-8 in hex.
const char* const READERS_SCRIPT = R"(
import sys, dbfread
from osgeo import ogr
path, encoding = sys.argv[1], sys.argv[2]
table = dbfread.DBF(path, encoding=encoding or None)
print(table.fields[0].length)
print(' '.join(list(r.values())[0].encode('utf-8').hex() for r in table))
source = ogr.Open(path)
print(' '.join(f.GetField(0).encode('utf-8').hex() for f in source.GetLayer(0)))
)";

// The words of the tests, one row per script; VARCHAR(12).
void make_words(const std::vector<std::string>& words) {
  // The ASSERT macros return from the function they stand in, which is why this helper has to
  // return void.
  ASSERT_TRUE(sql_exec(
      "CREATE TABLE words (n INT, word VARCHAR(12)) CHARACTER SET utf8mb4"));
  // n counts from 1, so words[0] is row 1. The tests rely on this twice: they select or order by
  // n, and they expect the exporter's messages to name the same row numbers.
  for (std::size_t i = 0; i < words.size(); i++) {
    ASSERT_TRUE(sql_exec("INSERT INTO words VALUES (" + std::to_string(i + 1) +
                         ", " + utf8_literal(words[i]) + ")"));
  }
}

}  // namespace

// All words go into one table, and each case exports just its own row with WHERE n. A case then
// checks the result from four sides: header byte 29, the content of the .cpg, the field's width,
// and the text as two independent readers decode it.
TEST(ExportEncoding, EachCodePageReadsBackAsTheServersText) {
  scoped_database db;
  struct {
    std::string encoding;
    std::string word;
    unsigned char driver;  // header byte 29
    std::string cpg;
    // The column is VARCHAR(12), so a single-byte page needs 12 * 1 = 12 bytes, cp932 needs 12 * 2
    // = 24 and UTF-8 needs 12 * 4 = 48.
    int width;                     // 12 characters in bytes of the page
    // Just the UTF-8 case fills this in: its byte 29 is 0x00, which names no code page, so dbfread
    // has to be told.
    std::string dbfread_encoding;  // empty: by byte 29
  } const cases[] = {
      {"cp437",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97",
       0x01, "437", 12, ""},
      {"cp850",
       "\xc3\x91"
       "and\xc3\xba \xc3\x86\xc3\x98\xc3\x85",
       0x02, "850", 12, ""},
      {"cp866",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0"
       "\xb8\xd1\x80",
       0x65, "866", 12, ""},
      {"CP1251",
       "\xd0\x97\xd0\xb4\xd1\x80\xd0\xb0\xd0\xb2\xd1\x81\xd1\x82\xd0"
       "\xb2\xd1\x83\xd0\xb9",
       0xC9, "1251", 12, ""},
      {"windows-1252", "Z\xc3\xbcrich \xe2\x82\xac", 0x03, "1252", 12, ""},
      {"utf-8",
       "\xe6\x97\xa5\xe6\x9c\xac \xc3\x9c\xe2\x9c\x93 \xf0\x9f\x98\x80", 0x00,
       "UTF-8", 48, "utf-8"},
      {"cp932",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad"
       "\xe3\x82\xb9\xe3\x83\x88",
       0x7B, "932", 24, ""},
  };
  std::vector<std::string> words;
  for (const auto& c : cases) words.push_back(c.word);
  make_words(words);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    // Raised before its first use, since the rows count from 1. The cases are walked in the order
    // in which their words were inserted, so n is the row of c.word.
    n++;
    const std::string text = server_word(n);
    // Checks the setup first: once the server is known to hold exactly this word, a later
    // difference comes from the export or from a reader.
    ASSERT_EQ(c.word, text);
    scoped_dir dir("encoding");
    const std::string path = dir.path + "/words.dbf";
    run_result r = run_xbexport(
        {"--encoding=" + c.encoding, "-d", db.name, "-q",
         "SELECT word FROM words WHERE n = " + std::to_string(n), path});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    const std::string bytes = read_bytes(path);
    // An ASSERT, so that a file shorter than the 32-byte header ends the test before byte 29 is
    // read from it.
    ASSERT_GT(bytes.size(), 32u);
    // The cast matters for values such as 0xC9, which would compare as negative where char is
    // signed.
    EXPECT_EQ(c.driver, static_cast<unsigned char>(bytes[29]));
    EXPECT_EQ(std::vector<std::string>({"words.cpg", "words.dbf"}),
              files_in(dir.path));
    // The whole content is compared, so a line break after the name would fail as well.
    EXPECT_EQ(c.cpg, read_bytes(dir.path + "/words.cpg"));
    run_result readers = run_program(
        {"/usr/bin/python3", "-c", READERS_SCRIPT, path, c.dbfread_encoding});
    EXPECT_EQ(0, readers.status) << readers.err;
    // One row was exported, so each reader prints a single hex text. The three lines are the
    // width, dbfread's value and GDAL's value, and both values must equal the server's text.
    EXPECT_EQ(
        std::to_string(c.width) + "\n" + hex(text) + "\n" + hex(text) + "\n",
        readers.out);
  }
}

// The first word fits latin1 completely, the second has two characters that do not. The expected
// bytes of the first are fetched through a separate client connection instead of being written
// down, then the export is run without and with --strict.
TEST(ExportEncoding, DefaultLatin1KeepsTheBytesOfALatin1Connection) {
  scoped_database db;
  // latin1 as the server has it holds the euro sign (0x80) and the C1
  // control U+0081 (0x81); it has no Cyrillic.
  make_words({"Z\xc3\xbcrich \xe2\x82\xac\xc2\x81", "\xd0\x96uk \xd0\x96"});
  // What a latin1 connection delivers for the first word.
  MYSQL* conn = mysql_init(nullptr);
  ASSERT_NE(nullptr, conn);
  // Has to come before mysql_real_connect, because the connection's character set is settled while
  // connecting. The null arguments and port 0 of that call leave host, user and port to the client
  // library's defaults.
  ASSERT_EQ(0, mysql_options(conn, MYSQL_SET_CHARSET_NAME, "latin1"));
  ASSERT_NE(nullptr, mysql_real_connect(conn, nullptr, nullptr, nullptr,
                                        db.name.c_str(), 0, nullptr, 0))
      << mysql_error(conn);
  ASSERT_EQ(0, mysql_query(conn, "SELECT word FROM words WHERE n = 1"));
  MYSQL_RES* result = mysql_store_result(conn);
  ASSERT_NE(nullptr, result);
  MYSQL_ROW row = mysql_fetch_row(result);
  ASSERT_NE(nullptr, row);
  // The length comes from mysql_fetch_lengths, which describes the row fetched last. The copy must
  // be made before mysql_free_result, since row points into the result's memory.
  const std::string latin1(row[0], mysql_fetch_lengths(result)[0]);
  mysql_free_result(result);
  mysql_close(conn);
  ASSERT_EQ("Z\xfcrich \x80\x81", latin1);

  struct {
    std::vector<std::string> options;
    // --strict changes nothing but the status: the warning, the bytes and the folder are expected
    // to be the same in both cases.
    int status;
  } const cases[] = {{{}, 0}, {{"--strict"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    scoped_dir dir("latin1");
    const std::string path = dir.path + "/words.dbf";
    // A .cpg left from an earlier export would name another code page.
    ASSERT_TRUE(write_bytes(dir.path + "/words.cpg", "UTF-8"));
    std::vector<std::string> args = {"-d", db.name, "-q",
                                     "SELECT word FROM words ORDER BY n", path};
    // Options go in front, so the output path stays the last argument.
    args.insert(args.begin(), c.options.begin(), c.options.end());
    run_result r = run_xbexport(args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(
        "Warning: 2 characters that latin1 cannot hold were written as '?', "
        "the first in row 2, column word; --encoding=NAME writes them in "
        "another code page\n",
        r.err);
    const std::string bytes = read_bytes(path);
    // 32 bytes of header, 32 for the one descriptor, 1 terminator, and two records of 13 bytes
    // (deletion flag and 12 characters) make 91 bytes. The records therefore start at byte 65.
    ASSERT_EQ(32u + 32 + 1 + 2 * 13, bytes.size());
    EXPECT_EQ('\0', bytes[29]);
    // The first word takes 9 bytes and gets 3 spaces, the second takes 5 and gets 7. Each '?'
    // stands in for one character, although that character has two bytes in UTF-8.
    EXPECT_EQ(" " + latin1 + std::string(12 - latin1.size(), ' ') + " ?uk ?" +
                  std::string(7, ' '),
              bytes.substr(65));
    EXPECT_EQ(std::vector<std::string>{"words.dbf"}, files_in(dir.path));
  }
}

// Row 1 fits cp1251 and row 2 does not, so the failure appears after a good row. The message
// counts bytes from 1: 'Z' is byte 1 and the character that does not fit starts at byte 2. The
// case without an option expects the same result as --encoding-errors=stop.
TEST(ExportEncoding, ACharacterTheCodePageCannotHoldStopsOrIsReplaced) {
  scoped_database db;
  make_words({"abc", "Z\xc3\xbcrich \xd0\x96"});
  struct {
    std::string errors;  // --encoding-errors, or none
    int status;
    std::string err;
    // The full record of row 2, deletion flag included: 1 + 8 + 4 spaces = 13 bytes. The last
    // letter of the word exists in cp1251 and must come out as 0xC6, not as '?'.
    std::string record;  // "" for no file
  } const cases[] = {
      {"", 1,
       "Row 2, column word: a character that cp1251 cannot hold, at byte 2 "
       "of the value; --encoding-errors=replace writes '?' for it\n",
       ""},
      {"--encoding-errors=stop", 1,
       "Row 2, column word: a character that cp1251 cannot hold, at byte 2 "
       "of the value; --encoding-errors=replace writes '?' for it\n",
       ""},
      {"--encoding-errors=replace", 0,
       "Warning: 1 characters that cp1251 cannot hold were written as '?', "
       "the first in row 2, column word\n",
       " Z?rich \xc6    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    scoped_dir dir("errors");
    const std::string path = dir.path + "/words.dbf";
    ASSERT_TRUE(write_bytes(path, "old"));
    std::vector<std::string> args = {"--encoding=cp1251",
                                     "-d",
                                     db.name,
                                     "-q",
                                     "SELECT word FROM words ORDER BY n",
                                     path};
    // Without an option nothing is inserted, as an empty string would reach the program as an
    // argument of its own.
    if (!c.errors.empty()) args.insert(args.begin(), c.errors);
    run_result r = run_xbexport(args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    if (c.record.empty()) {
      // Nothing written: the old file as it was, no .cpg, no leftovers.
      EXPECT_EQ("old", read_bytes(path));
      EXPECT_EQ(std::vector<std::string>{"words.dbf"}, files_in(dir.path));
      continue;
    }
    const std::string bytes = read_bytes(path);
    ASSERT_EQ(32u + 32 + 1 + 2 * 13, bytes.size());
    // Skips the 65 bytes before the records and the 13 of row 1; what is left is exactly the
    // record of row 2.
    EXPECT_EQ(c.record, bytes.substr(65 + 13));
  }
}

// The 85th three-byte character would need bytes 254 to 256 of a 255-byte field. A cut at byte 255
// would leave two bytes of it behind, which is no valid UTF-8, so the cut has to fall back to byte
// 253.
TEST(ExportEncoding, ACutNeverSplitsACharacter) {
  scoped_database db;
  // "x" and 100 three-byte characters: 301 bytes in UTF-8, of which 255
  // bytes hold "x" and 84 characters.
  std::string long_text = "x";
  for (int i = 0; i < 100; i++) long_text += "\xe6\x97\xa5";
  ASSERT_TRUE(
      sql_exec("CREATE TABLE t (body TEXT) CHARACTER SET utf8mb4;"
               "INSERT INTO t VALUES (" +
               utf8_literal(long_text) + ")"));
  scoped_dir dir("cut");
  const std::string path = dir.path + "/t.dbf";
  run_result r =
      run_xbexport({"--encoding=utf8", "-d", db.name, "-t", "t", path});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "Warning: field BODY: 1 values cut (to the field's 255 bytes, or at a "
      "NUL byte), the first in row 1\n",
      r.err);
  run_result readers =
      run_program({"/usr/bin/python3", "-c", READERS_SCRIPT, path, "utf-8"});
  EXPECT_EQ(0, readers.status) << readers.err;
  // 1 + 84 * 3 = 253 bytes of text. The field is still 255 wide, and the readers drop the two
  // bytes of padding.
  const std::string kept = hex(long_text.substr(0, 1 + 84 * 3));
  EXPECT_EQ("255\n" + kept + "\n" + kept + "\n", readers.out);
}

TEST(ExportEncoding, CpgFilesOfTheTablesNameNeverDisagreeWithIt) {
  scoped_database db;
  make_words({"\xd0\x96"});
  // The expected .cpg takes the letter case of the table's extension: W.DBF gets W.CPG. Files of
  // the same base name with the extension in another case have to go, also when the default
  // encoding writes no .cpg at all.
  struct {
    std::string table;
    std::vector<std::string> before;  // .cpg files there, naming UTF-8
    std::string encoding;             // empty: the default
    std::vector<std::string> after;   // the .cpg files left
    std::string cpg;                  // the content of the first
  } const cases[] = {
      {"w.dbf", {"w.cpg"}, "cp866", {"w.cpg"}, "866"},
      {"w.dbf", {"w.CPG", "w.Cpg"}, "cp866", {"w.cpg"}, "866"},
      {"W.DBF", {"W.cpg"}, "cp866", {"W.CPG"}, "866"},
      {"w.dbf", {"w.cpg", "w.CPG"}, "", {}, ""},
      // Another table's .cpg stays.
      {"w.dbf", {"v.cpg"}, "", {"v.cpg"}, "UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + " " + testing::PrintToString(c.before) + " " +
                 c.encoding);
    scoped_dir dir("cpg");
    for (const std::string& name : c.before) {
      // Each file is filled with "UTF-8", so a stale one that survives can be told from a new one
      // that says 866.
      ASSERT_TRUE(write_bytes(dir.path + "/" + name, "UTF-8"));
    }
    std::vector<std::string> args = {"-d", db.name, "-t", "words",
                                     dir.path + "/" + c.table};
    if (!c.encoding.empty())
      args.insert(args.begin(), "--encoding=" + c.encoding);
    run_result r = run_xbexport(args);
    // stderr is not compared here: the one word of the table does not fit the default latin1, so
    // those cases succeed with a warning.
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> expected = c.after;
    expected.push_back(c.table);
    // The list is put in order before the comparison because the table's name was appended last:
    // "W.DBF" must follow "W.CPG".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, files_in(dir.path));
    if (!c.after.empty()) {
      EXPECT_EQ(c.cpg, read_bytes(dir.path + "/" + c.after[0]));
    }
  }
}

// A table and a .cpg are put in place first, and both must keep their content. The refusals take
// two ways: an unusable encoding is reported on stderr, while a wrong value for --encoding-errors
// prints the usage text and its message on stdout.
TEST(ExportEncoding, NamesThatAreNoUsableCodePageAreRefusedBeforeWriting) {
  scoped_database db;
  make_words({"abc"});
  struct {
    std::vector<std::string> options;
    std::string out;
    std::string err;
  } const cases[] = {
      {{"--encoding=klingon"},
       "",
       "Unknown encoding klingon: the C library's iconv has no code page of "
       "that name.\n"},
      {{"--encoding=UTF-16"},
       "",
       "Encoding UTF-16 cannot be used for xbase-files: it does not keep ASCII "
       "characters as they are, or keeps a state between characters.\n"},
      {{"--encoding=cp1252", "--encoding-errors=ignore"},
       "xbexport 1.10d\n"
       "usage:\txbexport [-h host] [-u | -l] [-v[v]]\n"
       "\t\t\t[-q query] -d dbase -t table dbf-file\n"
       "Unknown value for --encoding-errors: ignore (stop or replace)\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    scoped_dir dir("unknown");
    const std::string path = dir.path + "/words.dbf";
    ASSERT_TRUE(write_bytes(path, "old"));
    ASSERT_TRUE(write_bytes(dir.path + "/words.cpg", "866"));
    std::vector<std::string> args = {"-d", db.name, "-t", "words", path};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    run_result r = run_xbexport(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ("old", read_bytes(path));
    EXPECT_EQ("866", read_bytes(dir.path + "/words.cpg"));
    EXPECT_EQ(std::vector<std::string>({"words.cpg", "words.dbf"}),
              files_in(dir.path));
  }
}

// The same word is sent once as UTF-8 and once as the single byte 0xFC, which is not valid UTF-8.
// The message counts from 1: the query has 35 bytes up to and including 'Z', so the bad one is
// byte 36.
TEST(ExportEncoding, CommandLineTextsAreTakenInTheLocalesCharacterSet) {
  scoped_database db;
  make_words({"Z\xc3\xbcrich", "Bern"});
  struct {
    std::string locale;
    std::string query;
    int status;
    std::string err;
    std::size_t records;
  } const cases[] = {
      // The C locale's ASCII: text beyond it is taken as UTF-8.
      {"C", "SELECT n FROM words WHERE word = 'Z\xc3\xbcrich'", 0, "", 1},
      {"C.UTF-8", "SELECT n FROM words WHERE word = 'Z\xc3\xbcrich'", 0, "", 1},
      {"C.UTF-8", "SELECT n FROM words WHERE word = 'Z\xfcrich'", 1,
       "The text of -q or -t is not valid in the locale's character set "
       "UTF-8 (byte 36).\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale + " " + c.query);
    scoped_file out("query.dbf");
    run_result r =
        run_program({"/usr/bin/env", "LC_ALL=" + c.locale, XBEXPORT_PATH, "-d",
                     db.name, "-q", c.query, out.path});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    if (c.status != 0) continue;
    const std::string bytes = read_bytes(out.path);
    ASSERT_GE(bytes.size(), 8u);
    // The record count is stored low byte first in bytes 4 to 7. The cases that get here expect
    // one record, so the low byte is enough.
    EXPECT_EQ(c.records, static_cast<unsigned char>(bytes[4]));
  }
}
