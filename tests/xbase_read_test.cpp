// Opening tables and reading records: header checks, descriptors, trimming,
// deleted records and positions, each on a table image built in the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/test_util.h"
#include "tests/xbase_image.h"
#include "xbase/xbase.h"

namespace {

// A table of one field and one live record holding content.
table_image one_field(char type, const std::string& content) {
  // The field is exactly as wide as content and the record is the live flag, a space, followed by
  // content, so no image padding gets between a test's bytes and the reader. The descriptor holds
  // the length in one byte, so content may have at most 255 bytes.
  table_image image;
  image.fields = {{"F", type, static_cast<std::uint8_t>(content.size()), 0}};
  image.records = {" " + content};
  return image;
}

TEST(XbaseByteOrder, ReadsAndWritesLowByteFirst) {
  // Low byte first: 0x02 + 0x01 * 256 = 258. The same arrays serve as the expected output of the
  // put functions below, so reading and writing are held to one byte order.
  const unsigned char b258[4] = {0x02, 0x01, 0x00, 0x00};
  EXPECT_EQ(258u, get_le32(b258));
  const unsigned char ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0xFFFFFFFFu, get_le32(ones));
  const unsigned char mixed[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(0x12345678u, get_le32(mixed));
  // The 16-bit reader gives a signed result: FF FF comes back as -1, not 65535. A caller that
  // wants the range above 32767 has to convert the value itself.
  EXPECT_EQ(-1, get_le16(ones));
  EXPECT_EQ(0x1234, get_le16(mixed + 2));

  unsigned char out[4] = {};
  put_le32(out, 258);
  EXPECT_EQ(0, std::memcmp(out, b258, 4));
  put_le32(out, 0x12345678u);
  EXPECT_EQ(0, std::memcmp(out, mixed, 4));
  unsigned char out16[2] = {};
  put_le16(out16, 258);
  EXPECT_EQ(0x02, out16[0]);
  EXPECT_EQ(0x01, out16[1]);
}

TEST(XbaseOpen, AcceptsTheFamilyAndVersionBytesWithALowBitSet) {
  // The image has the 32-byte layout, which 0x04 also opens with (dBASE IV
  // tables that some writers mark so); 0x80 and 0x10 name nothing.
  struct {
    // One of the low three bits is set in every accepted version here except 0x30, so a mask of
    // 0x07 alone would turn that one away. 0x00, 0x80 and 0x10 have those bits clear and are
    // refused.
    unsigned char version;
    bool opens;
    int has_memo;  // -1: not looked at
  } const cases[] = {
      {0x03, true, 0},   {0x83, true, 1},   {0x8B, true, -1}, {0x02, true, -1},
      {0x01, true, -1},  {0x00, false, -1}, {0x04, true, 0},  {0x30, true, -1},
      {0x80, false, -1}, {0xF5, true, 1},   {0x32, true, 0},  {0x10, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version byte " << int{c.version});
    scoped_file file("version.dbf");
    table_image image;
    image.version = c.version;
    table_guard t{open_image(file, image.bytes())};
    // The assertion stops the test before the line below could look into a handle that stands for
    // failure.
    ASSERT_EQ(c.opens, !xbase_failed(t.table));
    if (c.opens && c.has_memo >= 0) {
      EXPECT_EQ(c.has_memo, t.table->has_memo);
    }
  }
}

TEST(XbaseOpen, TakesHeaderAndDescriptors) {
  scoped_file file("header.dbf");
  table_image image;
  image.date[0] = 101;
  image.date[1] = 12;
  image.date[2] = 31;
  // Bytes after a name's NUL are not part of it; 11 bytes without a NUL
  // make an 11-character name.
  image.fields = {{std::string("ID\0XY", 5), 'N', 6, 2},
                  {"ELEVENCHARS", 'C', 200, 0},
                  {"WHEN", 'D', 8, 0}};
  // Four different bytes show a mix-up in byte order at once. The count is far larger than what
  // the file holds, yet the table opens: opening takes the number from the header and does not
  // compare it with the file size.
  image.record_count = 0x01020304;
  table_guard t{open_image(file, image.bytes())};
  ASSERT_FALSE(xbase_failed(t.table));
  xbase_table* table = t.table;
  EXPECT_EQ(101, table->year);
  EXPECT_EQ(12, table->month);
  EXPECT_EQ(31, table->day);
  EXPECT_EQ(0x01020304u, table->record_count);
  // Three descriptors give 32 + 3 * 32 + 1 = 129 bytes of header. A record is the flag byte and
  // the field widths, 1 + 6 + 200 + 8 = 215.
  EXPECT_EQ(129, table->header_length);
  EXPECT_EQ(215, table->record_length);
  EXPECT_EQ(0, table->current_record);
  // After opening, offset already stands at the first record, which is where the header ends.
  EXPECT_EQ(129, table->offset);
  ASSERT_EQ(3, table->field_count);
  EXPECT_STREQ("ID", table->fields[0].name);
  EXPECT_EQ('N', table->fields[0].type);
  EXPECT_EQ(6, table->fields[0].length);
  EXPECT_EQ(2, table->fields[0].decimals);
  EXPECT_STREQ("ELEVENCHARS", table->fields[1].name);
  EXPECT_EQ(200, table->fields[1].length);
  EXPECT_STREQ("WHEN", table->fields[2].name);
  EXPECT_EQ('D', table->fields[2].type);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const char* name = table->fields[i].name;
    // The loop begins at the terminating NUL and runs to the end of the array, so the X and Y
    // behind ID must have been cleared rather than merely hidden behind the NUL.
    for (std::size_t k = std::strlen(name); k < sizeof table->fields[i].name;
         k++) {
      EXPECT_EQ('\0', name[k]);
    }
  }
}

TEST(XbaseOpen, CountsFieldsUpToTheTerminatorWithinTheHeaderLength) {
  struct {
    const char* what;
    int fields_written;
    long header_length;
    // Two limits decide the count, whichever comes first. With two descriptors, a length of 129
    // would have room for a third, but the terminator at byte 96 ends the list. With three
    // descriptors, a length of 127 leaves 95 bytes after the first 32, which is two whole
    // descriptors.
    int field_count;
  } const cases[] = {
      {"exact header length", 2, 97, 2},
      {"one spare byte", 2, 98, 2},
      {"spare room after the terminator", 2, 129, 2},
      {"no fields", 0, 33, 0},
      {"header length cuts the last descriptor off", 3, 127, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_file file("count.dbf");
    table_image image;
    image.fields = {{"A", 'C', 3, 0}, {"B", 'C', 2, 0}, {"C", 'C', 1, 0}};
    image.fields.resize(static_cast<std::size_t>(c.fields_written));
    // A fixed length of 7 lets every row share the same two record strings. Two fields fill 1 + 3
    // + 2 = 6 of those bytes, so the last one belongs to no field, which the reader accepts.
    image.record_length = 7;
    image.header_length = c.header_length;
    image.records = {" abcdef", "*uvwxyz"};
    table_guard t{open_image(file, image.bytes())};
    ASSERT_FALSE(xbase_failed(t.table));
    EXPECT_EQ(c.field_count, t.table->field_count);
    EXPECT_EQ(c.header_length, t.table->header_length);
    // The records begin exactly at the header length.
    slots_guard s{t.table, xbase_alloc_record(t.table)};
    // Failure is a special pointer from xbase_fail, so a test against null would not notice it.
    // The row without fields must also get something other than that pointer.
    ASSERT_NE(xbase_fail<xbase_value>(), s.slots);
    EXPECT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, 0));
    if (c.field_count >= 1) {
      EXPECT_STREQ("abc", s.slots[0].value);
    }
    if (c.field_count >= 2) {
      EXPECT_STREQ("de", s.slots[1].value);
    }
    EXPECT_EQ(XBASE_DELETED, xbase_read_record(t.table, s.slots, 1));
  }
}

TEST(XbaseOpen, RefusesFilesWhoseHeaderCannotBeTrusted) {
  // Each broken image has a near miss beside it that opens.
  table_image good;
  // The intact image has a header of 32 + 2 * 32 + 1 = 97 bytes and records of 1 + 4 + 3 = 8. The
  // cuts at 31, 32, 70 and 97 bytes and the record lengths 7 and 9 below are chosen around these
  // numbers.
  good.fields = {{"A", 'C', 4, 0}, {"B", 'N', 3, 0}};
  good.records = {" abcd123"};
  const std::string bytes = good.bytes();
  auto with = [&](auto change) {
    // Each change is made on a fresh copy, so a row differs from the intact image in its own
    // change and nothing else.
    table_image image = good;
    change(image);
    return image.bytes();
  };
  std::string no_terminator = with([](table_image& i) {
    // Fields of length 0 keep the record at its single flag byte, so 256 of them cannot fail for
    // being wider than the record.
    i.fields.assign(256, {"X", 'C', 0, 0});
    i.record_length = 1;
    i.records.clear();
  });
  no_terminator.resize(32 + 32 * 256);  // 256 descriptors, no 0x0D
  std::string terminator_at_255 = no_terminator;
  // This overwrites the first byte of the descriptor with index 255, at 32 + 32 * 255 = 8192, and
  // so ends the list after 255 fields.
  terminator_at_255[32 + 32 * 255] = '\x0d';

  struct {
    const char* what;
    std::string bytes;
    // The two lengths have different upper limits: 0xFFFF is accepted as a record length, while a
    // header length is refused at 0x8000 already.
    bool opens;
  } const cases[] = {
      {"intact", bytes, true},
      {"empty file", "", false},
      {"header cut at 31 bytes", bytes.substr(0, 31), false},
      {"header only, descriptors missing", bytes.substr(0, 32), false},
      {"second descriptor cut short", bytes.substr(0, 70), false},
      {"descriptors whole, no record", bytes.substr(0, 97), true},
      {"header length 32", with([](table_image& i) { i.header_length = 32; }),
       false},
      {"header length 0", with([](table_image& i) { i.header_length = 0; }),
       false},
      {"header length 0x8000",
       with([](table_image& i) { i.header_length = 0x8000; }), false},
      {"header length 0xFFFF",
       with([](table_image& i) { i.header_length = 0xFFFF; }), false},
      {"record length 0", with([](table_image& i) { i.record_length = 0; }),
       false},
      {"fields one byte wider than the record",
       with([](table_image& i) { i.record_length = 7; }), false},
      {"record longer than its fields",
       with([](table_image& i) { i.record_length = 9; }), true},
      {"record length 0xFFFF, fields shorter",
       with([](table_image& i) { i.record_length = 0xFFFF; }), true},
      {"256 descriptors that the header length describes", no_terminator, true},
      {"255 descriptors and the terminator", terminator_at_255, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_file file("broken.dbf");
    table_guard t{open_image(file, c.bytes)};
    EXPECT_EQ(c.opens, !xbase_failed(t.table));
  }
  // A path that cannot be opened is reported in the same way as a header that is refused.
  EXPECT_TRUE(xbase_failed(xbase_open("no/such/dir/table.dbf", O_RDONLY)));
}

TEST(XbaseReadRecord, TrimsCharacterFieldsAtTheEndAndOthersAtTheFront) {
  struct {
    char type;
    // For type C, bytes up to 0x20 are cut from the end while leading blanks stay. Other types
    // lose such bytes at the front and keep trailing ones, so "12  " is unchanged. The lower-case
    // c is one of these others. 0xE9 must survive at the end of a text: compared as a signed char
    // it would be -23, fall below the blank and be cut.
    std::string content;
    std::string text;
  } const cases[] = {
      {'C', "AB  ", "AB"},
      {'C', " AB ", " AB"},
      {'C', "    ", ""},
      {'C', std::string("A\0B", 3), "A"},
      {'C', std::string("AB\0\0", 4), "AB"},
      {'C', "AB\x01\x1f", "AB"},
      {'C', "AB\x7f\xe9", "AB\x7f\xe9"},
      {'C', "AB!", "AB!"},
      {'N', "  12.50", "12.50"},
      {'N', "12  ", "12  "},
      {'N', std::string("\0\t 7", 4), "7"},
      {'D', " 20240131", "20240131"},
      {'L', "T", "T"},
      {'M', "         1", "1"},
      {'c', "ab  ", "ab  "},
      {'N', "     ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " [" << c.content << "]");
    scoped_file file("trim.dbf");
    table_guard t{open_image(file, one_field(c.type, c.content).bytes())};
    ASSERT_FALSE(xbase_failed(t.table));
    // Declared after the table guard, this guard is destroyed before it, so the table is still
    // there when the slots go.
    slots_guard s{t.table, xbase_alloc_record(t.table)};
    ASSERT_NE(xbase_fail<xbase_value>(), s.slots);
    ASSERT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, 0));
    // The slot is read as a C string, which ends at the first NUL. That is why A, NUL, B is
    // expected as plain "A".
    EXPECT_EQ(c.text, std::string(s.slots[0].value));
    EXPECT_EQ(c.type, s.slots[0].type);
    // The length in the slot stays the width from the descriptor and does not shrink with the
    // trimmed text.
    EXPECT_EQ(c.content.size(), s.slots[0].length);
  }
}

TEST(XbaseReadRecord, FindsFieldsAtTheirOffsets) {
  // Lengths 10, 5 and 8: record length 24; with header length 129, record 2
  // begins at byte 177 and its second field at byte 188.
  scoped_file file("offsets.dbf");
  table_image image;
  image.fields = {{"A", 'C', 10, 0}, {"B", 'C', 5, 0}, {"C", 'N', 8, 2}};
  image.header_length = 129;
  image.records = {" first     one  00001.00", " second    two      2.00",
                   " third     three    3.25"};
  const std::string bytes = image.bytes();
  // These two checks test the image itself. Record 2 starts at 129 + 2 * 24 = 177, its first field
  // one byte later behind the flag, and the second another 10 bytes on, at 188. If they hold, a
  // later mismatch comes from the reader.
  ASSERT_EQ("third", bytes.substr(178, 5));
  ASSERT_EQ("three", bytes.substr(188, 5));
  table_guard t{open_image(file, bytes)};
  ASSERT_FALSE(xbase_failed(t.table));
  EXPECT_EQ(24, t.table->record_length);
  slots_guard s{t.table, xbase_alloc_record(t.table)};
  ASSERT_NE(xbase_fail<xbase_value>(), s.slots);
  ASSERT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, 2));
  EXPECT_STREQ("third", s.slots[0].value);
  EXPECT_STREQ("three", s.slots[1].value);
  EXPECT_STREQ("3.25", s.slots[2].value);
  EXPECT_EQ(2, t.table->current_record);
  // A successful read leaves offset just behind the record, at 201, where record 3 would begin.
  EXPECT_EQ(177 + 24, t.table->offset);
  // Going back from record 2 to record 0 needs a new position. The leading zeros of the number are
  // content, not padding, and stay.
  ASSERT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, 0));
  EXPECT_STREQ("00001.00", s.slots[2].value);
}

TEST(XbaseReadView, GivesTheRecordBytesAndEachFieldWithItsNulBytes) {
  scoped_file file("view.dbf");
  table_image image;
  image.fields = {{"A", 'C', 4, 0}, {"B", 'N', 5, 0}, {"C", 'X', 3, 0}};
  // Each record has 1 + 4 + 5 + 3 = 13 bytes. The explicit size is needed because the first one
  // contains NUL bytes, at which a plain literal would end.
  image.records = {std::string(" a\0b  0012\0\x01Z", 13), "*gone    1abc"};
  table_guard t{open_image(file, image.bytes())};
  ASSERT_FALSE(xbase_failed(t.table));
  // Field offsets count from the start of the record, flag included, so the first field is at 1
  // and the next ones at 1 + 4 = 5 and 5 + 5 = 10.
  EXPECT_EQ(1u, t.table->fields[0].offset);
  EXPECT_EQ(5u, t.table->fields[1].offset);
  EXPECT_EQ(10u, t.table->fields[2].offset);

  xbase_record record;
  ASSERT_EQ(XBASE_VALID, xbase_read_view(t.table, 0, &record));
  EXPECT_EQ(0u, record.number);
  // The string is built from pointer and size, since a span may contain NUL bytes and need not end
  // in one.
  const auto text = [](xbase_span s) {
    return std::string(reinterpret_cast<const char*>(s.data), s.size);
  };
  EXPECT_EQ(std::string("a\0b ", 4),
            text(xbase_field_bytes(t.table, record, 0)));
  // A NUL inside a value stays; padding goes by the type's side.
  EXPECT_EQ(std::string("a\0b", 3),
            text(xbase_field_value(t.table, record, 0)));
  EXPECT_EQ("0012", text(xbase_field_value(t.table, record, 1)));
  // A letter the type table does not know is padded at the start.
  EXPECT_EQ("Z", text(xbase_field_value(t.table, record, 2)));
  EXPECT_EQ(33 + 32 * 3 + 13, t.table->offset);

  // A view of a deleted record is filled in and its fields can be read, whereas xbase_read_record
  // leaves the slots as they were.
  ASSERT_EQ(XBASE_DELETED, xbase_read_view(t.table, 1, &record));
  EXPECT_EQ("1", text(xbase_field_value(t.table, record, 1)));
  EXPECT_EQ(33 + 32 * 3 + 13, t.table->offset);  // start of the deleted one
  EXPECT_EQ(-1, xbase_read_view(t.table, 2, &record));
  EXPECT_EQ(1u, record.number);  // untouched
}

TEST(XbaseReadRecord, DeletedRecordLeavesSlotsAloneAndOtherFlagsAreLive) {
  scoped_file file("flags.dbf");
  table_image image;
  image.fields = {{"NAME", 'C', 4, 0}};
  // The star, 0x2A, is the one flag here that marks a deleted record. NUL and X count as live, so
  // a reader that insisted on a blank would lose records 2 and 3.
  image.records = {" live", "*gone", std::string("\0zero", 5), "Xodd ",
                   "\x2a"
                   "more"};
  table_guard t{open_image(file, image.bytes())};
  ASSERT_FALSE(xbase_failed(t.table));
  slots_guard s{t.table, xbase_alloc_record(t.table)};
  ASSERT_NE(xbase_fail<xbase_value>(), s.slots);

  ASSERT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, 0));
  EXPECT_STREQ("live", s.slots[0].value);
  EXPECT_EQ(XBASE_DELETED, xbase_read_record(t.table, s.slots, 1));
  EXPECT_STREQ("live", s.slots[0].value);
  // The deleted record becomes the current one although its text is not delivered, while offset
  // stays at its first byte, 65 + 5 = 70, instead of moving past it.
  EXPECT_EQ(1, t.table->current_record);
  EXPECT_EQ(33 + 32 + 5, t.table->offset);  // start of the deleted record
  EXPECT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, 2));
  EXPECT_STREQ("zero", s.slots[0].value);
  EXPECT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, 3));
  EXPECT_STREQ("odd", s.slots[0].value);
  EXPECT_EQ(XBASE_DELETED, xbase_read_record(t.table, s.slots, 4));
  EXPECT_STREQ("odd", s.slots[0].value);
}

TEST(XbaseReadRecord, RefusesRecordsTheFileDoesNotHoldAndStaysUsable) {
  scoped_file file("short.dbf");
  table_image image;
  image.fields = {{"NAME", 'C', 4, 0}};
  image.records = {" abcd", " efgh"};
  // The header promises five records, but only two are complete, so the count cannot be what
  // protects a read of records 2 to 4.
  image.record_count = 5;
  std::string bytes = image.bytes();
  bytes += " ij";  // a third record cut short
  table_guard t{open_image(file, bytes)};
  ASSERT_FALSE(xbase_failed(t.table));
  slots_guard s{t.table, xbase_alloc_record(t.table)};
  ASSERT_NE(xbase_fail<xbase_value>(), s.slots);
  ASSERT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, 1));
  // Record 2 has three of its five bytes and records 3 and 4 lie beyond them. The last number
  // tests the arithmetic: 0xFFFFFFFF * 5 wraps in 32 bits to -5, which would lead to byte 65 - 5 =
  // 60, inside the header.
  for (std::uint32_t n : {2u, 3u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(-1, xbase_read_record(t.table, s.slots, n));
    EXPECT_STREQ("efgh", s.slots[0].value);
    // Unlike a deleted record, a failed read does not move current_record, and the slots keep the
    // text of the last good read.
    EXPECT_EQ(1, t.table->current_record);
  }
  EXPECT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, 0));
  EXPECT_STREQ("abcd", s.slots[0].value);
}

TEST(XbaseReadRecord, ReadsTheSameTextsInAnyOrder) {
  // Enough records that a front-to-back reading crosses many file reads.
  constexpr int COUNT = 3000;
  table_image image;
  image.fields = {{"N", 'N', 6, 0}, {"TEXT", 'C', 120, 0}};
  // The longest text has 7 + 4 + 96 = 107 characters, so the padding to 120 below cannot get a
  // negative count. The changing number of x makes neighbouring records differ in length.
  auto text_of = [](int i) {
    return "record " + std::to_string(i) + std::string(i % 97, 'x');
  };
  for (int i = 0; i < COUNT; i++) {
    std::string number = std::to_string(i);
    std::string text = text_of(i);
    // Every seventh record, from number 3 on, is deleted, so reading meets both kinds in each
    // order.
    image.records.push_back((i % 7 == 3 ? "*" : " ") +
                            std::string(6 - number.size(), ' ') + number +
                            text + std::string(120 - text.size(), ' '));
  }
  scoped_file file("order.dbf");
  table_guard t{open_image(file, image.bytes())};
  ASSERT_FALSE(xbase_failed(t.table));
  slots_guard s{t.table, xbase_alloc_record(t.table)};
  ASSERT_NE(xbase_fail<xbase_value>(), s.slots);

  std::vector<int> order;
  for (int i = 0; i < COUNT; i++) order.push_back(i);
  for (int i = COUNT - 1; i >= 0; i--) order.push_back(i);
  // 1237 and 3000 have no common factor, so this visits each record once in a scattered order. The
  // largest product, 2999 * 1237 = 3709763, fits an int.
  for (int i = 0; i < COUNT; i++) order.push_back((i * 1237) % COUNT);
  for (int n : order) {
    int result =
        xbase_read_record(t.table, s.slots, static_cast<std::uint32_t>(n));
    if (n % 7 == 3) {
      ASSERT_EQ(XBASE_DELETED, result) << n;
      // The slots still hold the text of an earlier live record here, so there is nothing to
      // compare.
      continue;
    }
    ASSERT_EQ(XBASE_VALID, result) << n;
    ASSERT_EQ(std::to_string(n), s.slots[0].value) << n;
    ASSERT_EQ(text_of(n), s.slots[1].value) << n;
  }
}

TEST(XbaseReadRecord, CopiesDescriptorNamesAfreshAtEveryRead) {
  scoped_file file("names.dbf");
  table_image image;
  image.fields = {{"KEEP", 'C', 2, 0}, {"DROP", 'C', 2, 0}};
  image.records = {" abcd", " efgh"};
  table_guard t{open_image(file, image.bytes())};
  ASSERT_FALSE(xbase_failed(t.table));
  slots_guard s{t.table, xbase_alloc_record(t.table)};
  ASSERT_NE(xbase_fail<xbase_value>(), s.slots);
  EXPECT_STREQ("KEEP", s.slots[0].name);
  EXPECT_EQ(2, s.slots[0].length);
  ASSERT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, 0));
  // The names are changed in the open handle after the slots were allocated. The slots must follow
  // at the next read, and an empty name must not keep the field's value from being read.
  t.table->fields[1].name[0] = '\0';
  std::strcpy(t.table->fields[0].name, "kept");
  // Record 0 comes last, so the values checked after the loop are "ab" and "cd" again.
  for (std::uint32_t n : {1u, 0u}) {
    ASSERT_EQ(XBASE_VALID, xbase_read_record(t.table, s.slots, n));
    EXPECT_STREQ("kept", s.slots[0].name);
    EXPECT_STREQ("", s.slots[1].name);
  }
  EXPECT_STREQ("ab", s.slots[0].value);
  EXPECT_STREQ("cd", s.slots[1].value);
}

TEST(XbaseAllocRecord, GivesEverySlotItsDescriptorAndRoomForItsText) {
  scoped_file file("alloc.dbf");
  table_image image;
  // Widths 0 and 255 are the ends of what the one-byte length can hold.
  image.fields = {
      {"EMPTY", 'C', 0, 0}, {"WIDE", 'C', 255, 0}, {"NUM", 'N', 9, 3}};
  table_guard t{open_image(file, image.bytes())};
  ASSERT_FALSE(xbase_failed(t.table));
  slots_guard s{t.table, xbase_alloc_record(t.table)};
  ASSERT_NE(xbase_fail<xbase_value>(), s.slots);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const xbase_field& f = t.table->fields[i];
    EXPECT_STREQ(f.name, s.slots[i].name);
    EXPECT_EQ(f.type, s.slots[i].type);
    EXPECT_EQ(f.length, s.slots[i].length);
    EXPECT_EQ(f.decimals, s.slots[i].decimals);
    // The sanitizer catches a buffer shorter than length + 1.
    std::memset(s.slots[i].value, 'z', f.length + 1u);
  }
  // The buffers do not overlap.
  s.slots[0].value[0] = '\0';
  // Slot 0 has room for one byte, which was just set to NUL. All 256 bytes of slot 1 must still be
  // z, and the explicit size is needed because the fill overwrote its terminator.
  EXPECT_EQ(std::string(255, 'z') + "z", std::string(s.slots[1].value, 256));

  table_image bare;
  scoped_file bare_file("bare.dbf");
  table_guard b{open_image(bare_file, bare.bytes())};
  ASSERT_FALSE(xbase_failed(b.table));
  slots_guard none{b.table, xbase_alloc_record(b.table)};
  // A table without fields needs no slot, yet the result must differ from the failure pointer, or
  // callers would take such a table for an error.
  EXPECT_NE(xbase_fail<xbase_value>(), none.slots);
}

TEST(XbaseTable, OwnerReleasesEverythingByClosingAndDeleting) {
  // The programs never call xbase_close: they close fd and delete the
  // handle themselves, so the handle must own every block it keeps. The
  // leak checker of the test build reports anything left behind.
  scoped_file file("owner.dbf");
  table_image image;
  image.fields = {{"A", 'C', 3, 0}, {"B", 'N', 4, 1}};
  image.records = {" abc 1.5", "*def 2.5", " ghi 3.5"};
  xbase_table* table = open_image(file, image.bytes());
  ASSERT_FALSE(xbase_failed(table));
  for (std::uint32_t n = 0; n < 3; n++) {
    xbase_value* slots = xbase_alloc_record(table);
    ASSERT_NE(xbase_fail<xbase_value>(), slots);
    // Record 1 is deleted and returns XBASE_DELETED, so the loop rules out -1 instead of asking
    // for XBASE_VALID.
    EXPECT_NE(-1, xbase_read_record(table, slots, n));
    xbase_free_record(table, slots);
  }
  // The descriptor is closed first because it can no longer be read from the handle after the
  // delete.
  close(table->fd);
  delete table;

  scoped_file out("owner_out.dbf");
  table = xbase_create(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_FALSE(xbase_failed(table));
  ASSERT_EQ(0, xbase_add_field(table, "A", 'C', 3, 0));
  ASSERT_EQ(0, xbase_write_header(table));
  ASSERT_EQ(0, xbase_write_fields(table));
  for (int i = 0; i < 3; i++) {
    xbase_value* slots = xbase_alloc_record(table);
    ASSERT_NE(xbase_fail<xbase_value>(), slots);
    std::strcpy(slots[0].value, "xyz");
    EXPECT_EQ(0, xbase_write_record(table, slots, table->record_count + 1));
    xbase_free_record(table, slots);
  }
  // Appended records may still wait in memory, and a plain close of the descriptor knows nothing
  // of them. Writing the header again brings them into the file along with the count.
  ASSERT_EQ(0, xbase_write_header(table));
  close(table->fd);
  delete table;
  // 65 bytes of header and three records of 1 + 3 bytes make 77, so no end mark follows the
  // records on this path.
  EXPECT_EQ(65u + 3 * 4, read_bytes(out.path).size());
}

}  // namespace
