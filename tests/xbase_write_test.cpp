// Creating tables: fields in memory, header and descriptor bytes, record
// formatting, appending and writing in place; every written file is checked
// byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/test_util.h"
#include "tests/xbase_image.h"
#include "xbase/xbase.h"

namespace {

// Tables made with these flags cannot be read through their own handle, so the tests read the file
// by its path or open it again. Tests that read through the writing handle pass O_RDWR instead.
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_TRUNC;

// Today's local date as the header stores it: year - 1900, month, day.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year already counts from 1900, but tm_mon starts at 0 and needs the 1 added. 31 December
  // 2024 gives the bytes 124, 12 and 31.
  return {static_cast<char>(local.tm_year), static_cast<char>(local.tm_mon + 1),
          static_cast<char>(local.tm_mday)};
}

// The 32 header bytes the writer should produce, dated date.
std::string header(const std::string& date, std::uint32_t count,
                   std::uint16_t header_length, std::uint16_t record_length) {
  std::string h(32, '\0');
  unsigned char* b = reinterpret_cast<unsigned char*>(h.data());
  b[0] = 0x03;
  // date must have exactly three bytes. The string then keeps its size and its buffer, so b stays
  // valid for the writes that follow and they land at their proper offsets.
  h.replace(1, 3, date);
  put_le32(b + 4, count);
  put_le16(b + 8, header_length);
  put_le16(b + 10, record_length);
  return h;
}

// Writes one record of the given texts with xbase_write_record(table, n).
// The slots point at the test's own copies while the record is written, so
// that a text may also be longer than its field.
int write_texts(xbase_table* table, std::vector<std::string> texts,
                std::uint32_t n) {
  slots_guard s(table, xbase_alloc_record(table));
  if (s.slots == xbase_fail<xbase_value>()) return -1;
  // Texts that are left out become empty and surplus ones are dropped, so there is one text for
  // each field. This has to come before the pointers are taken, because resizing may move the
  // strings.
  texts.resize(table->field_count);
  std::vector<char*> own(table->field_count);
  for (std::size_t i = 0; i < texts.size(); i++) {
    // The slot's own buffer is remembered, since the pointer to it is about to be replaced by one
    // into texts.
    own[i] = s.slots[i].value;
    s.slots[i].value = texts[i].data();
  }
  int result = xbase_write_record(table, s.slots, n);
  // The buffers go back into the slots before the guard is destroyed, or it would be left with
  // pointers into texts. Keeping the result in a variable makes this happen after a failed write
  // as well.
  for (std::size_t i = 0; i < texts.size(); i++) s.slots[i].value = own[i];
  return result;
}

TEST(XbaseCreate, StartsAnEmptyTableInATruncatedFile) {
  scoped_file file("create.dbf");
  ASSERT_TRUE(write_bytes(file.path, "old contents"));
  chmod(file.path.c_str(), 0600);
  table_guard t(xbase_create(file.path.c_str(), CREATE_FLAGS));
  ASSERT_FALSE(xbase_failed(t.table));
  xbase_table* table = t.table;
  EXPECT_GE(table->fd, 0);
  EXPECT_EQ(0, table->offset);
  EXPECT_EQ(0, table->has_memo);
  EXPECT_EQ(0, table->year + table->month + table->day);
  // An empty table already counts the 32 header bytes and the terminator, and a record without
  // fields still has its flag byte.
  EXPECT_EQ(33, table->header_length);
  EXPECT_EQ(0u, table->record_count);
  EXPECT_EQ(0, table->current_record);
  EXPECT_EQ(1, table->record_length);
  EXPECT_EQ(0, table->field_count);
  // Creating the table empties the file but writes nothing. The header appears with the first
  // xbase_write_header.
  EXPECT_EQ("", read_bytes(file.path));

  // A file that the call creates gets the mode 0644, less the umask.
  scoped_file fresh("fresh.dbf");
  table_guard f(xbase_create(fresh.path.c_str(), CREATE_FLAGS));
  ASSERT_FALSE(xbase_failed(f.table));
  // The umask can be read only by setting it, so it is set to 0 for a moment and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(0, stat(fresh.path.c_str(), &st));
  // With a umask of 022 the mode stays 0644, with 077 it becomes 0600. The mask 0777 removes the
  // file type from st_mode.
  EXPECT_EQ(0644 & ~mask, st.st_mode & 0777);

  EXPECT_TRUE(xbase_failed(xbase_create("no/such/dir/t.dbf", CREATE_FLAGS)));
  // Without O_CREAT a missing file is not made.
  scoped_file missing("missing.dbf");
  EXPECT_TRUE(xbase_failed(xbase_create(missing.path.c_str(), O_WRONLY)));
}

TEST(XbaseWriteHeader, TableWithoutFieldsIsHeaderAndTerminator) {
  scoped_file file("nofields.dbf");
  table_guard t(xbase_create(file.path.c_str(), CREATE_FLAGS));
  ASSERT_FALSE(xbase_failed(t.table));
  ASSERT_EQ(0, xbase_write_header(t.table));
  ASSERT_EQ(0, xbase_write_fields(t.table));
  std::string bytes = read_bytes(file.path);
  ASSERT_EQ(33u, bytes.size());
  // Date bytes are compared separately: midnight may pass in between.
  EXPECT_EQ(header(bytes.substr(1, 3), 0, 33, 1), bytes.substr(0, 32));
  // The terminator comes from xbase_write_fields, which has to be called for a table without
  // fields too.
  EXPECT_EQ('\x0d', bytes[32]);
}

TEST(XbaseWriteHeader, StampsTodaysLocalDateAndTheMemoFlag) {
  scoped_file file("date.dbf");
  table_guard t(xbase_create(file.path.c_str(), CREATE_FLAGS));
  ASSERT_FALSE(xbase_failed(t.table));
  // The date is taken before and after the write, so the test also holds when midnight falls
  // between them.
  std::string before = today();
  ASSERT_EQ(0, xbase_write_header(t.table));
  std::string after = today();
  std::string date = read_bytes(file.path).substr(1, 3);
  EXPECT_TRUE(date == before || date == after);
  // Years from 2000 on are stored as 100 and more, not as two digits.
  EXPECT_GE(static_cast<unsigned char>(date[0]), 100);
  // The stamp goes into the file alone, and the date in the handle keeps its zeros.
  EXPECT_EQ(0, t.table->year + t.table->month + t.table->day);

  t.table->has_memo = 1;
  // A repeated call rewrites the header at the start of the file. The memo flag adds 0x80 to the
  // version byte, which turns 0x03 into 0x83.
  ASSERT_EQ(0, xbase_write_header(t.table));
  EXPECT_EQ('\x83', read_bytes(file.path)[0]);

  // The language driver of the handle goes into byte 29.
  t.table->language_driver = 0x57;
  ASSERT_EQ(0, xbase_write_header(t.table));
  EXPECT_EQ('\x57', read_bytes(file.path)[29]);
}

TEST(XbaseAddField, GrowsHeaderAndRecordAndWritesDescriptors) {
  scoped_file file("fields.dbf");
  table_guard t(xbase_create(file.path.c_str(), CREATE_FLAGS));
  ASSERT_FALSE(xbase_failed(t.table));
  xbase_table* table = t.table;
  ASSERT_EQ(0, xbase_add_field(table, "NAME", 'C', 20, 0));
  ASSERT_EQ(0, xbase_add_field(table, "AMOUNT", 'N', 10, 2));
  ASSERT_EQ(0, xbase_add_field(table, "TWELVECHARSX", 'C', 1, 0));
  ASSERT_EQ(0, xbase_add_field(table, "ELEVENCHARS", 'D', 8, 0));
  // Four descriptors give 32 + 4 * 32 + 1 = 161, and the record has 1 + 20 + 10 + 1 + 8 = 40
  // bytes. Both grow with each added field, before anything is written.
  EXPECT_EQ(161, table->header_length);
  EXPECT_EQ(40, table->record_length);
  ASSERT_EQ(4, table->field_count);
  EXPECT_STREQ("NAME", table->fields[0].name);
  EXPECT_EQ('N', table->fields[1].type);
  EXPECT_EQ(10, table->fields[1].length);
  EXPECT_EQ(2, table->fields[1].decimals);
  // In memory a name keeps 11 characters and stays terminated.
  EXPECT_STREQ("TWELVECHARS", table->fields[2].name);
  EXPECT_STREQ("ELEVENCHARS", table->fields[3].name);

  ASSERT_EQ(0, xbase_write_header(table));
  ASSERT_EQ(0, xbase_write_fields(table));
  std::string bytes = read_bytes(file.path);
  ASSERT_EQ(161u, bytes.size());
  EXPECT_EQ(header(bytes.substr(1, 3), 0, 161, 40), bytes.substr(0, 32));
  struct {
    // The file keeps one character less than the handle: 10 and a NUL. ELEVENCHARS is whole in
    // memory but reads ELEVENCHAR in the file, so names that differ only in the eleventh character
    // become equal there.
    std::string name;  // all 11 bytes
    char type;
    int length, decimals;
  } const want[] = {
      {std::string("NAME\0\0\0\0\0\0\0", 11), 'C', 20, 0},
      {std::string("AMOUNT\0\0\0\0\0", 11), 'N', 10, 2},
      {std::string("TWELVECHAR\0", 11), 'C', 1, 0},
      {std::string("ELEVENCHAR\0", 11), 'D', 8, 0},
  };
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    std::string d = bytes.substr(32 + 32 * static_cast<std::size_t>(i), 32);
    // A descriptor is 11 bytes of name, the type and 20 more bytes, 32 together. Length and
    // decimals are set at 16 and 17, and everything else must be zero.
    std::string expected = want[i].name + want[i].type + std::string(20, '\0');
    expected[16] = static_cast<char>(want[i].length);
    expected[17] = static_cast<char>(want[i].decimals);
    EXPECT_EQ(expected, d);
  }
  EXPECT_EQ('\x0d', bytes[160]);
}

TEST(XbaseAddField, StopsAt255Fields) {
  scoped_file file("many.dbf");
  table_guard t(xbase_create(file.path.c_str(), CREATE_FLAGS));
  ASSERT_FALSE(xbase_failed(t.table));
  for (int i = 0; i < 255; i++) {
    // The same name is accepted 255 times, so adding a field does not look for duplicates.
    ASSERT_EQ(0, xbase_add_field(t.table, "F", 'C', 255, 0)) << i;
  }
  EXPECT_EQ(-1, xbase_add_field(t.table, "ONEMORE", 'C', 1, 0));
  EXPECT_EQ(255, t.table->field_count);
  // The refused field must leave both sizes alone: 32 + 32 * 255 + 1 = 8193 for the header and 1 +
  // 255 * 255 = 65026 for the record, which still fits 16 bits unsigned.
  EXPECT_EQ(32 + 32 * 255 + 1, t.table->header_length);
  EXPECT_EQ(1 + 255 * 255, t.table->record_length);
}

TEST(XbaseWriteRecord, PadsCutsAndFormatsEachValue) {
  struct {
    char type;
    int length, decimals;
    std::string text;
    // Type C is padded at the end, the others at the front, and a text that is too long loses its
    // end. With decimals, an N text is turned into a number and printed anew: 123.456 becomes
    // 123.46 and is then cut to "123.4". Without decimals the text is stored as it is, so 12.7
    // keeps its fraction. An empty text stays blank and does not become 0.00.
    std::string stored;
  } const cases[] = {
      {'C', 5, 0, "ABC", "ABC  "},
      {'C', 5, 0, "ABCDEFG", "ABCDE"},
      {'C', 5, 0, "", "     "},
      {'C', 5, 0, "  x", "  x  "},
      {'N', 8, 2, "3.14159", "    3.14"},
      {'N', 8, 2, "not a number", "    0.00"},
      {'N', 8, 2, "  -2.5e1xyz", "  -25.00"},
      {'N', 8, 2, "2.675", "    2.67"},  // the double is just below 2.675
      {'N', 5, 2, "123.456", "123.4"},
      {'N', 10, 0, "42", "        42"},
      {'N', 5, 0, "12.7", " 12.7"},
      {'N', 5, 0, "1234567", "12345"},
      {'N', 5, 0, "", "     "},
      {'N', 6, 3, "", "      "},
      {'D', 8, 0, "20241231", "20241231"},
      {'L', 3, 0, "T", "  T"},
      {'N', 12, 10, "1", "1.0000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << c.length << "." << c.decimals
                                    << " [" << c.text << "]");
    scoped_file file("values.dbf");
    table_guard t(xbase_create(file.path.c_str(), CREATE_FLAGS));
    ASSERT_FALSE(xbase_failed(t.table));
    // Neighbours on both sides show that nothing spills out of the field.
    ASSERT_EQ(0, xbase_add_field(t.table, "L", 'C', 2, 0));
    ASSERT_EQ(0, xbase_add_field(t.table, "V", c.type,
                                 static_cast<std::uint8_t>(c.length),
                                 static_cast<std::uint8_t>(c.decimals)));
    ASSERT_EQ(0, xbase_add_field(t.table, "R", 'C', 2, 0));
    ASSERT_EQ(0, xbase_write_header(t.table));
    ASSERT_EQ(0, xbase_write_fields(t.table));
    ASSERT_EQ(0, write_texts(t.table, {"<<", c.text, ">>"}, 1));
    // The second header write makes sure that the record has reached the file before the file is
    // read by its path.
    ASSERT_EQ(0, xbase_write_header(t.table));
    std::string bytes = read_bytes(file.path);
    // Three fields put the first record at 32 + 3 * 32 + 1 = 129. The comparison runs to the end
    // of the file, so extra bytes behind the record would show too.
    EXPECT_EQ(" <<" + c.stored + ">>", bytes.substr(129));
  }
}

TEST(XbaseWriteRecord, AppendsBehindEachOtherAndCountsOnlyInMemory) {
  scoped_file file("append.dbf");
  table_guard t(xbase_create(file.path.c_str(), CREATE_FLAGS));
  ASSERT_FALSE(xbase_failed(t.table));
  xbase_table* table = t.table;
  ASSERT_EQ(0, xbase_add_field(table, "A", 'C', 3, 0));
  ASSERT_EQ(0, xbase_add_field(table, "B", 'N', 4, 1));
  ASSERT_EQ(0, xbase_write_header(table));
  ASSERT_EQ(0, xbase_write_fields(table));
  const std::vector<std::vector<std::string>> rows = {
      {"one", "1"}, {"two", "2.25"}, {"", "-3"}};
  for (const auto& row : rows) {
    // A number above record_count appends, and record_count + 1 is the smallest such number.
    ASSERT_EQ(0, write_texts(table, row, table->record_count + 1));
  }
  EXPECT_EQ(3u, table->record_count);
  // The header has 97 bytes and a record 1 + 3 + 4 = 8, so offset ends at 121, behind the third
  // record.
  EXPECT_EQ(97 + 3 * 8, table->offset);
  // The flush brings waiting records into the file but leaves the header alone, so a program that
  // stops here leaves records the header does not count.
  ASSERT_EQ(0, xbase_flush(table));
  std::string bytes = read_bytes(file.path);
  // The header in the file keeps its count until it is written again.
  EXPECT_EQ(0u, get_le32(reinterpret_cast<const unsigned char*>(&bytes[4])));
  // 2.25 is exact in binary and lies halfway between 2.2 and 2.3, and the tie goes to the even
  // digit, 2.2. In the last record the empty text gives three blanks behind the blank flag.
  EXPECT_EQ(" one 1.0 two 2.2    -3.0", bytes.substr(97));
  ASSERT_EQ(0, xbase_write_header(table));
  bytes = read_bytes(file.path);
  EXPECT_EQ(3u, get_le32(reinterpret_cast<const unsigned char*>(&bytes[4])));
  // Writing the header at the end changes bytes at the front and leaves the file length as it was.
  EXPECT_EQ(97u + 3 * 8, bytes.size());
}

TEST(XbaseClose, WritesRecordsThatStillWait) {
  scoped_file file("close.dbf");
  xbase_table* table = xbase_create(file.path.c_str(), CREATE_FLAGS);
  ASSERT_FALSE(xbase_failed(table));
  ASSERT_EQ(0, xbase_add_field(table, "A", 'C', 3, 0));
  ASSERT_EQ(0, xbase_write_header(table));
  ASSERT_EQ(0, xbase_write_fields(table));
  ASSERT_EQ(0, write_texts(table, {"one"}, 1));
  ASSERT_EQ(0, write_texts(table, {"two"}, 2));
  // Nothing has flushed the two records or rewritten the header, so the close itself has to write
  // them. The handle is plain, without a guard, because this call ends its use.
  xbase_close(table);
  EXPECT_EQ(" one two", read_bytes(file.path).substr(65));
}

TEST(XbaseWriteRecord, OverwritesCountedRecordsInPlace) {
  scoped_file file("inplace.dbf");
  table_guard t(xbase_create(file.path.c_str(), O_RDWR | O_CREAT | O_TRUNC));
  ASSERT_FALSE(xbase_failed(t.table));
  xbase_table* table = t.table;
  ASSERT_EQ(0, xbase_add_field(table, "A", 'C', 3, 0));
  ASSERT_EQ(0, xbase_write_header(table));
  ASSERT_EQ(0, xbase_write_fields(table));
  for (const char* text : {"aaa", "bbb", "ccc"}) {
    // Passing record_count without the 1 would write at the same place but leave the count
    // unchanged, as the write of "ddd" below shows.
    ASSERT_EQ(0, write_texts(table, {text}, table->record_count + 1));
  }
  // Record 1, counted from 0, is the second one.
  ASSERT_EQ(0, write_texts(table, {"BBB"}, 1));
  EXPECT_EQ(3u, table->record_count);
  // An in-place write leaves offset behind the record it wrote, 65 + 2 * 4 = 73, and not at the
  // end of the table. The next append has to find its position from the count.
  EXPECT_EQ(65 + 2 * 4, table->offset);
  ASSERT_EQ(0, write_texts(table, {"AAA"}, 0));
  // A number equal to the count writes just behind the last record, as an
  // existing one: the count stays.
  ASSERT_EQ(0, write_texts(table, {"ddd"}, 3));
  EXPECT_EQ(3u, table->record_count);
  ASSERT_EQ(0, xbase_write_header(table));
  std::string bytes = read_bytes(file.path);
  EXPECT_EQ(" AAA BBB ccc ddd", bytes.substr(65));
  // An appended record takes the place of number record_count: there the
  // uncounted one lies.
  ASSERT_EQ(0, write_texts(table, {"eee"}, 0xFFFFFFFFu));
  EXPECT_EQ(4u, table->record_count);
  ASSERT_EQ(0, xbase_write_header(table));
  EXPECT_EQ(" AAA BBB ccc eee", read_bytes(file.path).substr(65));
}

TEST(XbaseWriteRecord, ReportsFailedWrites) {
  scoped_file file("readonly.dbf");
  // The file has to exist beforehand, because O_RDONLY without O_CREAT does not make one.
  ASSERT_TRUE(write_bytes(file.path, ""));
  // A descriptor open for reading only: every write fails.
  table_guard t(xbase_create(file.path.c_str(), O_RDONLY));
  ASSERT_FALSE(xbase_failed(t.table));
  // Adding a field changes the handle alone and therefore succeeds even though the descriptor
  // cannot be written.
  ASSERT_EQ(0, xbase_add_field(t.table, "A", 'C', 3, 0));
  EXPECT_EQ(-1, xbase_write_header(t.table));
  EXPECT_EQ(-1, xbase_write_fields(t.table));
  EXPECT_EQ(-1, write_texts(t.table, {"abc"}, 0));
  EXPECT_EQ(0u, t.table->record_count);
}

TEST(XbaseWriteRecord, WrittenTableReadsBackThroughOpen) {
  scoped_file file("roundtrip.dbf");
  {
    // The inner block ends the writer's guard before the file is opened for reading, so the two
    // handles do not overlap.
    table_guard t(xbase_create(file.path.c_str(), CREATE_FLAGS));
    ASSERT_FALSE(xbase_failed(t.table));
    ASSERT_EQ(0, xbase_add_field(t.table, "NAME", 'C', 12, 0));
    ASSERT_EQ(0, xbase_add_field(t.table, "QTY", 'N', 6, 0));
    ASSERT_EQ(0, xbase_add_field(t.table, "PRICE", 'N', 9, 3));
    ASSERT_EQ(0, xbase_write_header(t.table));
    ASSERT_EQ(0, xbase_write_fields(t.table));
    for (int i = 0; i < 5000; i++) {
      // 5000 records of 1 + 12 + 6 + 9 = 28 bytes make 140000 bytes. The longest texts, "item
      // 4999" and "4999.500", fit their fields, so nothing is cut on the way.
      ASSERT_EQ(0, write_texts(t.table,
                               {"item " + std::to_string(i), std::to_string(i),
                                std::to_string(i) + ".5"},
                               t.table->record_count + 1));
    }
    // Without this second write the header would keep the count of 0 from before the loop, and the
    // reader would see an empty table.
    ASSERT_EQ(0, xbase_write_header(t.table));
  }
  table_guard r(xbase_open(file.path.c_str(), O_RDONLY));
  ASSERT_FALSE(xbase_failed(r.table));
  ASSERT_EQ(5000u, r.table->record_count);
  ASSERT_EQ(3, r.table->field_count);
  EXPECT_STREQ("PRICE", r.table->fields[2].name);
  slots_guard s(r.table, xbase_alloc_record(r.table));
  ASSERT_NE(xbase_fail<xbase_value>(), s.slots);
  // First, last, then a record in between, so the reader has to jump both forwards and backwards.
  for (std::uint32_t n : {0u, 4999u, 1234u}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(XBASE_VALID, xbase_read_record(r.table, s.slots, n));
    EXPECT_EQ("item " + std::to_string(n), s.slots[0].value);
    EXPECT_EQ(std::to_string(n), s.slots[1].value);
    // With three decimals the text ".5" is stored as ".500", so the value read back is the
    // formatted one and not the text that was passed in.
    EXPECT_EQ(std::to_string(n) + ".500", s.slots[2].value);
  }
}

TEST(XbaseWriteRecord, ReadsThroughTheSameHandleSeeEveryWrite) {
  // A table open for reading and writing: a read after a write, appended or
  // in place, finds what was written.
  scoped_file file("rw.dbf");
  table_guard t(xbase_create(file.path.c_str(), O_RDWR | O_CREAT | O_TRUNC));
  ASSERT_FALSE(xbase_failed(t.table));
  xbase_table* table = t.table;
  ASSERT_EQ(0, xbase_add_field(table, "A", 'C', 4, 0));
  ASSERT_EQ(0, xbase_write_header(table));
  ASSERT_EQ(0, xbase_write_fields(table));
  slots_guard s(table, xbase_alloc_record(table));
  ASSERT_NE(xbase_fail<xbase_value>(), s.slots);
  for (const char* text : {"aaaa", "bbbb", "cccc"}) {
    ASSERT_EQ(0, write_texts(table, {text}, table->record_count + 1));
  }
  // No flush and no header write comes between the appends and this read, so the handle itself
  // must make waiting records visible.
  ASSERT_EQ(XBASE_VALID, xbase_read_record(table, s.slots, 1));
  EXPECT_STREQ("bbbb", s.slots[0].value);
  ASSERT_EQ(0, write_texts(table, {"BBBB"}, 1));
  // Record 1 was read just before it was overwritten. Bytes kept from that earlier read would give
  // "bbbb" again.
  ASSERT_EQ(XBASE_VALID, xbase_read_record(table, s.slots, 1));
  EXPECT_STREQ("BBBB", s.slots[0].value);
  ASSERT_EQ(0, write_texts(table, {"dddd"}, table->record_count + 1));
  // The appended record is found although the header in the file still says 0, because the count
  // in the handle is what grew.
  ASSERT_EQ(XBASE_VALID, xbase_read_record(table, s.slots, 3));
  EXPECT_STREQ("dddd", s.slots[0].value);
  ASSERT_EQ(0, write_texts(table, {"CCCC"}, 2));
  ASSERT_EQ(XBASE_VALID, xbase_read_record(table, s.slots, 2));
  EXPECT_STREQ("CCCC", s.slots[0].value);
}

// A table shaped like another: the model's header and descriptor bytes,
// its own records, and the memo file the model's header announces.
TEST(XbaseCreateLike, CopiesHeaderAndDescriptorsAndMakesTheMemoFile) {
  // Both expected memo files are a bare header of 512 bytes with no memo behind it. The bytes set
  // in them differ because the two formats lay out their headers differently.
  std::string fpt_header(512, '\0');
  fpt_header[3] = 1;
  fpt_header[6] = 2;
  std::string dbt4_header(512, '\0');
  dbt4_header[0] = 1;
  dbt4_header[21] = 2;
  const struct {
    const char* name;
    unsigned char version;
    // The two rows with version 0x30 differ in this byte alone, and it decides whether a memo file
    // is made. For 0x8B the version byte is enough.
    unsigned char flags;  // header byte 28
    std::string memo;     // the memo file expected; empty: none
  } cases[] = {
      {"plain", 0x03, 0x00, ""},
      // Visual FoxPro announces its .fpt in byte 28, without memo fields.
      {"fox", 0x30, 0x02, fpt_header},
      {"fox without memo", 0x30, 0x00, ""},
      {"dbase4 memo", 0x8B, 0x00, dbt4_header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table_image image;
    image.version = c.version;
    image.fields = {{"NAME", 'C', 3, 0}, {"N", 'N', 2, 0}};
    image.records = {" abc 1", " def 2", " ghi 3"};
    std::string bytes = image.bytes();
    // Bytes 28 and 29 are patched into the finished image. The value in byte 29 must turn up in
    // the new table, which shows that the header is copied and not built from known fields.
    bytes[28] = static_cast<char>(c.flags);
    bytes[29] = '\x57';
    scoped_file model_file("model.dbf"), file("like.dbf"), memo("like.memo");
    table_guard model(open_image(model_file, bytes));
    ASSERT_FALSE(xbase_failed(model.table));
    ASSERT_TRUE(write_bytes(file.path, ""));
    // The memo target exists and is empty before the call, so for the rows without a memo the
    // comparison at the end shows that it was left empty.
    ASSERT_TRUE(write_bytes(memo.path, ""));
    xbase_memo_format format;
    EXPECT_EQ(c.memo.empty() ? 0 : 1, xbase_like_memo(model.table, &format));

    xbase_table* like =
        xbase_create_like(file.path.c_str(), model.table, memo.path.c_str());
    ASSERT_FALSE(xbase_failed(like));
    xbase_record record;
    ASSERT_EQ(XBASE_VALID, xbase_read_view(model.table, 1, &record));
    // The record is passed on as raw bytes, all 1 + 3 + 2 = 6 including the flag, with no trimming
    // or formatting on the way. It is used before model is read again.
    ASSERT_EQ(0, xbase_append_record(like, record.bytes));
    ASSERT_EQ(0, xbase_finish_like(like));

    // The first 97 bytes are the model's, including its date, where xbase_write_header would stamp
    // today's. Only the count changes, from 3 to the 1 record appended.
    std::string expected = bytes.substr(0, 97);
    put_le32(reinterpret_cast<unsigned char*>(expected.data()) + 4, 1);
    // xbase_finish_like sets the count and puts the end mark 0x1A behind the last record, which
    // tables written through xbase_write_header do not get.
    EXPECT_EQ(expected + " def 2\x1a", read_bytes(file.path));
    EXPECT_EQ(c.memo, read_bytes(memo.path));
  }
}

TEST(XbaseCreateLike, CopiesTheAttachedMemoFileWhole) {
  table_image image;
  image.version = 0x83;
  image.fields = {{"NOTE", 'M', 10, 0}};
  image.records = {"          1"};
  scoped_dir dir("like_memo");
  const std::string model_path = dir.path + "/m.dbf";
  std::string dbt(1024, '\0');
  dbt[0] = 2;
  // The text starts at byte 512, the start of block 1, which is the number the record's memo field
  // holds. Six bytes replace six, so the file stays at 1024.
  dbt.replace(512, 6, "hello\x1a");
  ASSERT_TRUE(write_bytes(model_path, image.bytes()));
  ASSERT_TRUE(write_bytes(dir.path + "/m.dbt", dbt));
  table_guard model(xbase_open(model_path.c_str(), O_RDONLY));
  ASSERT_FALSE(xbase_failed(model.table));
  // The attached memo file makes the difference: the models in the test above have none attached
  // and get a new memo header, while here the whole file is copied, text included.
  ASSERT_EQ(0, xbase_memo_attach(model.table, (dir.path + "/m.dbt").c_str()));
  const std::string path = dir.path + "/r.dbf", memo = dir.path + "/r.dbt";
  ASSERT_TRUE(write_bytes(path, ""));
  ASSERT_TRUE(write_bytes(memo, ""));
  xbase_table* like =
      xbase_create_like(path.c_str(), model.table, memo.c_str());
  ASSERT_FALSE(xbase_failed(like));
  ASSERT_EQ(0, xbase_finish_like(like));
  EXPECT_EQ(dbt, read_bytes(memo));
  // Without records: the header says 0 and the end mark follows it.
  EXPECT_EQ(image.bytes().substr(0, 4) + std::string(4, '\0') +
                image.bytes().substr(8, 57) + "\x1a",
            read_bytes(path));
}

}  // namespace
