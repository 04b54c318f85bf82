// read_options: the importer's command line into its settings, and the
// texts and results of every command-line error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/settings.h"

namespace {

// Compared byte for byte, including the space that ends the line of [-u|-l]. The error tests
// expect one more line behind this block, the help test only that the output begins with it.
const std::string USAGE =
    "xbimport 1.10d\n"
    "usage: xbimport [-h hostname] [-d dbase] [-t table] [-p primary key]\n"
    "                 [-o field[,field]] [-s oldname=newname[,oldname=newname]]\n"
    "                 [-i field[,field]] [-c] [-f] [-F] [-n] [-r] [-u|-l] \n"
    "                 [-v[v]] [-q] dbf-file\n";

// What one call of read_options returned and printed, and the words of the
// command line in the order it left them.
struct reading {
  // The index in words of the first word left over, -1 after an error, or OPTIONS_DONE when --help
  // or --version has answered.
  int result;
  std::string out;
  std::vector<std::string> words;
};

// The settings of the last read.
import_settings s;

// Runs read_options as main would and gathers its results. The settings go into the shared s,
// which is not reset here, so a test must look at s before its next call.
reading read(std::vector<std::string> words) {
  // The program's name takes index 0, so the first word of a test has index 1.
  words.insert(words.begin(), "xbimport");
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must not be changed or grown from here on.
  for (std::string& w : words) argv.push_back(w.data());
  // An argument vector ends with a null pointer. It is not part of the count passed below, and the
  // copying loop stops before it.
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  reading r;
  r.result = read_options(static_cast<int>(words.size()), argv.data(), &s);
  r.out = testing::internal::GetCapturedStdout();
  // Taken from argv and not from words: read_options may move the pointers, which leaves the order
  // of words untouched.
  for (std::size_t i = 0; i + 1 < argv.size(); i++) r.words.push_back(argv[i]);
  return r;
}

}  // namespace

TEST(XbimportOptions, EveryOptionSetsItsSetting) {
  reading r =
      read({"-h", "db.example", "-d", "sales",     "-t", "orders",    "-c",
            "-p", "ID",         "-i", "NAME,CITY", "-f", "-F",        "-n",
            "-o", "ID,NAME",    "-s", "NAME=N",    "-e", "cp437.txt", "-q",
            "-r", "-u",         "-v", "in.dbf"});
  // The call passes 24 words of options and arguments before the path, which with the program's
  // name at 0 puts in.dbf at index 25.
  ASSERT_EQ(25, r.result) << r.out;
  EXPECT_EQ("in.dbf", r.words[25]);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("db.example", s.server_host.value_or("<none>"));
  EXPECT_EQ("sales", s.database_name);
  EXPECT_EQ("orders", s.table_name);
  EXPECT_EQ(1, s.create_level);
  EXPECT_EQ("ID", s.primary_key);
  EXPECT_EQ("NAME,CITY", s.index_fields_arg.value_or("<none>"));
  EXPECT_EQ(1, s.lower_field_names);
  // The odd one out: this setting starts at 1 and is switched off by an option.
  EXPECT_EQ(0, s.use_varchar);
  EXPECT_EQ(1, s.allow_nulls);
  EXPECT_EQ("ID,NAME", s.only_fields_arg.value_or("<none>"));
  EXPECT_EQ("NAME=N", s.renames_arg.value_or("<none>"));
  EXPECT_EQ("cp437.txt", s.conversion_file.value_or("<none>"));
  EXPECT_EQ(1, s.quick_mode);
  EXPECT_EQ(1, s.trim_values);
  EXPECT_TRUE(s.upper_values);
  EXPECT_FALSE(s.lower_values);
  EXPECT_EQ(1, s.verbosity);
}

TEST(XbimportOptions, EveryReadingStartsFromTheInitialValues) {
  // Fills s with values that differ from the initial ones. Only -l is given, as -u beside it would
  // be an error.
  read({"-h",
        "h",
        "-d",
        "d",
        "-t",
        "t",
        "-cc",
        "-p",
        "P",
        "-i",
        "I",
        "-f",
        "-F",
        "-n",
        "-o",
        "O",
        "-s",
        "S=T",
        "-e",
        "E",
        "-q",
        "-r",
        "-l",
        "-vv",
        "--progress",
        "--strict",
        "--report",
        "--stop-on-error",
        "--user=bob",
        "--password=",
        "--socket=/run/db.sock",
        "x.dbf"});
  // The same s is read into again with nothing but a path, so a setting that read_options did not
  // set back would still show the first reading's value.
  reading r = read({"x.dbf"});
  ASSERT_EQ(1, r.result);
  EXPECT_FALSE(s.server_host.has_value());
  EXPECT_EQ("test", s.database_name);
  EXPECT_EQ("test", s.table_name);
  EXPECT_EQ(0, s.create_level);
  EXPECT_EQ("", s.primary_key);
  EXPECT_FALSE(s.index_fields_arg.has_value());
  EXPECT_EQ(0, s.lower_field_names);
  EXPECT_EQ(1, s.use_varchar);
  EXPECT_EQ(0, s.allow_nulls);
  EXPECT_FALSE(s.only_fields_arg.has_value());
  EXPECT_FALSE(s.renames_arg.has_value());
  EXPECT_FALSE(s.conversion_file.has_value());
  EXPECT_EQ(0, s.quick_mode);
  EXPECT_EQ(0, s.trim_values);
  EXPECT_FALSE(s.upper_values);
  EXPECT_FALSE(s.lower_values);
  EXPECT_EQ(0, s.verbosity);
  EXPECT_EQ(PROGRESS_AUTO, s.progress);
  EXPECT_FALSE(s.strict);
  EXPECT_FALSE(s.report);
  EXPECT_FALSE(s.stop_on_error);
  // This flag must fall back too, along with the user, password and socket given above.
  EXPECT_FALSE(s.connection.any_option);
  EXPECT_FALSE(s.connection.user);
  EXPECT_FALSE(s.connection.password);
  EXPECT_FALSE(s.connection.socket);
}

TEST(XbimportOptions, ReadsInTheGnuManner) {
  // Repeated letters add up, also inside one word: "-vcv" gives verbosity 2 and create level 1. In
  // "-vtx" the -t takes the rest of the word, so the table is "x".
  struct {
    std::vector<std::string> words;
    int verbosity, create_level;
    const char* table;
    const char* file;  // the first word left over
  } const cases[] = {
      {{"-vv", "f.dbf"}, 2, 0, "test", "f.dbf"},
      {{"-v", "-v", "f.dbf"}, 2, 0, "test", "f.dbf"},
      {{"-cc", "f.dbf"}, 0, 2, "test", "f.dbf"},
      {{"-c", "-c", "-c", "f.dbf"}, 0, 3, "test", "f.dbf"},
      {{"-vcv", "f.dbf"}, 2, 1, "test", "f.dbf"},
      // Arguments attached or in the next word; the last one wins.
      {{"-tone", "-t", "two", "f.dbf"}, 0, 0, "two", "f.dbf"},
      {{"-vtx", "f.dbf"}, 1, 0, "x", "f.dbf"},
      // Options after the file path; the argument of -t may look like one.
      {{"f.dbf", "-c", "-t", "-v"}, 0, 1, "-v", "f.dbf"},
      // "--" ends the options: what follows is a path.
      {{"-v", "--", "-c"}, 1, 0, "test", "-c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    reading r = read(c.words);
    ASSERT_GT(r.result, 0) << r.out;
    // Makes sure that the index is inside words before it is used below.
    ASSERT_LT(static_cast<std::size_t>(r.result), r.words.size());
    // Options behind the path are moved before it: "f.dbf -c -t -v" is left as "-c -t -v f.dbf"
    // with result 4. After "-v -- -c" the result is 3, the word "-c" itself.
    EXPECT_EQ(c.file, r.words[static_cast<std::size_t>(r.result)]);
    EXPECT_EQ(c.verbosity, s.verbosity);
    EXPECT_EQ(c.create_level, s.create_level);
    EXPECT_EQ(c.table, s.table_name);
    EXPECT_EQ("", r.out);
  }
}

TEST(XbimportOptions, ProgressTakesTheLastOfItsOptions) {
  // Without either option the mode is PROGRESS_AUTO; with both, the later one decides, so the pair
  // is tried in both orders.
  struct {
    std::vector<std::string> words;
    progress_mode mode;
  } const cases[] = {
      {{"f.dbf"}, PROGRESS_AUTO},
      {{"--progress", "f.dbf"}, PROGRESS_ON},
      {{"--no-progress", "f.dbf"}, PROGRESS_OFF},
      {{"--progress", "--no-progress", "f.dbf"}, PROGRESS_OFF},
      {{"--no-progress", "--progress", "f.dbf"}, PROGRESS_ON},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    reading r = read(c.words);
    ASSERT_GT(r.result, 0) << r.out;
    EXPECT_EQ(c.mode, s.progress);
  }
}

TEST(XbimportOptions, PrimaryKeyKeepsSixtyFourCharacters) {
  // Six characters more than are kept. The cases below point into these two strings, which
  // therefore have to live as long as the loop runs.
  const std::string long_name(70, 'K');
  const std::string kept(64, 'K');
  struct {
    const char* argument;
    const char* kept;
  } const cases[] = {
      {long_name.c_str(), kept.c_str()},
      {"Z600701190_1", "Z600701190_1"},
      {"ID", "ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // A name that is too long is shortened and not refused: the result is still the index of a
    // word.
    ASSERT_GT(read({"-p", c.argument, "f.dbf"}).result, 0);
    EXPECT_EQ(c.kept, s.primary_key);
  }
}

TEST(XbimportOptions, ErrorsPrintTheUsageBlockAndWhatIsWrong) {
  struct {
    std::vector<std::string> words;
    // The line expected behind the usage block. For a cluster such as "-vx" it names only the
    // letter that is unknown.
    const char* line;
  } const cases[] = {
      {{"-x", "f.dbf"}, "unknown argument: -x\n"},
      {{"-vx", "f.dbf"}, "unknown argument: -x\n"},
      {{"f.dbf", "-E"}, "unknown argument: -E\n"},
      {{"--bogus", "f.dbf"}, "unknown argument: --bogus\n"},
      {{"f.dbf", "-t"}, "missing argument!\n"},
      {{"-vd"}, "missing argument!\n"},
      {{"-u", "-l", "f.dbf"}, "Can't use -u and -l at the same time!\n"},
      {{"-l", "-u", "f.dbf"}, "Can't use -u and -l at the same time!\n"},
      {{"-ul", "f.dbf"}, "Can't use -u and -l at the same time!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    reading r = read(c.words);
    EXPECT_EQ(-1, r.result);
    // The whole output is compared, so an error prints one message and nothing else. The clash of
    // -u and -l is found in either order and within one word.
    EXPECT_EQ(USAGE + c.line, r.out);
  }
  // The same letter twice is no clash.
  EXPECT_GT(read({"-u", "-u", "f.dbf"}).result, 0);
  // Repeating -l is accepted as well, so the check looks for the opposite letter and not for a
  // second one.
  EXPECT_GT(read({"-l", "-l", "f.dbf"}).result, 0);
}

TEST(XbimportOptions, HelpAndVersionEndTheRunWithSuccess) {
  // The path behind --version plays no part: the run is over once the version is printed.
  reading version = read({"--version", "f.dbf"});
  EXPECT_EQ(OPTIONS_DONE, version.result);
  EXPECT_EQ("xbimport 1.10d\n", version.out);

  reading help = read({"--help"});
  EXPECT_EQ(OPTIONS_DONE, help.result);
  // Only the beginning is compared, so the help may go on behind the usage block. Output shorter
  // than the block fails the comparison.
  EXPECT_EQ(USAGE, help.out.substr(0, USAGE.size()));
}
