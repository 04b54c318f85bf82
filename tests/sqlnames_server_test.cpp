// Names that only quoting keeps names, through both built programs against
// the throwaway server: '_' and a character set name (_latin1, _binary, ...)
// is read by the server as an introducer wherever it stands unquoted, so a
// table or a column called so must reach it between grave accents.
//
// The tables are written and read as bytes here, so that these tests depend
// on nothing but the file layout: header of 32 bytes (version, date, record
// count, header length, record length), one 32-byte descriptor per field,
// 0x0D, the records, 0x1A.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

void put_le(std::string* bytes, std::size_t at, std::uint32_t value,
            int width) {
  for (int i = 0; i < width; i++) {
    (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

std::uint32_t get_le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; i++) {
    value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])}
             << (8 * i);
  }
  return value;
}

constexpr int WIDTH = 10;

// A table of one character field of WIDTH bytes called field, one live
// record per value.
std::string one_field_table(const std::string& field,
                            const std::vector<std::string>& values) {
  std::string bytes(32 + 32 + 1, '\0');
  bytes[0] = 0x03;
  bytes[1] = 124;  // 2024-01-01
  bytes[2] = 1;
  bytes[3] = 1;
  put_le(&bytes, 4, static_cast<std::uint32_t>(values.size()), 4);
  put_le(&bytes, 8, 32 + 32 + 1, 2);
  put_le(&bytes, 10, 1 + WIDTH, 2);
  bytes.replace(32, field.size(), field);
  bytes[32 + 11] = 'C';
  bytes[32 + 16] = WIDTH;
  bytes[64] = 0x0D;
  for (const std::string& value : values) {
    bytes += ' ' + value + std::string(WIDTH - value.size(), ' ');
  }
  bytes += '\x1A';
  return bytes;
}

// What the test reads back from a written table: the first field's name and
// every record's first WIDTH bytes after the flag, blanks cut at the end.
struct read_back {
  std::string field;
  std::vector<std::string> values;
};

std::optional<read_back> read_one_field_table(const std::string& bytes) {
  if (bytes.size() < 65) return std::nullopt;
  const std::uint32_t count = get_le(bytes, 4, 4);
  const std::uint32_t header = get_le(bytes, 8, 2);
  const std::uint32_t record = get_le(bytes, 10, 2);
  if (record < 1 + WIDTH || bytes.size() < header + count * record) {
    return std::nullopt;
  }
  read_back result;
  result.field = bytes.substr(32, 11);
  result.field.resize(result.field.find('\0'));
  for (std::uint32_t i = 0; i < count; i++) {
    std::string value = bytes.substr(header + i * record + 1, WIDTH);
    value.erase(value.find_last_not_of(' ') + 1);
    result.values.push_back(value);
  }
  return result;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return text;
}

using rows = std::vector<std::vector<std::optional<std::string>>>;

}  // namespace

TEST(SqlNamesServer, IntroducerNamesServeAsTableAndFieldNames) {
  scoped_database db;
  scoped_file input("names.dbf");
  scoped_file output("out.dbf");
  struct {
    const char* table;
    const char* field;
  } const cases[] = {
      {"_latin1", "_binary"},
      {"_BINARY", "_utf8mb4"},
      {"_Utf8mb4", "_latin1"},
      {"_utf8", "_UTF8MB3"},
      {"_filename", "_ascii"},
      {"_utf16le", "_cp1250"},
      // Names of the same shape that introduce nothing.
      {"_latin1x", "_latin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " / " + c.field);
    ASSERT_TRUE(
        write_bytes(input.path, one_field_table(c.field, {"abc", "d'e"})));

    run_result r = run_program(
        {XBIMPORT_PATH, "-c", "-d", db.name, "-t", c.table, input.path});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ((rows{{"abc"}, {"d'e"}}),
              sql_rows(std::string("SELECT `") + c.field + "` FROM `" +
                       db.name + "`.`" + c.table + "` ORDER BY 1"));

    // A second import into the table that now exists, without -c.
    r = run_program(
        {XBIMPORT_PATH, "-q", "-d", db.name, "-t", c.table, input.path});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ((rows{{"4"}}), sql_rows(std::string("SELECT COUNT(*) FROM `") +
                                      db.name + "`.`" + c.table + "`"));

    r = run_program({XBEXPORT_PATH, "-d", db.name, "-t", c.table, output.path});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    std::optional<read_back> written =
        read_one_field_table(read_bytes(output.path));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(upper(c.field), written->field);
    EXPECT_EQ(4u, written->values.size());

    sql_exec("DROP TABLE `" + db.name + "`.`" + c.table + "`");
  }
}

TEST(SqlNamesServer, QualifiedTableNameQuotesAnIntroducerPart) {
  scoped_database db;
  scoped_file input("names.dbf");
  scoped_file output("out.dbf");
  ASSERT_TRUE(write_bytes(input.path, one_field_table("NAME", {"x"})));
  const std::string qualified = db.name + "._latin1";

  run_result r = run_program(
      {XBIMPORT_PATH, "-cc", "-d", "test", "-t", qualified, input.path});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  ASSERT_TRUE(sql_exec("INSERT INTO `" + db.name + "`.`_latin1` VALUES ('y')"));

  r = run_program({XBEXPORT_PATH, "-d", "test", "-t", qualified, output.path});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  std::optional<read_back> written =
      read_one_field_table(read_bytes(output.path));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ((std::vector<std::string>{"y"}), written->values);
}
