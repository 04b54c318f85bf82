// The members of the family beyond dBASE III: version bytes, the dBASE 7
// and Visual FoxPro layouts, tables of more than 255 fields, the binary
// field types and their decoders, null flags and memo files. The images
// are built byte by byte where no independent writer makes such files
// (dBASE 7, V and Q fields, broken memo files); tables that python3-dbf
// writes are loaded in tests/import_types_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/test_util.h"
#include "tests/xbase_image.h"
#include "xbase/xbase.h"

using namespace std::string_literals;

namespace {

std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  put_le32(reinterpret_cast<unsigned char*>(out.data()), v);
  return out;
}

// The braces build the string from four chars, so zero bytes are kept. Going through a C string
// would end it at the first one.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
          static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string le64(std::uint64_t v) {
  return le32(static_cast<std::uint32_t>(v)) +
         le32(static_cast<std::uint32_t>(v >> 32));
}

std::string be64(std::uint64_t v) {
  return be32(static_cast<std::uint32_t>(v >> 32)) +
         be32(static_cast<std::uint32_t>(v));
}

// Gives the bit pattern of d, which the tests then store in either byte order or change bit by
// bit. Copying the bytes avoids the undefined behaviour of reading a double through an integer
// pointer.
std::uint64_t double_bits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// A dBASE 7 table: 68-byte header, 48-byte descriptors.
std::string dbase7_image(unsigned char version,
                         const std::vector<field_spec>& fields,
                         const std::vector<std::string>& records) {
  // Lays out the header, one descriptor for each field, the 0x0D that ends them, and then the
  // records as given. The caller must supply each record with its deletion flag and at full width,
  // since nothing here pads or checks it.
  std::string out(68, '\0');
  unsigned char* h = reinterpret_cast<unsigned char*>(out.data());
  // Starts at 1 for the deletion flag that precedes the fields of every record.
  std::uint16_t record_length = 1;
  for (const field_spec& f : fields) record_length += f.length;
  h[0] = version;
  put_le32(h + 4, static_cast<std::uint32_t>(records.size()));
  // The final 1 counts the 0x0D terminator, so a table without fields has a header length of 69.
  put_le16(h + 8, static_cast<std::uint16_t>(68 + 48 * fields.size() + 1));
  put_le16(h + 10, record_length);
  for (const field_spec& f : fields) {
    std::string d(48, '\0');
    // Replaces as many bytes as the name has, which keeps the descriptor at 48 bytes. A name of 32
    // characters fills the area up to the type byte at offset 32 and leaves no NUL behind it.
    d.replace(0, f.name.size(), f.name);
    d[32] = f.type;
    d[33] = static_cast<char>(f.length);
    d[34] = static_cast<char>(f.decimals);
    out += d;
  }
  out += '\x0d';
  for (const std::string& r : records) out += r;
  return out;
}

// The decoded text of field i of the table's record n, or "NULL" / "BAD".
std::string decoded(xbase_table* table, std::uint32_t n, std::size_t i) {
  // Null flags and bad lengths are settled by the field state before any decoder sees the bytes.
  // Only then is the value taken, either as it stands for a type without a decoder or through the
  // decoder. The markers are plain text, so a field that really holds "NULL" would look the same.
  xbase_record record;
  if (xbase_read_view(table, n, &record) < 0) return "no record";
  const int state = xbase_field_state(table, record, i);
  if (state == XBASE_DECODED_NULL) return "NULL";
  if (state == XBASE_DECODED_BAD) return "BAD";
  const xbase_field& field = table->fields[i];
  if (!field.info->decode) {
    const xbase_span value = xbase_field_value(table, record, i);
    return {reinterpret_cast<const char*>(value.data), value.size};
  }
  char text[XBASE_DECODED_SIZE];
  const xbase_span bytes = xbase_field_bytes(table, record, i);
  const int length = field.info->decode(bytes.data, bytes.size, text);
  if (length == XBASE_DECODED_NULL) return "NULL";
  if (length == XBASE_DECODED_BAD) return "BAD";
  // The decoder returns the length of its text, and that length bounds the string instead of a
  // terminating NUL.
  return {text, static_cast<std::size_t>(length)};
}

TEST(XbaseFamily, VersionBytesNameTheirMemberAndTheRestAreRefusedByName) {
  struct {
    unsigned char byte;
    const char* name;  // null: refused
    xbase_dialect dialect;
  } const cases[] = {
      {0x02, "FoxBASE", XBASE_DIALECT_ANY},
      {0x03, "dBASE III", XBASE_DIALECT_ANY},
      {0x83, "dBASE III with memo", XBASE_DIALECT_ANY},
      {0x8B, "dBASE IV with memo", XBASE_DIALECT_ANY},
      {0xCB, "dBASE IV SQL table with memo", XBASE_DIALECT_ANY},
      {0x43, "dBASE IV SQL table", XBASE_DIALECT_ANY},
      {0x63, "dBASE IV SQL system table", XBASE_DIALECT_ANY},
      {0xF5, "FoxPro with memo", XBASE_DIALECT_FOX},
      {0xFB, "FoxBASE with memo", XBASE_DIALECT_ANY},
      {0x30, "Visual FoxPro", XBASE_DIALECT_FOX},
      {0x31, "Visual FoxPro with autoincrement", XBASE_DIALECT_FOX},
      {0x32, "Visual FoxPro with varchar", XBASE_DIALECT_FOX},
      {0x04, "dBASE 7", XBASE_DIALECT_DBASE7},
      {0x8C, "dBASE 7 with memo", XBASE_DIALECT_DBASE7},
      // Outside the family, a low bit set: opened as dBASE III, as always.
      {0x05, "dBASE III", XBASE_DIALECT_ANY},
      {0x00, nullptr, XBASE_DIALECT_ANY},
      {0x10, nullptr, XBASE_DIALECT_ANY},
      {0x84, "dBASE IV with memo", XBASE_DIALECT_ANY},
      {0x90, nullptr, XBASE_DIALECT_ANY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version byte " << int{c.byte});
    const xbase_version* version = xbase_version_of(c.byte);
    // A null name in the list demands a null result and a name demands a version, so both
    // directions are checked before the pointer is used.
    ASSERT_EQ(c.name != nullptr, version != nullptr);
    if (!version) continue;
    EXPECT_STREQ(c.name, version->name);
    EXPECT_EQ(c.dialect, version->dialect);
  }

  scoped_file file("refused.dbf");
  table_image image;
  image.version = 0x90;
  ASSERT_TRUE(write_bytes(file.path, image.bytes()));
  // Both start with values that differ from the expected ones, so the checks below pass only if
  // the failed open has filled them in.
  int why = -1;
  unsigned char byte = 0;
  EXPECT_TRUE(
      xbase_failed(xbase_open_why(file.path.c_str(), O_RDONLY, &why, &byte)));
  EXPECT_EQ(XBASE_OPEN_VERSION, why);
  EXPECT_EQ(0x90, byte);
  // dBASE 7 without fields: the 68-byte header must be there all the same.
  std::string seven = dbase7_image(0x04, {}, {});
  ASSERT_TRUE(write_bytes(file.path, seven));
  table_guard whole{xbase_open(file.path.c_str(), O_RDONLY)};
  EXPECT_FALSE(xbase_failed(whole.table));
  // The image is 69 bytes long, so only 29 follow offset 40. Erase stops at the end of the string
  // and removes just those.
  seven.erase(40, 36);  // 40 bytes, header length still 69
  ASSERT_TRUE(write_bytes(file.path, seven));
  EXPECT_TRUE(
      xbase_failed(xbase_open_why(file.path.c_str(), O_RDONLY, &why, &byte)));
  EXPECT_EQ(XBASE_OPEN_HEADER, why);

  image.version = 0x03;
  // A header length of 20 is shorter than the 32-byte header itself, so the file must be refused
  // for its header although its version byte is known.
  image.header_length = 20;
  ASSERT_TRUE(write_bytes(file.path, image.bytes()));
  EXPECT_TRUE(
      xbase_failed(xbase_open_why(file.path.c_str(), O_RDONLY, &why, &byte)));
  EXPECT_EQ(XBASE_OPEN_HEADER, why);
}

TEST(XbaseFamily, ReadsDbase7TablesWithLongNamesAndTheirBinaryTypes) {
  scoped_file file("seven.dbf");
  // I: big-endian, sign bit flipped; O: big-endian double, ordered.
  const std::string record =
      std::string(" ") + "hello" +
      be32(0x80000000u ^ static_cast<std::uint32_t>(-5)) +
      be64(double_bits(2.5) ^ 0x8000000000000000ULL) +
      be64(~double_bits(-0.75)) + be32(0x80000007u);
  // The stored forms sort as plain bytes in the order of their numbers. For I, -5 is 0xFFFFFFFB
  // and becomes 0x7FFFFFFB. A positive double only has its sign bit flipped, so 2.5 begins with C0
  // 04, while a negative one has all bits inverted, so -0.75 goes from BF E8 to 40 17. The decoder
  // has to tell the two apart by the top bit of the stored value.
  table_guard t{open_image(
      file, dbase7_image(0x04,
                         {{"A_NAME_OF_THIRTY_TWO_CHARACTERS_", 'C', 5, 0},
                          {"COUNT", 'I', 4, 0},
                          {"UP", 'O', 8, 0},
                          {"DOWN", 'O', 8, 0},
                          {"ID", '+', 4, 0}},
                         {record}))};
  ASSERT_FALSE(xbase_failed(t.table));
  ASSERT_EQ(5, t.table->field_count);
  // The name takes all 32 bytes of its area in the file, so the comparison also needs the reader
  // to have added the NUL itself.
  EXPECT_STREQ("A_NAME_OF_THIRTY_TWO_CHARACTERS_", t.table->fields[0].name);
  EXPECT_EQ("hello", decoded(t.table, 0, 0));
  EXPECT_EQ("-5", decoded(t.table, 0, 1));
  EXPECT_EQ("2.5", decoded(t.table, 0, 2));
  EXPECT_EQ("-0.75", decoded(t.table, 0, 3));
  EXPECT_EQ("7", decoded(t.table, 0, 4));

  // A slot keeps the first 11 characters of a long name.
  xbase_value* slots = xbase_alloc_record(t.table);
  slots_guard guard(t.table, slots);
  ASSERT_EQ(XBASE_VALID, xbase_read_record(t.table, slots, 0));
  EXPECT_STREQ("A_NAME_OF_T", slots[0].name);
  EXPECT_STREQ("hello", slots[0].value);
}

// Every field holds its own number as three digits, so a value taken from the wrong place shows
// which field it came from. Fields 255 and 299 lie where an index or a count kept in one byte
// would have wrapped.
TEST(XbaseFamily, ReadsMoreThan255FieldsWhenTheHeaderDescribesThem) {
  table_image image;
  std::string record = " ";
  for (int i = 0; i < 300; i++) {
    image.fields.push_back({"F" + std::to_string(i), 'C', 3, 0});
    // Three digits and the NUL; field numbers up to 999 would fit.
    char text[4];
    std::snprintf(text, sizeof text, "%03d", i);
    record += text;
  }
  image.records = {record};
  scoped_file file("wide.dbf");
  table_guard t{open_image(file, image.bytes())};
  ASSERT_FALSE(xbase_failed(t.table));
  ASSERT_EQ(300, t.table->field_count);
  EXPECT_STREQ("F299", t.table->fields[299].name);
  xbase_value* slots = xbase_alloc_record(t.table);
  slots_guard guard(t.table, slots);
  ASSERT_EQ(XBASE_VALID, xbase_read_record(t.table, slots, 0));
  EXPECT_STREQ("000", slots[0].value);
  EXPECT_STREQ("255", slots[255].value);
  EXPECT_STREQ("299", slots[299].value);
}

TEST(XbaseFamily, VisualFoxProNullFlagsAndVarcharLengths) {
  // Records begin behind the 263-byte backlink. Bits of _NullFlags, in
  // field order: NOTE's length (0), NOTE null (1), QTY null (2), RAW's
  // length (3).
  table_image image;
  image.version = 0x32;
  image.fields = {{"NOTE", 'V', 6, 0, XBASE_FIELD_NULLABLE},
                  {"QTY", 'I', 4, 0, XBASE_FIELD_NULLABLE},
                  {"RAW", 'Q', 4, 0},
                  {"NAME", 'C', 3, 0},
                  {"_NullFlags", '0', 1, 0, 0x05}};
  // The parts are 32 for the header, 160 for five descriptors, 1 for the terminator and 263 for
  // the backlink, 456 in all. The length is set by hand so that the records are found behind the
  // backlink.
  image.header_length = 32 + 32 * 5 + 1 + 263;
  // Builds a record of 19 bytes: the deletion flag, then 6, 4, 4, 3 and 1 for the fields in order.
  // The caller must pass note and raw at their full widths, or the fields after them shift.
  auto rec = [](const std::string& note, std::int32_t qty,
                const std::string& raw, unsigned char flags) {
    return " " + note + le32(static_cast<std::uint32_t>(qty)) + raw + "abc" +
           std::string(1, static_cast<char>(flags));
  };
  // Flags 0x09 set bits 0 and 3, so the last byte of NOTE and of RAW is a length: 4 gives "ab\0c"
  // and 2 gives "xy". With 0x00 both fields use their whole width. Flags 0x06 set bits 1 and 2,
  // the nulls of NOTE and QTY. In the last record the lengths equal the widths, 6 and 4, but only
  // 5 and 3 bytes stand before the length byte, so both are bad.
  image.records = {
      rec("ab\0c\0\4"s.substr(0, 6), 7, "xyz\x02", 0x09),  // lengths in bytes
      rec("full!!", -1, "wxyz", 0x00),                     // whole width
      rec("      ", 0, "    ", 0x06),                      // both null
      rec("abc\0\0\x06"s, 1, "q\0\0\x04"s, 0x09),  // lengths beyond the width
  };
  scoped_file file("vfp.dbf");
  table_guard t{open_image(file, image.bytes())};
  ASSERT_FALSE(xbase_failed(t.table));
  // The position of _NullFlags among the fields, counted from 0.
  ASSERT_EQ(4, t.table->null_flags);
  // The last row reads QTY in the record whose two length fields are bad: a bad value spoils only
  // its own field.
  struct {
    std::uint32_t record;
    std::size_t field;
    std::string want;
  } const cases[] = {
      {0, 0, std::string("ab\0c", 4)},
      {0, 1, "7"},
      {0, 2, "xy"},
      {0, 3, "abc"},
      {1, 0, "full!!"},
      {1, 1, "-1"},
      {1, 2, "wxyz"},
      {2, 0, "NULL"},
      {2, 1, "NULL"},
      {3, 0, "BAD"},
      {3, 2, "BAD"},
      {3, 1, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "record " << c.record << " field " << c.field);
    EXPECT_EQ(c.want, decoded(t.table, c.record, c.field));
  }
}

TEST(XbaseTypes, DecodersGiveSqlTextNullOrRefuseTheBytes) {
  const auto decode = [](char letter, xbase_dialect dialect,
                         const std::string& bytes) -> std::string {
    const xbase_type* type = xbase_type_of(letter, dialect);
    if (!type->decode) return "no decoder";
    char text[XBASE_DECODED_SIZE];
    const int n =
        type->decode(reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), text);
    if (n == XBASE_DECODED_NULL) return "NULL";
    if (n == XBASE_DECODED_BAD) return "BAD";
    return {text, static_cast<std::size_t>(n)};
  };
  // This is day 2460082. The T cases store it as the first four bytes, little-endian, followed by
  // the milliseconds since midnight.
  const long jd_2023_05_17 = xbase_julian_day(2023, 5, 17);
  // Some numbers behind the expected texts: Y is an integer in ten-thousandths, so 123456 is
  // 12.3456, and its two extreme values must survive without rounding through a double. Doubles
  // come out with up to 17 significant digits, enough to get the same bits back. For T, 49507000
  // ms is 13 h 45 min 7 s, while 86400000 is a full day and so no time of day. Days 1721426 and
  // 5373484 are the first and last accepted, with the neighbour on each side refused.
  struct {
    char letter;
    xbase_dialect dialect;
    std::string bytes;
    std::string want;
  } const cases[] = {
      {'I', XBASE_DIALECT_FOX, le32(42), "42"},
      {'I', XBASE_DIALECT_FOX, le32(0x80000000u), "-2147483648"},
      {'I', XBASE_DIALECT_FOX, "abc", "BAD"},
      {'I', XBASE_DIALECT_DBASE7, be32(0x80000000u), "0"},
      {'I', XBASE_DIALECT_DBASE7, be32(0x7FFFFFFFu), "-1"},
      {'B', XBASE_DIALECT_FOX, le64(double_bits(-1e300)),
       "-1.0000000000000001e+300"},
      {'B', XBASE_DIALECT_FOX, le64(double_bits(0.1)), "0.10000000000000001"},
      {'B', XBASE_DIALECT_FOX, le64(0x7FF8000000000000ULL), "NULL"},
      {'B', XBASE_DIALECT_ANY, "         1", "no decoder"},  // binary memo
      {'Y', XBASE_DIALECT_ANY, le64(123456), "12.3456"},
      {'Y', XBASE_DIALECT_ANY, le64(static_cast<std::uint64_t>(-5)), "-0.0005"},
      {'Y', XBASE_DIALECT_ANY, le64(0x7FFFFFFFFFFFFFFFULL),
       "922337203685477.5807"},
      {'Y', XBASE_DIALECT_ANY, le64(0x8000000000000000ULL),
       "-922337203685477.5808"},
      {'T', XBASE_DIALECT_ANY,
       le32(static_cast<std::uint32_t>(jd_2023_05_17)) + le32(49507000),
       "2023-05-17 13:45:07"},
      // VFP keeps milliseconds; a time a millisecond short of the next
      // second is that second, one short of midnight the next day.
      {'T', XBASE_DIALECT_ANY,
       le32(static_cast<std::uint32_t>(jd_2023_05_17)) + le32(49506999),
       "2023-05-17 13:45:07"},
      {'T', XBASE_DIALECT_ANY,
       le32(static_cast<std::uint32_t>(jd_2023_05_17)) + le32(86399999),
       "2023-05-18 00:00:00"},
      {'T', XBASE_DIALECT_ANY, le64(0), "NULL"},
      {'T', XBASE_DIALECT_ANY, std::string(8, ' '), "NULL"},
      {'T', XBASE_DIALECT_ANY, le32(static_cast<std::uint32_t>(-5)) + le32(0),
       "BAD"},
      {'T', XBASE_DIALECT_ANY,
       le32(static_cast<std::uint32_t>(jd_2023_05_17)) + le32(86400000), "BAD"},
      {'T', XBASE_DIALECT_ANY, le32(1721426) + le32(0), "0001-01-01 00:00:00"},
      {'T', XBASE_DIALECT_ANY, le32(1721425) + le32(0), "BAD"},
      {'T', XBASE_DIALECT_ANY, le32(5373484) + le32(0), "9999-12-31 00:00:00"},
      {'T', XBASE_DIALECT_ANY, le32(5373485) + le32(0), "BAD"},
      // dBASE 7 timestamp of 2000-08-16 17:21:41.310.
      {'@', XBASE_DIALECT_DBASE7, be64(0x42CCB20E0340DF00ULL),
       "2000-08-16 17:21:41"},
      {'@', XBASE_DIALECT_DBASE7, be64(double_bits(-1.0)), "BAD"},
      {'O', XBASE_DIALECT_DBASE7, be64(double_bits(0.0) ^ (1ULL << 63)), "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letter << " want " << c.want);
    EXPECT_EQ(c.want, decode(c.letter, c.dialect, c.bytes));
  }
}

TEST(XbaseTypes, JulianDaysRoundTripOverTheCalendar) {
  EXPECT_EQ(2440588, xbase_julian_day(1970, 1, 1));
  EXPECT_EQ(2451545, xbase_julian_day(2000, 1, 1));
  // Runs from 0001-01-01 to 9999-12-31. The step of 997 days keeps this to 3664 dates while the
  // day and month keep changing from one to the next.
  for (long day = 1721426; day <= 5373484; day += 997) {
    int y, m, d;
    xbase_civil_date(day, &y, &m, &d);
    ASSERT_EQ(day, xbase_julian_day(y, m, d)) << y << "-" << m << "-" << d;
  }
  int y, m, d;
  xbase_civil_date(xbase_julian_day(2024, 2, 29), &y, &m, &d);
  EXPECT_EQ(2024, y);
  EXPECT_EQ(2, m);
  EXPECT_EQ(29, d);
}

// Uses the conversions as the judge of the validity rule: 30 February 2023 turns into a day number
// that comes back as 2 March, so it is no date. Months 0 and 13 and days 0 and 32 are included to
// test just outside each range.
TEST(XbaseTypes, DateRuleAgreesWithTheCalendar) {
  // A day is valid exactly when the calendar gives it back unchanged.
  for (int year = 1; year <= 2500; year++) {
    for (int month = 0; month <= 13; month++) {
      for (int day = 0; day <= 32; day++) {
        // For a month outside 1 to 12 the conversion is not called and these stay 0. As the year
        // is at least 1, the comparison is then false, which is the wanted answer.
        int y = 0, m = 0, d = 0;
        if (month >= 1 && month <= 12) {
          xbase_civil_date(xbase_julian_day(year, month, day), &y, &m, &d);
        }
        const bool same = y == year && m == month && d == day;
        ASSERT_EQ(same, xbase_date_valid(year, month, day))
            << year << "-" << month << "-" << day;
      }
    }
  }
  EXPECT_FALSE(xbase_date_valid(0, 1, 1));
  // The text must be exactly eight digits: seven, nine, a letter or a leading blank are refused.
  // 1900 and 2000 check the century rule for leap years, since only 2000 is divisible by 400.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"20240229", true},   {"20230229", false}, {"19000229", false},
      {"20000229", true},   {"99991231", true},  {"00000101", false},
      {"20241301", false},  {"20240100", false}, {"2024011", false},
      {"202401011", false}, {"2024o101", false}, {" 2024010", false},
  };
  for (const auto& c : cases) {
    int y, m, d;
    EXPECT_EQ(c.valid ? 0 : -1,
              xbase_date_parse(c.text, std::strlen(c.text), &y, &m, &d))
        << c.text;
  }
}

TEST(XbaseTypes, LogicalLetters) {
  for (int b = 0; b < 256; b++) {
    const char c = static_cast<char>(b);
    xbase_logical want = XBASE_LOGICAL_BAD;
    // strchr also finds the terminating NUL of its string, so without the second condition byte 0
    // would be expected to be a valid letter. Every byte that none of these lines names, the blank
    // included, is expected to be bad.
    if (std::strchr("TtYy", c) && c != '\0') want = XBASE_LOGICAL_TRUE;
    if (std::strchr("FfNn", c) && c != '\0') want = XBASE_LOGICAL_FALSE;
    if (c == '?') want = XBASE_LOGICAL_UNKNOWN;
    EXPECT_EQ(want, xbase_logical_value(c)) << b;
  }
}

// --- Memo files --------------------------------------------------------------

// A FoxPro memo: 512-byte header with the block size, then blocks.
std::string fpt_image(
    std::uint16_t block_size,
    const std::vector<std::pair<std::uint32_t, std::string>>& blocks) {
  std::string out(512, '\0');
  // The block size is stored big-endian in bytes 6 and 7.
  out[6] = static_cast<char>(block_size >> 8);
  out[7] = static_cast<char>(block_size);
  for (const auto& [type, data] : blocks) {
    // Each block starts with eight bytes of its own, the type and the data length, both
    // big-endian.
    std::string block =
        be32(type) + be32(static_cast<std::uint32_t>(data.size())) + data;
    // Pads to the next multiple of the block size: 8 + 13 = 21 bytes become 64. Pointers count
    // blocks from the start of the file, so with blocks of 64 the first one behind the header is
    // number 512 / 64 = 8. The division means that a block size of 0 can only be used with an
    // empty list.
    block.resize((block.size() + block_size - 1) / block_size * block_size,
                 '\0');
    out += block;
  }
  return out;
}

// Opens the table image at dir/name.dbf and attaches the memo image at
// dir/memo_name. Returns the attach result; the table stays open in *t.
int open_with_memo(const scoped_dir& dir, const std::string& table_bytes,
                   const std::string& memo_name, const std::string& memo_bytes,
                   xbase_table** t) {
  // The table is always called t.dbf, so memo_name must be "t" with some extension to be found. An
  // empty memo_name writes no memo file.
  const std::string table_path = dir.path + "/t.dbf";
  EXPECT_TRUE(write_bytes(table_path, table_bytes));
  if (!memo_name.empty()) {
    EXPECT_TRUE(write_bytes(dir.path + "/" + memo_name, memo_bytes));
  }
  *t = xbase_open(table_path.c_str(), O_RDONLY);
  // -2 and -3 are kept apart from the 0 and -1 the callers expect from attaching, so a test
  // failure shows which step went wrong.
  if (xbase_failed(*t)) return -2;
  char path[4096];
  if (xbase_memo_path(table_path.c_str(), *t, path, sizeof path) != 0) {
    return -3;
  }
  return xbase_memo_attach(*t, path);
}

// The memo value of field 0 in record n, or "NULL" / "BAD".
std::string memo_text(xbase_table* table, std::uint32_t n) {
  // The pointer in the record is followed by xbase_memo_value, which also tells whether the block
  // is binary. The prefix "binary:" makes that visible in the compared text, and callers that
  // measure the value must take it off again.
  xbase_record record;
  if (xbase_read_view(table, n, &record) < 0) return "no record";
  xbase_span value;
  bool binary = false;
  const int state = xbase_memo_value(table, record, 0, &value, &binary);
  if (state == XBASE_DECODED_NULL) return "NULL";
  if (state == XBASE_DECODED_BAD) return "BAD";
  return std::string(binary ? "binary:" : "") +
         std::string(reinterpret_cast<const char*>(value.data), value.size);
}

TEST(XbaseMemo, ReadsEachLayoutAndFindsTheFileInAnyCase) {
  // dBASE III: text to the first 0x1A in 512-byte blocks; pointers as ten
  // digits.
  table_image dbt3;
  dbt3.version = 0x83;
  dbt3.fields = {{"NOTE", 'M', 10, 0}};
  // Each record is the deletion flag and ten characters. A blank pointer and a pointer of 0 both
  // mean that there is no memo, and read as empty text.
  dbt3.records = {"          1", "          2", "           ", "          0"};
  std::string dbt3_memo(512, '\0');
  // The text has 11 bytes and its two end marks make 13, so the padding fills the block to 512 and
  // the next memo starts at block 2, byte 1024.
  dbt3_memo += std::string("first\r\nmemo\x1a\x1a").append(512 - 13, ' ');
  // No end mark follows, so the end of the file has to end this memo.
  dbt3_memo += "runs to the end";

  // dBASE IV: FF FF 08 00 and the length with the header's 8 bytes.
  table_image dbt4 = dbt3;
  dbt4.version = 0x8B;
  dbt4.records = {"          1"};
  std::string dbt4_memo(512, '\0');
  // Bytes 20 and 21 hold the block size, low byte first: 0x0200 is 512.
  dbt4_memo[20] = 0x00;
  dbt4_memo[21] = 0x02;  // 512
  // The stored length is 12, for 8 bytes of block header and 4 of text. The text contains 0x1A and
  // a NUL on purpose: here the length alone ends it.
  dbt4_memo += std::string("\xff\xff\x08\x00", 4) + le32(8 + 4) +
               std::string("a\x1a\0b", 4);

  // Visual FoxPro: binary pointers, typed blocks.
  table_image fpt;
  fpt.version = 0x30;
  fpt.fields = {{"NOTE", 'M', 4, 0}};
  fpt.records = {" " + le32(8), " " + le32(9), " " + le32(0)};
  // Block 8 holds 13 bytes of text with a NUL inside, and block 9 is of type 2, which is reported
  // as binary. The string needs its s suffix, as a plain literal would stop at the NUL.
  const std::string fpt_memo =
      fpt_image(64, {{1, "text\0with NUL"s.substr(0, 13)}, {2, "OLE"}});

  struct {
    const char* what;
    std::string table;
    const char* memo_name;
    std::string memo;
    std::vector<std::string> want;
  } const cases[] = {
      {"dBASE III .dbt",
       dbt3.bytes(),
       "t.dbt",
       dbt3_memo,
       {"first\r\nmemo", "runs to the end", "", ""}},
      {"dBASE III .DBT",
       dbt3.bytes(),
       "t.DBT",
       dbt3_memo,
       {"first\r\nmemo", "runs to the end", "", ""}},
      {"dBASE IV .Dbt",
       dbt4.bytes(),
       "t.Dbt",
       dbt4_memo,
       {std::string("a\x1a\0b", 4)}},
      {"Visual FoxPro .FPT",
       fpt.bytes(),
       "t.FPT",
       fpt_memo,
       {std::string("text\0with NUL", 13), "binary:OLE", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for every case, so a memo file left by the case before, with its name in
    // another case, cannot be the one that is found.
    scoped_dir dir("memo");
    xbase_table* t = nullptr;
    ASSERT_EQ(0, open_with_memo(dir, c.table, c.memo_name, c.memo, &t));
    table_guard guard(t);
    for (std::size_t n = 0; n < c.want.size(); n++) {
      EXPECT_EQ(c.want[n], memo_text(t, static_cast<std::uint32_t>(n)))
          << "record " << n;
    }
    // The longest value is measured in bytes of the memo itself, so the seven characters of the
    // "binary:" marker are taken off: "binary:OLE" counts as 3. The table has a single memo field,
    // so the figure for the file and the one for the field must agree.
    std::size_t longest = 0;
    for (const std::string& w : c.want) {
      const std::size_t size =
          w.rfind("binary:", 0) == 0 ? w.size() - 7 : w.size();
      if (size > longest) longest = size;
    }
    EXPECT_EQ(longest, t->memo->longest);
    EXPECT_EQ(longest, t->fields[0].memo_longest);
  }
}

// Covers wrong pointers, wrong lengths and cut files. A value that cannot be read in full is bad
// as a whole, never shortened, and a memo whose header is unusable is not attached at all.
TEST(XbaseMemo, BadPointersAndLengthsGiveBadValuesNeverAReadOutside) {
  table_image fpt;
  fpt.version = 0x30;
  fpt.fields = {{"NOTE", 'M', 4, 0}};
  // Blocks of 64 bytes: block 8 is at byte 512, block 9 at 576.
  fpt.records = {" " + le32(8), " " + le32(9), " " + le32(1000),
                 " " + le32(0xFFFFFFFFu)};
  // The whole file is 512 + 2 * 64 = 640 bytes. Pointer 1000 leads to byte 64000, and 0xFFFFFFFF
  // times 64 no longer fits in 32 bits, so an offset of that width would wrap.
  const std::string good = fpt_image(64, {{1, "one"}, {1, "two"}});
  std::string lying = good;
  // Offset 4 of a block is its length. The data of block 9 starts at 584, so 100 bytes would end
  // at 684, behind the end of the file at 640.
  lying.replace(576 + 4, 4, be32(100));  // block 9 claims 100 bytes
  std::string header_only = good.substr(0, 512);

  table_image digits;
  digits.version = 0x83;
  digits.fields = {{"NOTE", 'M', 10, 0}};
  // In order: a letter among the digits, a number above the 32-bit limit of 4294967295, and block
  // 9 at byte 4608 of a file that has only 512.
  digits.records = {"         1x", " 9999999999", "          9"};
  // The block claims 4000 bytes, but the file ends 11 bytes after its header, 8 of them the
  // block's own.
  std::string dbt4 = std::string(512, '\0') +
                     std::string("\xff\xff\x08\x00", 4) + le32(4000) + "abc";
  dbt4[21] = 0x02;
  table_image dbt4_table = digits;
  dbt4_table.version = 0x8B;
  dbt4_table.records = {"          1", "          1"};

  // Two cuts are placed with care. 580 bytes end inside the eight bytes that open block 9, so not
  // even its length is complete. Seven bytes of header end just before the low byte of the block
  // size.
  struct {
    const char* what;
    std::string table;
    std::string memo;
    int attach;  // result of attaching
    std::vector<std::string> want;
  } const cases[] = {
      {"intact", fpt.bytes(), good, 0, {"one", "two", "BAD", "BAD"}},
      {"truncated in the second block",
       fpt.bytes(),
       good.substr(0, 580),
       0,
       {"one", "BAD", "BAD", "BAD"}},
      {"block length past the end",
       fpt.bytes(),
       lying,
       0,
       {"one", "BAD", "BAD", "BAD"}},
      {"header only",
       fpt.bytes(),
       header_only,
       0,
       {"BAD", "BAD", "BAD", "BAD"}},
      {"zero block size", fpt.bytes(), fpt_image(0, {}), -1, {}},
      {"header cut short", fpt.bytes(), good.substr(0, 7), -1, {}},
      {"pointer not a number, too large, past the end",
       digits.bytes(),
       std::string(512, '\0'),
       0,
       {"BAD", "BAD", "BAD"}},
      {"dBASE IV length past the end",
       dbt4_table.bytes(),
       dbt4,
       0,
       {"BAD", "BAD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_dir dir("memo");
    xbase_table* t = nullptr;
    // The version byte that starts the image decides the extension, because the memo file is
    // looked for under the name that belongs to the table's layout.
    const bool fox = c.table[0] == '\x30';
    ASSERT_EQ(c.attach, open_with_memo(dir, c.table, fox ? "t.fpt" : "t.dbt",
                                       c.memo, &t));
    table_guard guard(t);
    // After a failed attach the table is still open and has no memo, so there are no values to
    // read; the guard closes it as in the other cases.
    if (c.attach != 0) {
      EXPECT_FALSE(t->memo);
      continue;
    }
    for (std::size_t n = 0; n < c.want.size(); n++) {
      EXPECT_EQ(c.want[n], memo_text(t, static_cast<std::uint32_t>(n)))
          << "record " << n;
    }
  }
}

// The folder holds the table alone. The lookup fails, but still leaves in the buffer the path it
// would have accepted.
TEST(XbaseMemo, MissingFileGivesTheNameExpectedInTheCaseOfTheTable) {
  table_image fpt;
  fpt.version = 0x30;
  fpt.fields = {{"NOTE", 'M', 4, 0}};
  table_image dbt = fpt;
  dbt.version = 0x83;
  // The version byte chooses between FPT and DBT, and the table's own extension sets the case.
  // Only the last extension is replaced, so "people.v2.dbf" keeps its ".v2".
  struct {
    std::string table_name;
    std::string bytes;
    std::string expected;
  } const cases[] = {
      {"PEOPLE.DBF", fpt.bytes(), "PEOPLE.FPT"},
      {"people.dbf", dbt.bytes(), "people.dbt"},
      {"people.v2.dbf", dbt.bytes(), "people.v2.dbt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table_name);
    scoped_dir dir("missing");
    const std::string path = dir.path + "/" + c.table_name;
    ASSERT_TRUE(write_bytes(path, c.bytes));
    table_guard t{xbase_open(path.c_str(), O_RDONLY)};
    ASSERT_FALSE(xbase_failed(t.table));
    EXPECT_TRUE(xbase_has_memo_fields(t.table));
    char found[4096];
    EXPECT_EQ(-1, xbase_memo_path(path.c_str(), t.table, found, sizeof found));
    EXPECT_EQ(dir.path + "/" + c.expected, found);
  }
}

}  // namespace
