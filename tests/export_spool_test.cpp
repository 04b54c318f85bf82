// The file that rows pass through while floating columns are measured:
// bytes come back whole and in order across the buffer's edges, a file cut
// short is an error and not an end, and nothing shows in the directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "export/spool.h"
#include "tests/test_util.h"

TEST(ExportSpool, GivesBackEveryByteInOrderAndLeavesNoName) {
  scoped_dir dir("spool");
  row_spool spool;
  ASSERT_EQ(0, spool_open(&spool, dir.path));
  EXPECT_TRUE(files_in(dir.path).empty());
  // Pieces small and larger than the buffer, so that both the gathering
  // and the straight writes meet the buffer's edges.
  std::vector<std::string> pieces;
  for (std::size_t size : {std::size_t{0}, std::size_t{7}, std::size_t{1} << 20,
                           std::size_t{3} << 20, std::size_t{1},
                           (std::size_t{1} << 20) - 3, std::size_t{12}}) {
    std::string piece(size, '\0');
    for (std::size_t i = 0; i < size; i++) {
      piece[i] = static_cast<char>((i * 31 + pieces.size()) & 0xFF);
    }
    ASSERT_EQ(0, spool_put(&spool, piece.data(), piece.size()));
    pieces.push_back(piece);
  }
  ASSERT_EQ(0, spool_rewind(&spool));
  for (const std::string& piece : pieces) {
    std::string back(piece.size(), 'x');
    ASSERT_EQ(1, spool_take(&spool, back.data(), back.size()));
    EXPECT_TRUE(back == piece) << piece.size();
  }
  char byte;
  EXPECT_EQ(0, spool_take(&spool, &byte, 1));
  EXPECT_TRUE(files_in(dir.path).empty());
}

TEST(ExportSpool, FileEndingInsideATakeIsAnError) {
  scoped_dir dir("spool_short");
  row_spool spool;
  ASSERT_EQ(0, spool_open(&spool, dir.path));
  ASSERT_EQ(0, spool_put(&spool, "0123456789", 10));
  ASSERT_EQ(0, spool_rewind(&spool));
  char out[16];
  ASSERT_EQ(1, spool_take(&spool, out, 4));
  errno = 0;
  EXPECT_EQ(-1, spool_take(&spool, out, 10));
  EXPECT_EQ(EIO, errno);
}

TEST(ExportSpool, DirectoryThatIsNotThereFails) {
  row_spool spool;
  errno = 0;
  EXPECT_EQ(-1, spool_open(&spool, test_temp_dir() + "/no/such/dir"));
  EXPECT_NE(0, errno);
}
