// The code-page guess for text without a mark: texts of several languages,
// encoded in the pages their files use, must read back as written; texts
// too short or too odd to tell are declined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/guess.h"

namespace {

// text (UTF-8) in code page name; empty when it cannot be had there.
std::string encoded(const std::string& text, const char* name) {
  // CODEPAGE_ERRORS_STOP makes the conversion end at a character the page lacks, so a text that
  // does not fit yields an empty string and not one with substitutes in it. The caller asserts
  // that the result is not empty, which catches a case row that pairs a text with a page unable to
  // hold it.
  codepage_converter cv;
  if (codepage_open(&cv, name, CODEPAGE_ENCODE, CODEPAGE_ERRORS_STOP) != 0) {
    return "";
  }
  // The extra byte keeps the vector non-empty, and so data() usable, even if the bound is 0.
  std::vector<char> out(codepage_output_bound(cv, text.size()) + 1);
  codepage_span span{};
  if (codepage_convert(&cv, text.data(), text.size(), out.data(), out.size(),
                       &span) != 0) {
    return "";
  }
  return std::string(out.data(), span.out_size);
}

// The way back from encoded(), to UTF-8. Failures come back as words in angle brackets, which
// equal none of the texts below, so the comparison in the test fails and its message names the
// cause.
std::string decoded(const std::string& bytes, const std::string& name) {
  codepage_converter cv;
  if (codepage_open(&cv, name.c_str(), CODEPAGE_DECODE, CODEPAGE_ERRORS_STOP) !=
      0) {
    return "<no converter>";
  }
  std::vector<char> out(codepage_output_bound(cv, bytes.size()) + 1);
  codepage_span span{};
  if (codepage_convert(&cv, bytes.data(), bytes.size(), out.data(), out.size(),
                       &span) != 0) {
    return "<does not decode>";
  }
  return std::string(out.data(), span.out_size);
}

// The literals are cut after some escapes because a hex escape takes every hex digit that follows:
// "\x9f" directly before "e" would be read as one escape, \x9fe.
const char* const GERMAN =
    "M\xc3\xbcller Stra\xc3\x9f"
    "e 12\nK\xc3\xb6ln\nB\xc3\xa4"
    "ckerei "
    "Sch\xc3\xa4"
    "fer\nG\xc3\xbcnther B\xc3\xb6hm\nD\xc3\xbcsseldorf\n"
    "Gr\xc3\xb6\xc3\x9f"
    "e und Ma\xc3\x9f"
    "e\n";
const char* const FRENCH =
    "Soci\xc3\xa9t\xc3\xa9 g\xc3\xa9n\xc3\xa9rale\nCaf\xc3\xa9 de la "
    "Gare\n\xc3\x89"
    "cole pr\xc3\xa9"
    "paratoire\nH\xc3\xb4tel du Ch\xc3\xa2"
    "teau\nFran\xc3\xa7ois L\xc3\xa9on\nPr\xc3\xa8s de la for\xc3\xaa"
    "t\n";
const char* const RUSSIAN =
    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80"
    "\n\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0, \xd1\x83\xd0\xbb"
    "\xd0\xb8\xd1\x86\xd0\xb0 \xd0\x9b\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xbd\xd0"
    "\xb0\n\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2 \xd0\x9f\xd1\x91"
    "\xd1\x82\xd1\x80 \xd0\xa1\xd0\xb5\xd1\x80\xd0\xb3\xd0\xb5\xd0\xb5\xd0"
    "\xb2\xd0\xb8\xd1\x87\n";
// In cp1251 the capitals are bytes 0xC0 to 0xDF, where KOI8-R has small letters, so the wrong page
// also reads this text as Russian letters.
const char* const RUSSIAN_CAPITALS =
    "\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90\n\xd0\xa1\xd0\x90\xd0"
    "\x9d\xd0\x9a\xd0\xa2-\xd0\x9f\xd0\x95\xd0\xa2\xd0\x95\xd0\xa0\xd0\x91"
    "\xd0\xa3\xd0\xa0\xd0\x93\n\xd0\x9d\xd0\x9e\xd0\x92\xd0\x9e\xd0\xa1\xd0"
    "\x98\xd0\x91\xd0\x98\xd0\xa0\xd0\xa1\xd0\x9a\n\xd0\x95\xd0\x9a\xd0\x90"
    "\xd0\xa2\xd0\x95\xd0\xa0\xd0\x98\xd0\x9d\xd0\x91\xd0\xa3\xd0\xa0\xd0\x93"
    "\n";
// The one word here is ASCII; what the guess has to go on is line-drawing and shade characters,
// with no accented or foreign letter to help.
const char* const BOXES =
    "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\xa4\xe2\x95\x90\xe2\x95\x97"
    "\n\xe2\x95\x9f\xe2\x94\x80\xe2\x94\x80\xe2\x94\xbc\xe2\x94\x80\xe2\x95"
    "\xa2\n\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x90\xe2\x95\xa7\xe2\x95\x90\xe2"
    "\x95\x9d\n\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93 \xe2\x94\x82 total "
    "\xe2\x94\x82\n";

// The guess is judged by what it reads, not by its page name. The German letters, for example, are
// the same bytes in cp437 and cp850 (0x81 for ü, 0x84 for ä), so either page is a right answer for
// both rows.
TEST(CodepageGuess, TextsReadBackAsWritten) {
  struct {
    const char* what;
    const char* text;
    const char* page;
  } const cases[] = {
      {"German, cp850", GERMAN, "CP850"},
      {"German, cp437", GERMAN, "CP437"},
      {"German, cp1252", GERMAN, "CP1252"},
      {"German, UTF-8", GERMAN, "UTF-8"},
      {"French, cp1252", FRENCH, "CP1252"},
      {"French, cp850", FRENCH, "CP850"},
      {"French, UTF-8", FRENCH, "UTF-8"},
      {"Russian, cp866", RUSSIAN, "CP866"},
      {"Russian, cp1251", RUSSIAN, "CP1251"},
      {"Russian, KOI8-R", RUSSIAN, "KOI8-R"},
      {"Russian, UTF-8", RUSSIAN, "UTF-8"},
      {"Russian capitals, cp866", RUSSIAN_CAPITALS, "CP866"},
      {"Russian capitals, cp1251", RUSSIAN_CAPITALS, "CP1251"},
      {"box drawing, cp437", BOXES, "CP437"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = encoded(c.text, c.page);
    ASSERT_NE("", bytes);
    codepage_guess guess;
    // A return of 1 says there were bytes to judge, not that a page was chosen; a refusal shows as
    // an empty guess.best.
    ASSERT_EQ(1, codepage_guess_text(bytes, &guess));
    ASSERT_NE("", guess.best)
        << "declined; likely " << guess.likely[0] << " then " << guess.runner_up
        << ", score " << guess.score << ", margin " << guess.margin;
    // Pages that read the text alike are one answer.
    EXPECT_EQ(c.text, decoded(bytes, guess.best)) << guess.best;
    // The margin is per character, so the lead is margin times characters: 0.5 over 20 characters
    // makes 10. A short text therefore needs a clearer margin than a long one to be accepted.
    EXPECT_GE(guess.margin * static_cast<double>(guess.characters),
              GUESS_MIN_LEAD);
  }
}

TEST(CodepageGuess, DeclinesWhatItCannotTell) {
  struct {
    const char* what;
    std::string bytes;
  } const cases[] = {
      // One letter: é in cp850, a low quote in cp1252, and more.
      {"one byte", "Caf\x82"},
      {"two letters", "M\x81ller K\x94ln"},
      {"bytes no language spells", "\x9c\xfe\xad\x9f\xb3\xd8\x8f\xaa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    codepage_guess guess;
    ASSERT_EQ(1, codepage_guess_text(c.bytes, &guess));
    EXPECT_EQ("", guess.best)
        << guess.best << " " << guess.score << " " << guess.margin;
    // A declined text still comes with its candidates, which the failure message of the test above
    // relies on when it prints likely[0].
    EXPECT_FALSE(guess.likely.empty());
  }
  // Without a byte above 0x7F there is nothing to guess, and the return is 0 instead of 1 with an
  // empty best.
  codepage_guess guess;
  EXPECT_EQ(0, codepage_guess_text("plain ASCII only", &guess));
}

}  // namespace
