// xbase_read_raw_records: runs of records as the file holds them.
#include "xbase/xbase_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/owners.h"
#include "tests/test_util.h"

namespace {

// A table of one C(3) field holding records "a00", "a01", ... (count of
// them), the last one deleted; written out, open for reading and writing.
table_ptr table_of(const std::string& path, std::uint32_t count) {
  xbase_table* table = xbase_create(path.c_str(), O_RDWR | O_CREAT | O_TRUNC);
  EXPECT_NE(table, xbase_fail<xbase_table>());
  if (table == xbase_fail<xbase_table>()) return nullptr;
  // The table has an owner from here on, so the failed expectations below, which do not leave the
  // function, still end with a table that is released.
  table_ptr owned(table);
  EXPECT_EQ(0, xbase_add_field(table, "CODE", 'C', 3, 0));
  EXPECT_EQ(0, xbase_write_header(table));
  EXPECT_EQ(0, xbase_write_fields(table));
  // Each record is four bytes, the deletion flag and three characters. With a count of 12, n = 11
  // gives "*a11" and the records before it start with a blank. Two digits are enough for at most
  // 100 records.
  for (std::uint32_t n = 0; n < count; n++) {
    const std::string record = std::string(n + 1 == count ? "*" : " ") + "a" +
                               char('0' + n / 10) + char('0' + n % 10);
    EXPECT_EQ(
        0, xbase_append_record(
               table, reinterpret_cast<const unsigned char*>(record.data())));
  }
  // The header goes out a second time because the first one was written before any record was
  // appended.
  EXPECT_EQ(0, xbase_write_header(table));
  EXPECT_EQ(0, xbase_flush(table));
  return owned;
}

}  // namespace

TEST(XbaseCopy, ReadsRunsOfRecordsAsTheFileHoldsThem) {
  scoped_file file("copy.dbf");
  table_ptr table = table_of(file.path, 12);
  ASSERT_TRUE(table);
  struct {
    std::uint32_t first, count;
    std::string bytes;  // empty: refused with EINVAL
  } const cases[] = {
      {0, 1, " a00"},
      {10, 2, " a10*a11"},
      {3, 0, ""},
      {12, 0, ""},
      // Past the records the header counts.
      {11, 2, "-"},
      {13, 0, "-"},
      {4294967295u, 2, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    // The buffer has one byte more than the records need and is filled with 'x', so the last byte
    // shows whether the read wrote past its run. For two records that is 9 bytes, with the ninth
    // left alone.
    std::vector<unsigned char> out(std::size_t{c.count} * 4 + 1, 'x');
    const int status =
        xbase_read_raw_records(table.get(), c.first, c.count, out.data());
    // A "-" stands for a run that must be refused. An empty string is a run of no records that
    // succeeds, even at 12, directly behind the last record.
    if (c.bytes == "-") {
      EXPECT_EQ(-1, status);
      EXPECT_EQ(EINVAL, errno);
      continue;
    }
    ASSERT_EQ(0, status);
    EXPECT_EQ(c.bytes, std::string(out.begin(), out.end() - 1));
    EXPECT_EQ('x', out.back());
  }
  // Three bytes are less than one record of four, yet the answer is 1 and not 0. In 1024 bytes
  // there is room for 1024 / 4 = 256.
  EXPECT_EQ(1u, xbase_records_per_read(table.get(), 3));
  EXPECT_EQ(256u, xbase_records_per_read(table.get(), 1024));
}

TEST(XbaseCopy, FileShorterThanItsHeaderSaysIsAnError) {
  scoped_file file("short.dbf");
  table_ptr table = table_of(file.path, 5);
  ASSERT_TRUE(table);
  // The last record loses its last byte.
  const off_t size = lseek(table->fd, 0, SEEK_END);
  // The open table still counts five records, so a run up to the last one passes the range check
  // and fails only when the file ends early: EIO, not EINVAL. Records 0 to 3 are whole and still
  // read.
  ASSERT_EQ(0, ftruncate(table->fd, size - 1));
  std::vector<unsigned char> out(5 * 4);
  EXPECT_EQ(0, xbase_read_raw_records(table.get(), 0, 4, out.data()));
  EXPECT_EQ(-1, xbase_read_raw_records(table.get(), 3, 2, out.data()));
  EXPECT_EQ(EIO, errno);
}
