// ASCII-only case changes: national characters of any single-byte code page
// (bytes from 0x80 up) and NUL bytes inside a sized text stay as they are.
#include "common/strcase.h"

#include <gtest/gtest.h>

#include <string>

TEST(Strcase, OnlyAsciiLettersChangeCase) {
  std::string text = "Ab\xC4\xE4z@[`{0\x80\xFF";
  str_upper(text.data());
  EXPECT_EQ("AB\xC4\xE4Z@[`{0\x80\xFF", text);
  str_lower(text.data());
  EXPECT_EQ("ab\xC4\xE4z@[`{0\x80\xFF", text);

  // A sized text goes on past a NUL byte.
  std::string sized("aB\0cD", 5);
  str_upper_n(sized.data(), sized.size());
  EXPECT_EQ(std::string("AB\0CD", 5), sized);
  str_lower_n(sized.data(), sized.size());
  EXPECT_EQ(std::string("ab\0cd", 5), sized);
  EXPECT_EQ("name_\xC4", lowered("NAME_\xC4"));
}

TEST(Strcase, EqualIgnoringCaseComparesAsciiLettersOnly) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"InnoDB", "innodb", true}, {"NAME", "name", true},
      {"\xC4", "\xE4", false},    {"name", "name_", false},
      {"@", "`", false},          {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(c.equal, equal_ignoring_case(c.a, c.b));
  }
}
