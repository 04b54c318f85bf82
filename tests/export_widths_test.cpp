// fixed_point_text, which writes floating-point values without an
// exponent.
#include <gtest/gtest.h>

#include <string>

#include "export/mapping.h"

// Runs each text through fixed_point_text and compares the returned length, the characters written
// and the two widths; a refusal is a return of -1.
TEST(ExportWidths, WritesFloatingValuesInFixedPointOrRefuses) {
  struct {
    std::string text;
    std::string fixed;  // empty: refused
    // integer_width counts the minus sign, decimals only the digits after the point: "-2.5E-1"
    // becomes "-0.25", so 2 and 2.
    int integer_width, decimals;
  } const cases[] = {
      {"0", "0", 1, 0},
      {"-0", "-0", 2, 0},
      {"0.1", "0.1", 1, 1},
      {"-3.14159", "-3.14159", 2, 5},
      {"1e25", "10000000000000000000000000", 26, 0},
      {"1.5e2", "150", 3, 0},
      {"1.25e-3", "0.00125", 1, 5},
      {"-2.5E-1", "-0.25", 2, 2},
      {"120", "120", 3, 0},
      {"0.000000000000001", "0.000000000000001", 1, 15},
      // One decimal more than a dBASE reader takes.
      {"1e-16", "", 0, 0},
      {"0.30000000000000004", "", 0, 0},
      {"-2.2250738585072014e-308", "", 0, 0},
      // 254 characters fit a field, 256 do not.
      {"1e253", "1" + std::string(253, '0'), 254, 0},
      {"1e255", "", 0, 0},
      {"1.7976931348623157e308", "", 0, 0},
      {"", "", 0, 0},
      {"-", "", 0, 0},
      {"1e", "", 0, 0},
      {"1.2.3", "", 0, 0},
      {"12abc", "", 0, 0},
      {"inf", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[300];
    // No accepted row expects -1, so a width left unset fails its comparison.
    int integer_width = -1, decimals = -1;
    const int length = fixed_point_text(c.text.data(), c.text.size(), out,
                                        &integer_width, &decimals);
    // For refused rows the widths are not compared; their zeros are only fillers.
    if (c.fixed.empty()) {
      EXPECT_EQ(-1, length);
      continue;
    }
    // ASSERT ends the test here, since a negative length cast to size_t would make the string
    // below read far past out.
    ASSERT_GE(length, 0);
    EXPECT_EQ(c.fixed, std::string(out, static_cast<std::size_t>(length)));
    EXPECT_EQ(c.integer_width, integer_width);
    EXPECT_EQ(c.decimals, decimals);
  }
}
