// The progress display of both programs against the throwaway server, on a
// file (--progress with the error stream a pipe): the importer says that it
// waits for the server's load, the exporter counts against the server's
// figure for a whole table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

TEST(ProgressServer, ImporterSaysItWaitsForTheServer) {
  scoped_database db;
  scoped_file file("wait.dbf");
  // More records than one look at the clock takes.
  std::vector<std::vector<std::string>> rows(6000, {"x"});
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"V", 'C', 1, 0}}, rows));
  for (const char* mode : {"-q", "--batch=5000"}) {
    SCOPED_TRACE(mode);
    const run_result r = run_xbimport(
        {"-c", mode, "--progress", "-d", db.name, "-t", "t", file.path});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("6000 of 6000 records (100%), waiting for the "
                         "server\n"))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find_first_of("\r\033")) << r.err;
  }
}

TEST(ProgressServer, ExporterCountsAgainstTheServersFigure) {
  scoped_database db;
  // Aria counts its rows exactly; InnoDB would give an estimate.
  ASSERT_TRUE(
      sql_exec("CREATE TABLE big (n INT) ENGINE=Aria;"
               "INSERT INTO big SELECT seq FROM seq_1_to_5000"));
  scoped_file out("big.dbf");
  struct {
    std::vector<std::string> what;
    const char* line;
  } const cases[] = {
      {{"-t", "big"}, "2048 of about 5000 records (40%)\n"},
      // A query of its own has no figure from the server.
      {{"-q", "SELECT n FROM big"}, "2048 records\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what.back());
    std::vector<std::string> argv = {XBEXPORT_PATH, "--progress", "-d",
                                     db.name};
    argv.insert(argv.end(), c.what.begin(), c.what.end());
    argv.push_back(out.path);
    const run_result r = run_program(argv);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find(c.line)) << r.err;
  }
}
