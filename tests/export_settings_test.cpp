// read_options: the exporter's command line, its messages and its settings.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "export/settings.h"

namespace {

const std::string USAGE =
    "xbexport 1.10d\n"
    "usage:\txbexport [-h host] [-u | -l] [-v[v]]\n"
    "\t\t\t[-q query] -d dbase -t table dbf-file\n";

// What read_options returned and printed for one command line; the words
// are copied because getopt reorders them.
struct parsed {
  int result;
  std::string path;  // the word at the returned index, if any
  std::string out;
  std::string err;
  export_settings settings;
};

// Reads words into settings (a fresh record unless one is given).
parsed parse(std::vector<std::string> words,
             export_settings* settings = nullptr) {
  words.insert(words.begin(), "xbexport");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  parsed p{};
  export_settings* target = settings ? settings : &p.settings;
  p.result = read_options(static_cast<int>(words.size()), argv.data(), target);
  if (settings) p.settings = *settings;
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  if (p.result > 0) p.path = argv[p.result];
  return p;
}

std::string text_or_none(const std::optional<std::string>& text) {
  return text ? *text : "<none>";
}

}  // namespace

TEST(ExportOptions, ReadsEverySettingInAnyOrder) {
  struct {
    std::vector<std::string> words;
    std::string path;
    int verbosity, upper, lower;
    std::string host, database, table, query;
  } const cases[] = {
      {{"-d", "db", "-t", "tb", "out.dbf"},
       "out.dbf",
       0,
       0,
       0,
       "<none>",
       "db",
       "tb",
       "SELECT * FROM tb"},
      // Path first, arguments attached, letters grouped.
      {{"out.dbf", "-ddb", "-vvu", "-ttb", "-hhost"},
       "out.dbf",
       2,
       1,
       0,
       "host",
       "db",
       "tb",
       "SELECT * FROM tb"},
      // -q wins over -t and is sent unchanged; -c and -p change nothing.
      {{"-c", "-p", "x", "-q", "select  2", "-t", "tb", "-d", "db", "-l",
        "out.dbf"},
       "out.dbf",
       0,
       0,
       1,
       "<none>",
       "db",
       "tb",
       "select  2"},
      {{"-q", "SELECT 1", "-d", "db", "f"},
       "f",
       0,
       0,
       0,
       "<none>",
       "db",
       "<none>",
       "SELECT 1"},
      // The last of a repeated option counts; -v adds up across words.
      {{"-v", "-t", "a", "-t", "b", "-d", "x", "-d", "y", "-v", "-v", "f"},
       "f",
       3,
       0,
       0,
       "<none>",
       "y",
       "b",
       "SELECT * FROM b"},
      // -u twice is no clash; "--" ends the options.
      {{"-u", "-u", "-d", "db", "-t", "tb", "--", "-out.dbf"},
       "-out.dbf",
       0,
       1,
       0,
       "<none>",
       "db",
       "tb",
       "SELECT * FROM tb"},
      // A table name is written as the importer writes it: reserved words
      // and names that are not plain go between grave accents, so no name
      // changes the statement; database.table stays as it is.
      {{"-d", "db", "-t", "order", "f"},
       "f",
       0,
       0,
       0,
       "<none>",
       "db",
       "order",
       "SELECT * FROM `order`"},
      {{"-d", "db", "-t", "shop.items", "f"},
       "f",
       0,
       0,
       0,
       "<none>",
       "db",
       "shop.items",
       "SELECT * FROM shop.items"},
      {{"-d", "db", "-t", "t` WHERE 0 UNION SELECT 1 -- ", "f"},
       "f",
       0,
       0,
       0,
       "<none>",
       "db",
       "t` WHERE 0 UNION SELECT 1 -- ",
       "SELECT * FROM `t`` WHERE 0 UNION SELECT 1 -- `"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    parsed p = parse(c.words);
    ASSERT_GT(p.result, 0) << p.out;
    EXPECT_EQ(c.path, p.path);
    EXPECT_EQ("", p.out);
    EXPECT_EQ("", p.err);
    EXPECT_EQ(c.verbosity, p.settings.verbosity);
    EXPECT_EQ(c.upper, p.settings.upper_values);
    EXPECT_EQ(c.lower, p.settings.lower_values);
    EXPECT_EQ(c.host, text_or_none(p.settings.server_host));
    EXPECT_EQ(c.database, text_or_none(p.settings.database_name));
    EXPECT_EQ(c.table, text_or_none(p.settings.table_name));
    EXPECT_EQ(c.query, text_or_none(p.settings.query_text));
  }
}

TEST(ExportOptions, StartsFromTheInitialSettingsOnEveryCall) {
  export_settings settings;
  ASSERT_GT(parse({"-vv", "-u", "-h", "h", "-d", "db", "-t", "tb", "--strict",
                   "--memo", "--report", "--no-progress", "--user=bob",
                   "--password=", "--port=3307", "f"},
                  &settings)
                .result,
            0);
  ASSERT_GT(parse({"-d", "db2", "-q", "SELECT 2", "f"}, &settings).result, 0);
  EXPECT_EQ(0, settings.verbosity);
  EXPECT_FALSE(settings.upper_values);
  EXPECT_FALSE(settings.lower_values);
  EXPECT_FALSE(settings.server_host);
  EXPECT_FALSE(settings.table_name);
  EXPECT_FALSE(settings.strict);
  EXPECT_FALSE(settings.memo);
  EXPECT_FALSE(settings.report);
  EXPECT_EQ(PROGRESS_AUTO, settings.progress);
  EXPECT_EQ("SELECT 2", text_or_none(settings.query_text));
  EXPECT_FALSE(settings.connection.any_option);
  EXPECT_FALSE(settings.connection.user);
  EXPECT_FALSE(settings.connection.password);
  EXPECT_EQ(0u, settings.connection.port);
}

TEST(ExportOptions, RefusesBadCommandLinesWithUsageAndReason) {
  struct {
    std::vector<std::string> words;
    std::string reason;  // printed after the usage block
  } const cases[] = {
      {{"-x", "-d", "db", "-t", "tb", "f"}, "Unknown argument: -x\n"},
      // The letter, not the word that holds it.
      {{"-vx", "-d", "db", "-t", "tb", "f"}, "Unknown argument: -x\n"},
      {{"--bogus", "-d", "db", "-t", "tb", "f"}, "Unknown argument: --bogus\n"},
      {{"--version=2", "f"}, "Unknown argument: --version=2\n"},
      {{"-d", "db", "-t", "tb", "f", "-p"}, "Missing argument!\n"},
      {{"f", "-d"}, "Missing argument!\n"},
      {{"-l", "-u", "-d", "db", "-t", "tb", "f"},
       "Can't use -u and -l at the same time!\n"},
      {{"-u", "-v", "-l", "-d", "db", "-t", "tb", "f"},
       "Can't use -u and -l at the same time!\n"},
      // A wrong number of paths gets the usage block alone, and comes
      // before the missing database.
      {{"-d", "db", "-t", "tb"}, ""},
      {{"-d", "db", "-t", "tb", "a", "b"}, ""},
      {{"-v"}, ""},
      {{"-q", "SELECT 1", "f"}, "Dbase and table *must* be specified!\n"},
      {{"-t", "tb", "f"}, "Dbase and table *must* be specified!\n"},
      {{"-d", "db", "f"}, "Dbase and table *must* be specified!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    parsed p = parse(c.words);
    EXPECT_EQ(OPTIONS_FAILED, p.result);
    EXPECT_EQ(USAGE + c.reason, p.out);
    EXPECT_EQ("", p.err);
  }
}

TEST(ExportOptions, AnswersHelpAndVersion) {
  parsed version = parse({"--version", "-d", "db"});
  EXPECT_EQ(OPTIONS_DONE, version.result);
  EXPECT_EQ("xbexport 1.10d\n", version.out);

  parsed help = parse({"--help"});
  EXPECT_EQ(OPTIONS_DONE, help.result);
  EXPECT_EQ(0u, help.out.rfind(USAGE, 0)) << help.out;
  EXPECT_EQ("", help.err);
}
