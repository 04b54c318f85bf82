// What users read and type, against the programs: every option that a
// manual page documents is in --help with a description, and the reverse;
// the bash completion offers what the programs take.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// The options of the .TP paragraph heads of a manual page: "\-h",
// "\-\-batch=" and the like, as bare names ("-h", "--batch").
std::set<std::string> manual_options(const std::string& page) {
  std::istringstream in(read_bytes(page));
  std::set<std::string> options;
  std::string line;
  bool head = false;
  const std::regex option(R"((^|[^A-Za-z0-9-])(--?[A-Za-z][A-Za-z0-9-]*))");
  while (std::getline(in, line)) {
    if (line.rfind(".TP", 0) == 0) {
      head = true;
      continue;
    }
    if (!head) continue;
    head = false;
    std::string text;
    for (std::size_t i = 0; i < line.size(); i++) {
      // "\-" is the manual's hyphen; "\f" starts a font change.
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
        text += '-';
        i++;
      } else if (line[i] == '\\' && i + 2 < line.size() && line[i + 1] == 'f') {
        text += ' ';
        i += 2;
      } else {
        text += line[i];
      }
    }
    for (std::sregex_iterator m(text.begin(), text.end(), option), end;
         m != end; ++m) {
      options.insert((*m)[2]);
    }
  }
  return options;
}

// The options that --help describes: a line "  -x ..." or "  --name=...",
// the option then at least one word of description. Adds a failure for an
// option line without one.
std::set<std::string> help_options(const std::string& help) {
  std::istringstream in(help);
  std::set<std::string> options;
  std::string line;
  const std::regex entry(R"(^  (--?[A-Za-z][A-Za-z0-9-]*)(\S*)(\s*)(.*)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    // "-h HOSTNAME   server host": the argument's name comes first.
    std::string description = m[4];
    if (m[2].length() == 0 && m[3].length() == 1) {
      const std::size_t gap = description.find("  ");
      description = gap == std::string::npos ? "" : description.substr(gap);
    }
    EXPECT_NE(std::string::npos, description.find_first_not_of(' '))
        << "no description: " << line;
    options.insert(m[1]);
  }
  return options;
}

std::string join(const std::set<std::string>& names) {
  std::string all;
  for (const std::string& n : names) all += n + " ";
  return all;
}

}  // namespace

TEST(HelpAndManual, DescribeTheSameOptions) {
  struct {
    const char* program;
    const char* page;
  } const cases[] = {
      {XBIMPORT_PATH, XB_SOURCE_DIR "/man/xbimport.1"},
      {XBEXPORT_PATH, XB_SOURCE_DIR "/man/xbexport.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const run_result help = run_program({c.program, "--help"});
    ASSERT_EQ(0, help.status);
    const std::set<std::string> in_help = help_options(help.out);
    const std::set<std::string> in_manual = manual_options(c.page);
    // A parser that found nothing would agree with anything.
    ASSERT_GT(in_manual.size(), 20u);
    std::set<std::string> only_help, only_manual;
    for (const std::string& o : in_help) {
      if (!in_manual.count(o)) only_help.insert(o);
    }
    for (const std::string& o : in_manual) {
      if (!in_help.count(o)) only_manual.insert(o);
    }
    EXPECT_EQ("", join(only_help)) << "in --help, not in the manual page";
    EXPECT_EQ("", join(only_manual)) << "in the manual page, not in --help";
  }
}

TEST(HelpAndManual, ParsersSeeTheOptionsOfEachForm) {
  // The forms both pages use: a letter with its argument, a long option
  // with a value, two options in one head, a font change inside.
  scoped_file page("page.1");
  ASSERT_TRUE(write_bytes(page.path,
                          ".TP\n.BI \\-h \" hostname\"\n"
                          "Text that names \\-x in passing.\n"
                          ".TP\n.BI \\-\\-batch= n\n"
                          ".TP\n.BR \\-\\-progress \", \" \\-\\-no\\-progress\n"
                          ".TP\n.BR \\-\\-password [ =\\fIpassword\\fR ]\n"
                          ".TP\n.B 0\n"));
  EXPECT_EQ("--batch --no-progress --password --progress -h ",
            join(manual_options(page.path)));
  EXPECT_EQ("--batch --encoding-errors -h -v ",
            join(help_options("  -h HOSTNAME   server host\n"
                              "  --batch=N     records per statement\n"
                              "  --encoding-errors=replace bytes\n"
                              "                -q in a continuation line\n"
                              "  -v            summary\n")));
  // An option without a word about it is no description.
  EXPECT_NONFATAL_FAILURE(help_options("  --bare\n"), "no description");
  EXPECT_NONFATAL_FAILURE(help_options("  -h HOSTNAME\n"), "no description");
}

namespace {

// Runs the completion of words (the last one is completed) in a
// non-interactive bash that sourced the completion script, in folder dir.
// Returns the candidates, one per line, then "complete -p" of both names.
run_result complete_words(const std::vector<std::string>& words,
                          const std::string& dir) {
  std::string array;
  for (const std::string& w : words) array += " '" + w + "'";
  const std::string script =
      "cd '" + dir +
      "' || exit 1\n"
      "source '" XB_SOURCE_DIR
      "/completion/xbtools.bash' || exit 1\n"
      "COMP_WORDS=(" +
      array +
      ")\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "_xbtools_complete\n"
      "((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n"
      "complete -p xbimport xbexport\n";
  return run_program({"bash", "--norc", "--noprofile", "-c", script});
}

}  // namespace

TEST(BashCompletion, OffersOptionsValuesAndFiles) {
  scoped_dir dir("completion");
  for (const char* name : {"a.dbf", "B.DBF", "notes.txt", "x.dbt"}) {
    ASSERT_TRUE(write_bytes(dir.path + "/" + name, ""));
  }
  const std::string registered =
      "complete -F _xbtools_complete xbimport\n"
      "complete -F _xbtools_complete xbexport\n";
  struct {
    std::vector<std::string> words;
    const char* candidates;
  } const cases[] = {
      {{XBIMPORT_PATH, "--enc"}, "--encoding-errors=\n--encoding=\n"},
      {{XBIMPORT_PATH, "--dry"}, "--dry-run\n"},
      // The shell splits "--encoding=cp125" at "=" by default; both forms.
      {{XBIMPORT_PATH, "--encoding", "=", "cp125"},
       "cp1250\ncp1251\ncp1252\ncp1253\ncp1254\ncp1255\ncp1256\ncp1257\n"},
      {{XBIMPORT_PATH, "--encoding=au"}, "--encoding=auto\n"},
      {{XBEXPORT_PATH, "--encoding=au"}, ""},
      {{XBEXPORT_PATH, "--encoding=koi"},
       "--encoding=koi8-r\n--encoding=koi8-u\n"},
      {{XBIMPORT_PATH, "--encoding-errors", "=", ""}, "replace\nstop\n"},
      {{XBEXPORT_PATH, "--me"}, "--memo\n"},
      {{XBIMPORT_PATH, "--me"}, ""},
      // The importer's path: tables in any letter case, not other files.
      {{XBIMPORT_PATH, "-c", ""}, "B.DBF\na.dbf\n"},
      {{XBEXPORT_PATH, "-d", "db", "-t", "t", "n"}, "notes.txt\n"},
      {{XBIMPORT_PATH, "-e", "no"}, "notes.txt\n"},
      {{XBIMPORT_PATH, "-t", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    const run_result r = complete_words(c.words, dir.path);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.candidates + registered, r.out);
    EXPECT_EQ("", r.err);
  }
}

TEST(BashCompletion, OffersNoDatabaseWithoutAServerQuietly) {
  scoped_dir dir("completion");
  scoped_env socket("MYSQL_UNIX_PORT", (dir.path + "/none.sock").c_str());
  scoped_env host("MYSQL_HOST", nullptr);
  const run_result r = complete_words({XBIMPORT_PATH, "-d", ""}, dir.path);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(0u, r.out.find("complete -F")) << r.out;
  EXPECT_EQ("", r.err);
}
