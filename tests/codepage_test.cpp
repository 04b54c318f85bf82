// The code-page table and its look-ups, the .cpg beside a table, and
// conversion both ways, checked against iconv and against dbfread's own
// table of language-driver bytes.
#include "common/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/test_util.h"

// Holds the table to what iconv does: codepage_probe measures the longest character of each page,
// and the row must state the same number. Both look-up keys of a row, its driver bytes and its
// .cpg spelling, are checked on the way, so a new row is covered without a change here.
TEST(CodepageTable, EveryRowConvertsAndStatesItsLongestCharacter) {
  // Declared outside the loop so that a byte repeated in a different row is found, not just one
  // repeated within a row.
  std::set<unsigned char> drivers;
  for (std::size_t i = 0; i < CODEPAGE_COUNT; i++) {
    const codepage_row& row = CODEPAGES[i];
    SCOPED_TRACE(row.iconv_name);
    int longest = 0;
    ASSERT_EQ(0, codepage_probe(row.iconv_name, &longest));
    EXPECT_EQ(row.longest, longest);
    // A byte in two rows would make the look-up by byte ambiguous.
    for (unsigned char d : row.drivers) {
      // Zero marks an unused place in the row's list. Several rows can have such places, so
      // inserting zeros would report duplicates that are none.
      if (d != 0) {
        EXPECT_TRUE(drivers.insert(d).second) << int{d};
      }
    }
    // The spelling written into a .cpg reads back as the same row.
    codepage cp;
    ASSERT_EQ(0, codepage_by_cpg(row.cpg_name, std::strlen(row.cpg_name), &cp));
    // Compares addresses: the look-up must hand out the element of CODEPAGES itself.
    EXPECT_EQ(&row, cp.row);
  }
}

// Python prints one line per driver byte, such as "3 cp1252". The byte goes through
// codepage_by_driver and the name through codepage_by_name, and both must arrive at the same row.
TEST(CodepageTable, DriverBytesAgreeWithAnIndependentReader) {
  // dbfread's table of header byte 29, as Python codec names; the
  // Macintosh Greek page has no iconv converter and no row.
  run_result r =
      run_program({"/usr/bin/python3", "-c",
                   "from dbfread.codepages import codepages\n"
                   "for b, (name, _) in sorted(codepages.items()):\n"
                   "    if b and name != 'mac_greek': print(b, name)\n"});
  // A machine without python3 or dbfread fails here; the test is not skipped.
  ASSERT_EQ(0, r.status) << r.err;
  std::size_t lines = 0;
  // Python's print ends each line with a newline, so find succeeds for every line and end + 1 is
  // the start of the next one, or the end of the output.
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end - at);
    at = end + 1;
    lines++;
    SCOPED_TRACE(line);
    // stoi stops at the blank after the number, so the whole line can be passed to it.
    const int byte = std::stoi(line);
    std::string name = line.substr(line.find(' ') + 1);
    // Three Macintosh codecs have Python names that differ from the ones looked up here; the other
    // names, such as cp437, are passed on unchanged.
    if (name == "mac_roman") name = "macintosh";
    if (name == "mac_cyrillic") name = "mac-cyrillic";
    if (name == "mac_latin2") name = "mac-centraleurope";
    codepage expected;
    ASSERT_EQ(0, codepage_by_name(name.c_str(), &expected));
    const codepage_row* row =
        codepage_by_driver(static_cast<unsigned char>(byte));
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(expected.row, row);
  }
  // The loop checks nothing when the output is empty; this count keeps such a run from passing.
  EXPECT_GT(lines, 50u);
}

// Names are taken in any case, with blanks around them, as a bare number or as an alias. A driver
// of 0 means that no header byte stands for the page, as with UTF-8 and ISO-8859-1. The two
// failures are distinct: CODEPAGE_UNKNOWN for a name that means nothing, CODEPAGE_UNSUITABLE for
// an encoding that exists but cannot be used for table text.
TEST(CodepageLookup, ByNameTakesIconvNamesNumbersAndAliases) {
  struct {
    const char* name;
    int result;
    const char* iconv_name;
    unsigned char driver;
    const char* cpg;
    int longest;
  } const cases[] = {
      {"cp1252", 0, "CP1252", 0x03, "1252", 1},
      {" Windows-1251 ", 0, "CP1251", 0xC9, "1251", 1},
      {"IBM866", 0, "CP866", 0x65, "866", 1},
      {"850", 0, "CP850", 0x02, "850", 1},
      {"utf8", 0, "UTF-8", 0, "UTF-8", 4},
      {"UTF-8", 0, "UTF-8", 0, "UTF-8", 4},
      {"latin1", 0, "ISO-8859-1", 0, "ISO-8859-1", 1},
      {"big5", 0, "CP950", 0x78, "950", 2},
      {"Shift_JIS", 0, "CP932", 0x7B, "932", 2},
      // Outside the table: what iconv says.
      {"KOI8-RU", 0, "KOI8-RU", 0, "KOI8-RU", 1},
      {"ARMSCII-8", 0, "ARMSCII-8", 0, "ARMSCII-8", 1},
      // A near miss of 1252 is no code page.
      {"12520", CODEPAGE_UNKNOWN, "", 0, "", 0},
      {"no-such-page", CODEPAGE_UNKNOWN, "", 0, "", 0},
      {"", CODEPAGE_UNKNOWN, "", 0, "", 0},
      // ASCII takes other bytes, or characters leave a shift state.
      {"UTF-16", CODEPAGE_UNSUITABLE, "", 0, "", 0},
      {"ISO-2022-JP", CODEPAGE_UNSUITABLE, "", 0, "", 0},
      {"UTF-7", CODEPAGE_UNSUITABLE, "", 0, "", 0},
      {"IBM037", CODEPAGE_UNSUITABLE, "", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    codepage cp{};
    ASSERT_EQ(c.result, codepage_by_name(c.name, &cp));
    // For a refused name the remaining columns of the row are fillers, and the content of cp is
    // not checked.
    if (c.result != 0) continue;
    EXPECT_EQ(c.iconv_name, cp.iconv_name);
    // Where several bytes mean one page, a name leads to one of them: 0x03 and 0x57 both read as
    // CP1252, and the name gives 0x03; 0x26 and 0x65 both read as CP866, and the name gives 0x65.
    EXPECT_EQ(c.driver, cp.driver);
    EXPECT_EQ(c.cpg, cp.cpg_name);
    EXPECT_EQ(c.longest, cp.longest);
  }
}

// Takes looser spellings than a name: a prefix such as ANSI or OEM, a line end, or ISO numbers run
// together as in 88591. The text goes in with its length, which the row with a zero byte tests:
// its six bytes are 1252, the zero and an x, and a reader that stopped at the zero would wrongly
// accept them as 1252.
TEST(CodepageLookup, ByCpgReadsTheSpellingsWritersUse) {
  struct {
    std::string text;
    const char* iconv_name;  // null: unknown
  } const cases[] = {
      {"UTF-8\r\n", "UTF-8"},  {"utf8", "UTF-8"},
      {"1252", "CP1252"},      {"CP1252\n", "CP1252"},
      {"ANSI 1251", "CP1251"}, {"OEM 866", "CP866"},
      {"  866 ", "CP866"},     {"ISO-8859-1", "ISO-8859-1"},
      {"88591", "ISO-8859-1"}, {"8859-15", "ISO-8859-15"},
      {"936", "CP936"},        {"MACINTOSH", "MACINTOSH"},
      {"nonsense", nullptr},   {std::string("1252\0x", 6), nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    codepage cp{};
    const int result = codepage_by_cpg(c.text.data(), c.text.size(), &cp);
    if (!c.iconv_name) {
      EXPECT_EQ(CODEPAGE_UNKNOWN, result);
      continue;
    }
    ASSERT_EQ(0, result);
    EXPECT_EQ(c.iconv_name, cp.iconv_name);
  }
}

TEST(CodepageLookup, ByDriverKnowsTheDocumentedBytes) {
  struct {
    unsigned char byte;
    const char* iconv_name;  // null: none
  } const cases[] = {
      {0x01, "CP437"},  {0x02, "CP850"},     {0x03, "CP1252"}, {0x57, "CP1252"},
      {0x26, "CP866"},  {0x65, "CP866"},     {0x64, "CP852"},  {0xC8, "CP1250"},
      {0xC9, "CP1251"}, {0xCC, "CP1257"},    {0x7B, "CP932"},  {0x4D, "CP936"},
      {0x4F, "CP950"},  {0x04, "MACINTOSH"}, {0x00, nullptr},  {0xFF, nullptr},
      {0x05, nullptr},
  };
  for (const auto& c : cases) {
    // As an unsigned char the byte would be printed as a character; int shows its number.
    SCOPED_TRACE(int{c.byte});
    const codepage_row* row = codepage_by_driver(c.byte);
    if (!c.iconv_name) {
      EXPECT_EQ(nullptr, row);
    } else {
      ASSERT_NE(nullptr, row);
      // EXPECT_STREQ compares the text, where EXPECT_EQ on two char pointers would compare
      // addresses.
      EXPECT_STREQ(c.iconv_name, row->iconv_name);
    }
  }
}

TEST(CodepageCpg, FoundBesideTheTableWithItsExtensionInAnyCase) {
  struct {
    const char* table;
    const char* cpg;  // the file made beside it
    bool found;
  } const cases[] = {
      {"t.dbf", "t.cpg", true},
      {"t.DBF", "t.CPG", true},
      {"t.dbf", "t.Cpg", true},
      {"t", "t.cpg", true},
      // The name itself must match byte for byte.
      {"t.dbf", "T.cpg", false},
      {"t.dbf", "tt.cpg", false},
      {"t.dbf", "t.cpg.bak", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.cpg);
    // A new folder for each case, so that a .cpg made for one row cannot be found by the next. The
    // table itself is not created: the search needs its path alone.
    scoped_dir dir("cpg");
    ASSERT_TRUE(write_bytes(dir.path + "/" + c.cpg, "866\n"));
    std::string path, text;
    const int result =
        codepage_find_cpg((dir.path + "/" + c.table).c_str(), &path, &text);
    EXPECT_EQ(c.found ? 1 : 0, result);
    if (c.found) {
      // The path returned carries the spelling found on disk, such as t.Cpg, not one built from
      // the table's name. The text is the raw content with its line end, which codepage_by_cpg
      // accepts.
      EXPECT_EQ(dir.path + "/" + c.cpg, path);
      EXPECT_EQ("866\n", text);
    }
  }
}

// Capitals are used when the table's extension is all capitals; .Dbf gets the small form. A dot in
// a folder name (a.d/b) or at the start of the file name (.b) begins no extension, so .cpg is
// appended there and nothing is replaced.
TEST(CodepageCpg, WrittenPathFollowsTheTablesExtension) {
  EXPECT_EQ("a/b.cpg", codepage_cpg_path("a/b.dbf"));
  EXPECT_EQ("a/b.CPG", codepage_cpg_path("a/b.DBF"));
  EXPECT_EQ("a/b.cpg", codepage_cpg_path("a/b.Dbf"));
  EXPECT_EQ("a.d/b.cpg", codepage_cpg_path("a.d/b"));
  EXPECT_EQ("a/.b.cpg", codepage_cpg_path("a/.b"));
}

namespace {

struct converted {
  int status;
  std::string out;
  // Bytes of input converted, or the offset of the bad character when status is
  // CODEPAGE_CONVERT_BAD.
  std::size_t in_used;
  std::uint64_t replaced;
};

// One conversion with a fresh converter into exactly room bytes, so that a small room brings about
// CODEPAGE_CONVERT_FULL. The count of replacements is read from the converter, the other numbers
// from the span.
converted convert(const char* iconv_name, codepage_direction direction,
                  codepage_errors errors, const std::string& in,
                  std::size_t room, int options = 0) {
  codepage_converter c;
  EXPECT_EQ(0, codepage_open(&c, iconv_name, direction, errors, options));
  std::string out(room, '\0');
  codepage_span span{};
  const int status =
      codepage_convert(&c, in.data(), in.size(), out.data(), room, &span);
  // Cuts off the unused zero bytes, so the comparison also checks the length written.
  out.resize(span.out_size);
  return {status, out,
          status == CODEPAGE_CONVERT_BAD ? span.bad_offset : span.in_used,
          c.replaced};
}

}  // namespace

// In the row "replaced" the input is 1 + 2 + 1 + 4 = 8 bytes and gives "a?b?" with two
// replacements: one mark per character, not per byte. In "replacement cut" the single byte of room
// goes to the a; the mark no longer fits, so the result is FULL and the count stays 0. U+0080 is
// refused even with CODEPAGE_C1_BYTES, since byte 0x80 already means the euro sign in cp1252.
TEST(CodepageConvert, EncodesWholeCharactersAndReportsWhatItCannotHold) {
  constexpr auto STOP = CODEPAGE_ERRORS_STOP;
  constexpr auto REPLACE = CODEPAGE_ERRORS_REPLACE;
  struct {
    const char* name;
    const char* code_page;
    codepage_errors errors;
    std::string in;
    std::size_t room;
    int options;
    int status;
    std::string out;
    std::size_t in_used;  // or the offset of the bad character
    std::uint64_t replaced;
  } const cases[] = {
      {"cp1252", "CP1252", STOP, "Z\xc3\xbcrich \xe2\x82\xac", 20, 0, 0,
       "Z\xfcrich \x80", 11, 0},
      {"cp866", "CP866", STOP, "\xd0\x9f\xd1\x80\xd0\xb8", 20, 0, 0,
       "\x8f\xe0\xa8", 6, 0},
      {"cp866 mixed", "CP866", STOP, "a\xd0\x9f-\xe2\x95\x94\xd1\x80.", 20, 0,
       0, "a\x8f-\xc9\xe0.", 10, 0},
      {"cp437", "CP437", STOP, "\xc3\xa9\xe2\x95\x94", 20, 0, 0, "\x82\xc9", 5,
       0},
      {"cp932", "CP932", STOP, "\xe6\x97\xa5\xe6\x9c\xac", 20, 0, 0,
       "\x93\xfa\x96\x7b", 6, 0},
      // A cut never splits a character: three bytes hold one of two.
      {"cp932 cut", "CP932", STOP, "\xe6\x97\xa5\xe6\x9c\xac", 3, 0,
       CODEPAGE_CONVERT_FULL, "\x93\xfa", 3, 0},
      {"utf-8 cut", "UTF-8", STOP, "a\xc3\xa9", 2, 0, CODEPAGE_CONVERT_FULL,
       "a", 1, 0},
      {"cannot hold", "CP1252", STOP,
       "a\xd0\x96"
       "b",
       20, 0, CODEPAGE_CONVERT_BAD, "a", 1, 0},
      {"replaced", "CP1252", REPLACE,
       "a\xd0\x96"
       "b\xf0\x9f\x98\x80",
       20, 0, 0, "a?b?", 8, 2},
      {"replacement cut", "CP1252", REPLACE, "a\xd0\x96", 1, 0,
       CODEPAGE_CONVERT_FULL, "a", 1, 0},
      // The five bytes cp1252 leaves undefined: the server's latin1 has
      // the C1 controls there; iconv's cp1252 has nothing.
      {"c1 bytes", "CP1252", STOP, "\xc2\x81\xc2\x9d", 20, CODEPAGE_C1_BYTES, 0,
       "\x81\x9d", 4, 0},
      {"c1 byte with a character", "CP1252", STOP, "\xc2\x80", 20,
       CODEPAGE_C1_BYTES, CODEPAGE_CONVERT_BAD, "", 0, 0},
      {"c1 bytes not asked for", "CP1252", STOP, "\xc2\x81", 20, 0,
       CODEPAGE_CONVERT_BAD, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const converted r = convert(c.code_page, CODEPAGE_ENCODE, c.errors, c.in,
                                c.room, c.options);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    // After a stop this is where the first unconverted character begins: in "utf-8 cut" the a
    // fills one of two bytes, é needs two, and the offset is 1.
    EXPECT_EQ(c.in_used, r.in_used);
    EXPECT_EQ(c.replaced, r.replaced);
  }
}

// While decoding, replacement goes byte by byte: the two bytes left of a three-byte character
// become two marks of three bytes each, and count as 2. When errors stop the conversion, the
// offset is the start of the incomplete character, 2 in "cut off at the end", and the text before
// it is still delivered.
TEST(CodepageConvert, DecodesAndFindsBytesThatDoNotDecode) {
  constexpr auto STOP = CODEPAGE_ERRORS_STOP;
  constexpr auto REPLACE = CODEPAGE_ERRORS_REPLACE;
  struct {
    const char* name;
    const char* code_page;
    codepage_errors errors;
    std::string in;
    int status;
    std::string out;
    std::size_t in_used;  // or the offset of the bad byte
    std::uint64_t replaced;
  } const cases[] = {
      {"cp866", "CP866", STOP, "\x8f\xe0\xa8", 0, "\xd0\x9f\xd1\x80\xd0\xb8", 3,
       0},
      {"cp1251", "CP1251", STOP, "\xc6", 0, "\xd0\x96", 1, 0},
      {"cp950", "CP950", STOP, "\xa4\xa4", 0, "\xe4\xb8\xad", 2, 0},
      // cp1255 holds a letter back until it knows no mark follows.
      {"cp1255", "CP1255", STOP, "\xe0", 0, "\xd7\x90", 1, 0},
      // ... and writes it before the ASCII that follows.
      {"cp1255 then ASCII", "CP1255", STOP, "\xe0 \xe0", 0, "\xd7\x90 \xd7\x90",
       3, 0},
      {"bad utf-8", "UTF-8", STOP,
       "a\xff"
       "b",
       CODEPAGE_CONVERT_BAD, "a", 1, 0},
      {"bad utf-8 replaced", "UTF-8", REPLACE,
       "a\xff"
       "b",
       0,
       "a\xef\xbf\xbd"
       "b",
       3, 1},
      {"cut off at the end", "UTF-8", STOP, "ab\xe6\x97", CODEPAGE_CONVERT_BAD,
       "ab", 2, 0},
      {"cut off replaced", "UTF-8", REPLACE, "\xe6\x97", 0,
       "\xef\xbf\xbd\xef\xbf\xbd", 2, 2},
      {"cp932 lead byte alone", "CP932", STOP, "x\x93", CODEPAGE_CONVERT_BAD,
       "x", 1, 0},
      // cp1252 leaves 0x81 undefined.
      {"undefined byte", "CP1252", STOP, "\x80\x81", CODEPAGE_CONVERT_BAD,
       "\xe2\x82\xac", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four bytes of room per input byte are more than these rows need (a replacement mark takes
    // three), so CODEPAGE_CONVERT_FULL cannot hide the result looked for.
    const converted r =
        convert(c.code_page, CODEPAGE_DECODE, c.errors, c.in, 4 * c.in.size());
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.in_used, r.in_used);
    EXPECT_EQ(c.replaced, r.replaced);
  }
}

TEST(CodepageConvert, UnknownCodePageDoesNotOpen) {
  codepage_converter c;
  EXPECT_EQ(-1, codepage_open(&c, "no-such-page", CODEPAGE_ENCODE,
                              CODEPAGE_ERRORS_STOP));
}
