// xbimport --dry-run -v on tables of independent writers: all the file
// tells, without a server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_util.h"

TEST(ImportDescribe, DryRunTellsWhatTheFileHolds) {
  scoped_dir dir("describe");
  // python3-dbf: a FoxPro table with a memo file and code page 1251, one
  // record deleted, and an index file beside it; a dBASE III table with
  // neither.
  const run_result written = run_program(
      {"/usr/bin/python3", "-c",
       "import sys, dbf\n"
       "t = dbf.Table(sys.argv[1] + '/fox.dbf', 'NAME C(10); NOTE M',\n"
       "              codepage='cp1251', dbf_type='fp')\n"
       "t.open(dbf.READ_WRITE)\n"
       "t.append(('a', 'a note longer than the field'))\n"
       "t.append(('b', 'x'))\n"
       "dbf.delete(t[1])\n"
       "t.close()\n"
       "t = dbf.Table(sys.argv[1] + '/plain.dbf', 'NAME C(10)',\n"
       "              dbf_type='db3')\n"
       "t.open(dbf.READ_WRITE)\n"
       "t.append(('a',))\n"
       "t.close()\n",
       dir.path});
  ASSERT_EQ(0, written.status) << written.err;
  ASSERT_TRUE(write_bytes(dir.path + "/fox.CDX", ""));
  ASSERT_TRUE(write_bytes(dir.path + "/foxes.cdx", ""));

  struct {
    const char* table;
    std::vector<std::string> lines;
  } const cases[] = {
      {"fox.dbf",
       {"Version: 0xF5, FoxPro with memo; last update 20",
        "Code page: CP1251, from the language driver byte 0xC9; sent as "
        "latin1 bytes unless --encoding=auto\n",
        "Memo file: " + dir.path + "/fox.fpt\n",
        // Not foxes.cdx: another table's index.
        "Index files: " + dir.path + "/fox.CDX (not read)\n",
        "Record count: 2 in the header, 2 whole records in the file, 21 "
        "bytes each, from byte 360\n",
        "CREATE TABLE people (NAME varchar (10) NOT NULL,NOTE text)\n",
        "Records: 2  Loaded: 1  Deleted: 1  Refused: 0  Warnings: 1\n"}},
      {"plain.dbf",
       {"Version: 0x03, dBASE III; last update 20",
        "Code page: none marked in the file; its bytes are sent as latin1\n",
        "Memo file: none (no memo fields)\n", "Index files: none\n",
        "Record count: 1 in the header, 1 whole records in the file, 11 "
        "bytes each, from byte 65\n",
        "CREATE TABLE people (NAME varchar (10) NOT NULL)\n",
        "Records: 1  Loaded: 1  Deleted: 0  Refused: 0  Warnings: 0\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string path = dir.path + "/" + c.table;
    // The CREATE is shown without -c too: -v asks for all there is.
    const run_result r =
        run_program({XBIMPORT_PATH, "--dry-run", "-v", "-t", "people", path});
    EXPECT_EQ(0, r.status) << r.err;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = r.out.find(line, at);
      EXPECT_NE(std::string::npos, found) << line << "\nin\n" << r.out;
      if (found != std::string::npos) at = found + line.size();
    }
    // Without -v the dry run stays short.
    const run_result quiet =
        run_program({XBIMPORT_PATH, "--dry-run", "-t", "people", path});
    EXPECT_EQ(std::string::npos, quiet.out.find("Version:")) << quiet.out;
  }

  // Without its memo file the table cannot be loaded; the description
  // still says what is missing.
  ASSERT_EQ(0, unlink((dir.path + "/fox.fpt").c_str()));
  const run_result r = run_program({XBIMPORT_PATH, "--dry-run", "-v", "-t",
                                    "people", dir.path + "/fox.dbf"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.out.find("Memo file: " + dir.path + "/fox.fpt, missing\n"))
      << r.out;
  EXPECT_EQ(0u, r.err.find("Memo file " + dir.path + "/fox.fpt not found"))
      << r.err;
}
