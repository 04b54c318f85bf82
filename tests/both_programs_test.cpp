// Both programs' step libraries in one test program: their option readers
// keep separate settings, so that one process can hold both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/settings.h"
#include "import/settings.h"

namespace {

template <typename Settings>
int read_words(std::vector<std::string> words, Settings* settings) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return read_options(static_cast<int>(words.size()), argv.data(), settings);
}

}  // namespace

TEST(BothPrograms, ReadTheirOptionsIntoTheirOwnSettings) {
  import_settings in;
  export_settings out;
  ASSERT_GT(read_words({"xbimport", "-c", "-t", "a", "in.dbf"}, &in), 0);
  ASSERT_GT(read_words({"xbexport", "-d", "db", "-t", "b", "out.dbf"}, &out),
            0);
  EXPECT_EQ(1, in.create_level);
  EXPECT_EQ("a", in.table_name);
  EXPECT_EQ("b", out.table_name.value_or(""));
}
