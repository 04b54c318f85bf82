// The built xbimport on the paths that end before a server is reached:
// command-line errors, the file that cannot be opened, the server that
// cannot be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

TEST(XbimportCli, NoFilePrintsTheUsageBlockAlone) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-v"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    run_result r = run_xbimport(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(import_usage(), r.out);
    EXPECT_EQ("", r.err);
  }
}

TEST(XbimportCli, OptionErrorsEndTheRunBeforeTheFileIsOpened) {
  // The file does not exist: a run that went on would say so.
  struct {
    std::vector<std::string> args;
    const char* line;
  } const cases[] = {
      {{"-x", "missing.dbf"}, "unknown argument: -x\n"},
      {{"-l", "-u", "missing.dbf"}, "Can't use -u and -l at the same time!\n"},
      {{"missing.dbf", "-d"}, "missing argument!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    run_result r = run_xbimport(c.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string(import_usage()) + c.line, r.out);
    // The option parser adds no diagnostic of its own.
    EXPECT_EQ("", r.err);
  }
}

TEST(XbimportCli, HelpAndVersionSucceed) {
  run_result version = run_xbimport({"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("xbimport 1.10d\n", version.out);
  EXPECT_EQ("", version.err);

  run_result help = run_xbimport({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.out.find(import_usage())) << help.out;
}

TEST(XbimportCli, FileThatIsNoTableIsReported) {
  scoped_file missing("missing.dbf");
  scoped_file empty("empty.dbf");
  scoped_file no_version("noversion.dbf");
  ASSERT_TRUE(write_bytes(empty.path, ""));
  // A header with neither of the two low version bits set.
  std::string header(33, '\0');
  header[8] = 33;
  header[10] = 1;
  header[32] = '\x0d';
  ASSERT_TRUE(write_bytes(no_version.path, header));
  for (const std::string* path :
       {&missing.path, &empty.path, &no_version.path}) {
    SCOPED_TRACE(*path);
    run_result r = run_xbimport({"-vv", *path});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Opening dbf-file\n", r.out);
    // A file whose version byte names no xBase table says which byte.
    EXPECT_EQ(
        "Couldn't open xbase-file " + *path + "\n" +
            (path == &no_version.path ? "Unknown xBase version byte 0x00\n"
                                      : ""),
        r.err);
  }
}

TEST(XbimportCli, UnreachableServerIsReported) {
  scoped_file file("people.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"NAME", 'C', 10, 0}}, {{"Ann"}}));
  scoped_file socket("no.sock");
  run_result r = run_xbimport({"-c", file.path}, socket.path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  const std::string head =
      "Couldn't get a connection with the designated host!\n"
      "Detailed report: ";
  ASSERT_EQ(0u, r.err.find(head)) << r.err;
  // One report line with the library's text, nothing after it.
  const std::string report = r.err.substr(head.size());
  EXPECT_GT(report.size(), 1u);
  EXPECT_EQ(report.size() - 1, report.find('\n')) << r.err;
}
