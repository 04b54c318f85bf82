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
