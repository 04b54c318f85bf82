// How names are written into statements: plain names unchanged, anything
// that would change the statement or name something else quoted.
#include "common/sqlnames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string identifier(const std::string& name) {
  std::string out(put_identifier(nullptr, name.c_str()), '?');
  EXPECT_EQ(out.size(), put_identifier(out.data(), name.c_str()));
  return out;
}

std::string table(const std::string& name) {
  std::string out(put_table_name(nullptr, name.c_str()), '?');
  EXPECT_EQ(out.size(), put_table_name(out.data(), name.c_str()));
  return out;
}

}  // namespace

TEST(SqlNames, ColumnNamesAreQuotedOnlyWhenThePlainFormWouldFail) {
  struct {
    const char* name;
    const char* written;
  } const cases[] = {
      {"NAME", "NAME"},
      {"name_2", "name_2"},
      {"_", "_"},
      {"1ST", "1ST"},
      // Digits alone, and the starts that the server reads as numbers.
      {"123", "`123`"},
      {"1e5", "`1e5`"},
      {"2E3X", "`2E3X`"},
      {"1e", "1e"},
      {"0x1F", "`0x1F`"},
      {"0x1G", "0x1G"},
      {"0b01", "`0b01`"},
      {"0b012", "0b012"},
      // Reserved words, in any letter case; a longer word is none.
      {"ORDER", "`ORDER`"},
      {"order", "`order`"},
      {"Desc", "`Desc`"},
      {"REFERENCES", "`REFERENCES`"},
      {"ACCESSIBLE", "`ACCESSIBLE`"},
      {"ZEROFILL", "`ZEROFILL`"},
      {"ORDERS", "ORDERS"},
      {"ZEROFILLS", "ZEROFILLS"},
      // '_' and a character set name is an introducer; near misses are not.
      {"_latin1", "`_latin1`"},
      {"_BINARY", "`_BINARY`"},
      {"_Utf8mb4", "`_Utf8mb4`"},
      {"_latin1x", "_latin1x"},
      {"_latin1_swedish_ci", "_latin1_swedish_ci"},
      {"latin1", "latin1"},
      {"__latin1", "__latin1"},
      // Anything outside letters, digits and '_'.
      {"my name", "`my name`"},
      {"we`ird", "`we``ird`"},
      {"a-b", "`a-b`"},
      {"caf\xe9", "`caf\xe9`"},
      {"", "``"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, identifier(c.name));
  }
}

TEST(SqlNames, ReservedWordsAreFoundAcrossTheAlphabet) {
  // Binary search over the list: words from its start, middle and end,
  // with the near misses around them.
  for (const char* word : {"ACCESSIBLE",
                           "ADD",
                           "BETWEEN",
                           "CURRENT_USER",
                           "DAY_HOUR",
                           "ELSEIF",
                           "FLOAT4",
                           "INT1",
                           "INT8",
                           "INTEGER",
                           "KEYS",
                           "LONGTEXT",
                           "MOD",
                           "NO_WRITE_TO_BINLOG",
                           "OVER",
                           "READ_WRITE",
                           "SQL_BIG_RESULT",
                           "USE",
                           "UTC_TIMESTAMP",
                           "WHEN",
                           "XOR",
                           "YEAR_MONTH",
                           "ZEROFILL",
                           "select"}) {
    EXPECT_EQ(1, is_reserved_word(word)) << word;
  }
  for (const char* word : {"A", "AA", "ACCESS", "INT9", "LONGTEXTS", "NAME",
                           "USER", "WHENEVER", "ZZZ", "_", ""}) {
    EXPECT_EQ(0, is_reserved_word(word)) << word;
  }
}

TEST(SqlNames, EveryCharacterSetOfBothServersIsAnIntroducer) {
  // The character sets of MariaDB (SHOW CHARACTER SET), MySQL's gb18030,
  // the alias utf8 and the internal filename: the lexers of both servers
  // read '_' and any of them as an introducer.
  for (const char* set :
       {"armscii8", "ascii",    "big5",    "binary",   "cp1250",  "cp1251",
        "cp1256",   "cp1257",   "cp850",   "cp852",    "cp866",   "cp932",
        "dec8",     "eucjpms",  "euckr",   "filename", "gb18030", "gb2312",
        "gbk",      "geostd8",  "greek",   "hebrew",   "hp8",     "keybcs2",
        "koi8r",    "koi8u",    "latin1",  "latin2",   "latin5",  "latin7",
        "macce",    "macroman", "sjis",    "swe7",     "tis620",  "ucs2",
        "ujis",     "utf16",    "utf16le", "utf32",    "utf8",    "utf8mb3",
        "utf8mb4"}) {
    const std::string lower = std::string("_") + set;
    std::string upper = lower;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    SCOPED_TRACE(lower);
    EXPECT_EQ(1, is_introducer(lower.c_str()));
    EXPECT_EQ(1, is_introducer(upper.c_str()));
    EXPECT_EQ("`" + lower + "`", identifier(lower));
    // A prefix or an extension of a set's name introduces nothing.
    EXPECT_EQ(0, is_introducer((lower + "x").c_str()));
    EXPECT_EQ(0, is_introducer(lower.substr(0, lower.size() - 1).c_str()));
  }
  for (const char* name : {"_", "", "latin1", "_latin", "_utf8mb", "_utf",
                           "_latin1_bin", "x_latin1", "_latin1 "}) {
    EXPECT_EQ(0, is_introducer(name)) << '"' << name << '"';
  }
}

TEST(SqlNames, TableNamesKeepOneDotBetweenPlainParts) {
  struct {
    const char* name;
    const char* written;
  } const cases[] = {
      {"people", "people"},
      {"sales.people", "sales.people"},
      {"sales.order", "sales.`order`"},
      {"select.people", "`select`.people"},
      {"sales.1e5", "sales.`1e5`"},
      {"_latin1", "`_latin1`"},
      {"sales._binary", "sales.`_binary`"},
      {"_UTF8MB4.people", "`_UTF8MB4`.people"},
      // Not two plain parts: one name that holds a dot.
      {"a.b.c", "`a.b.c`"},
      {".people", "`.people`"},
      {"sales.", "`sales.`"},
      {"sales.123", "`sales.123`"},
      {"my sales.people", "`my sales.people`"},
      {"x`y", "`x``y`"},
      {"order", "`order`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, table(c.name));
  }
}
