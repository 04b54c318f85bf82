// The files beside a table (memo, index and code-page files found by the
// table's stem and an extension in any case) and whole reads and writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_util.h"
#include "xbase/xbase.h"

namespace {

TEST(XbaseSiblings, FoundByStemAndExtensionInAnyCase) {
  struct {
    const char* table;
    std::vector<std::string> files;  // made beside it
    const char* ext;
    xbase_stem_match stem;
    std::vector<std::string> found;  // in this order
  } const cases[] = {
      {"t.dbf", {"t.cpg"}, "cpg", XBASE_STEM_EXACT, {"t.cpg"}},
      {"t.DBF", {"t.CPG"}, "cpg", XBASE_STEM_EXACT, {"t.CPG"}},
      {"t.dbf",
       {"t.cPg", "t.Cpg"},
       "cpg",
       XBASE_STEM_EXACT,
       {"t.Cpg", "t.cPg"}},
      // No file, or only names that are not the stem and the extension.
      {"t.dbf", {}, "dbt", XBASE_STEM_EXACT, {}},
      {"t.dbf",
       {"tt.dbt", "t.dbt.bak", "t.fpt", "u.dbt", "t.dbf"},
       "dbt",
       XBASE_STEM_EXACT,
       {}},
      // The stem is byte for byte, unless any case is asked for; then the
      // exact stem comes first.
      {"t.dbf", {"T.cpg"}, "cpg", XBASE_STEM_EXACT, {}},
      {"t.dbf", {"T.MDX"}, "mdx", XBASE_STEM_ANY_CASE, {"T.MDX"}},
      {"t.dbf",
       {"T.cdx", "t.CDX"},
       "cdx",
       XBASE_STEM_ANY_CASE,
       {"t.CDX", "T.cdx"}},
      // Only the last dot starts the extension; a leading one starts a
      // hidden name; a name without a dot is all stem.
      {"a.b.dbf", {"a.b.dbt", "a.dbt"}, "dbt", XBASE_STEM_EXACT, {"a.b.dbt"}},
      {".t", {".t.cpg", ".cpg"}, "cpg", XBASE_STEM_EXACT, {".t.cpg"}},
      {"t", {"t.fpt"}, "FPT", XBASE_STEM_EXACT, {"t.fpt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.ext);
    scoped_dir dir("siblings");
    for (const std::string& name : c.files) {
      ASSERT_TRUE(write_bytes(dir.path + "/" + name, "x"));
    }
    const std::string table = dir.path + "/" + c.table;
    std::vector<std::string> expected;
    for (const std::string& name : c.found) {
      expected.push_back(dir.path + "/" + name);
    }
    EXPECT_EQ(expected, xbase_sibling_paths(table.c_str(), c.ext, c.stem));
    EXPECT_EQ(expected.empty() ? "" : expected[0],
              xbase_sibling_path(table.c_str(), c.ext, c.stem));
  }
}

TEST(XbaseSiblings, APathWithoutFolderSearchesTheWorkingFolder) {
  scoped_dir dir("bare");
  ASSERT_TRUE(write_bytes(dir.path + "/t.DBT", "x"));
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(dir.path.c_str()));
  const std::vector<std::string> found = xbase_sibling_paths("t.dbf", "dbt");
  const std::string named = xbase_sibling_name("t.dbf", "dbt");
  ASSERT_EQ(0, chdir(old));
  EXPECT_EQ(std::vector<std::string>{"t.DBT"}, found);
  EXPECT_EQ("t.dbt", named);
}

TEST(XbaseSiblings, ExpectedNameFollowsTheCaseOfTheTablesExtension) {
  const struct {
    const char* table;
    const char* name;
  } cases[] = {
      {"a/b.dbf", "a/b.dbt"}, {"a/b.DBF", "a/b.DBT"}, {"a/b.Dbf", "a/b.DBT"},
      {"a.d/b", "a.d/b.dbt"}, {"a/.b", "a/.b.dbt"},   {"b.v2.dbf", "b.v2.dbt"},
      {"/b.dbf", "/b.dbt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, xbase_sibling_name(c.table, "dbt")) << c.table;
  }
}

TEST(XbaseFileBytes, WholeReadsAndWritesAtAPosition) {
  scoped_file file("bytes.bin");
  const int fd = open(file.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, xbase_pwrite_full(fd, "abc", 3, 5));
  char buffer[16] = {};
  // The whole file, though more is asked for: fewer bytes at its end.
  EXPECT_EQ(8, xbase_pread_full(fd, buffer, sizeof buffer, 0));
  EXPECT_EQ(std::string("\0\0\0\0\0abc", 8), std::string(buffer, 8));
  EXPECT_EQ(0, xbase_pread_full(fd, buffer, sizeof buffer, 8));
  close(fd);
  // A descriptor that has no positions is an error, not an empty file.
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  EXPECT_EQ(-1, xbase_pread_full(pipe_fds[0], buffer, 1, 0));
  EXPECT_EQ(-1, xbase_pwrite_full(pipe_fds[1], "x", 1, 0));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
