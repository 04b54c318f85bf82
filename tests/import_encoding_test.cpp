// The built xbimport with tables in many code pages, written by independent
// writers (python3-dbf marks the code page with the language driver byte,
// GDAL writes a .cpg file): --encoding=auto loads their text as the writer
// was given it, in both transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// Writes a table of one character field NAME holding texts, in code page
// codepage, with python3-dbf. Fails the test when the writer fails.
void write_with_dbf(const std::string& path, const std::string& codepage,
                    const std::vector<std::string>& texts) {
  std::string rows;
  for (const std::string& t : texts) rows += t + "\n";
  const run_result r = run_program(
      {"/usr/bin/python3", "-c",
       "import sys, dbf\n"
       "t = dbf.Table(sys.argv[1], 'NAME C(20)', codepage=sys.argv[2],\n"
       "              dbf_type='db3')\n"
       "t.open(dbf.READ_WRITE)\n"
       "for line in sys.stdin.read().splitlines():\n"
       "    t.append((line,))\n"
       "t.close()\n",
       path, codepage},
      rows);
  ASSERT_EQ(0, r.status) << r.err;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += t + "\n";
  return out;
}

// The same with GDAL (OGR's Shapefile driver, no geometry): a .dbf in UTF-8
// and a .cpg file that says so.
void write_with_gdal(const scoped_dir& dir,
                     const std::vector<std::string>& texts) {
  const run_result r = run_program(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "from osgeo import ogr\n"
       "ds = ogr.GetDriverByName('ESRI Shapefile').CreateDataSource(\n"
       "    sys.argv[1])\n"
       "layer = ds.CreateLayer('names', geom_type=ogr.wkbNone,\n"
       "                       options=['ENCODING=UTF-8'])\n"
       "layer.CreateField(ogr.FieldDefn('NAME', ogr.OFTString))\n"
       "for line in sys.stdin.read().splitlines():\n"
       "    f = ogr.Feature(layer.GetLayerDefn())\n"
       "    f.SetField('NAME', line)\n"
       "    layer.CreateFeature(f)\n"
       "ds = None\n",
       dir.path + "/names.dbf"},
      joined(texts));
  ASSERT_EQ(0, r.status) << r.err;
}

}  // namespace

TEST(XbimportEncoding, AutoLoadsTheTextOfEveryCodePage) {
  struct {
    const char* codepage;  // python3-dbf's name; empty: GDAL, UTF-8
    std::vector<std::string> texts;
  } const cases[] = {
      {"cp437", {"Grüße", "Ärger ½"}},    {"cp850", {"Café", "Ñandú Ø"}},
      {"cp866", {"Привет", "мир"}},       {"cp1251", {"Здравствуй", "Ёлка"}},
      {"cp1252", {"Café €uro", "naïve"}}, {"cp936", {"中文", "北京"}},
      {"", {"Zürich", "Київ 東京"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.codepage ? c.codepage : "UTF-8 by GDAL");
    scoped_dir dir("tables");
    std::string path = dir.path + "/names.dbf";
    if (*c.codepage) {
      ASSERT_NO_FATAL_FAILURE(write_with_dbf(path, c.codepage, c.texts));
    } else {
      ASSERT_NO_FATAL_FAILURE(write_with_gdal(dir, c.texts));
    }
    for (const char* quick : {"", "-q"}) {
      SCOPED_TRACE(quick);
      scoped_database db;
      std::vector<std::string> args = {
          "-c", "--encoding=auto", "-d", db.name, "-t", "t"};
      if (*quick) args.push_back(quick);
      args.push_back(path);
      const run_result r = run_xbimport(args);
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ("", r.err);
      EXPECT_EQ(joined(c.texts), table_text("SELECT NAME FROM t"));
    }
  }
}

TEST(XbimportEncoding, WithoutTheOptionADeclaredCodePageIsWarnedAbout) {
  scoped_database db;
  scoped_file file("ru.dbf");
  ASSERT_NO_FATAL_FAILURE(write_with_dbf(file.path, "cp866", {"мир"}));
  const run_result r =
      run_xbimport({"-c", "-d", db.name, "-t", "t", file.path});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "Warning: the file declares code page CP866 (by the language driver "
      "byte 0x26); its text is loaded as latin1 unless --encoding=auto or "
      "--encoding=NAME is given\n",
      r.out);
  // The bytes as latin1, as before.
  EXPECT_EQ("\xC2\xAC\xC2\xA8\xC3\xA0\n", table_text("SELECT NAME FROM t"));
}

TEST(XbimportEncoding, BadInputIsRefusedOrReplacedAndCounted) {
  scoped_database db;
  scoped_dir dir("bad");
  const std::string path = dir.path + "/t.dbf";
  // cp1252 bytes under a .cpg that says UTF-8: "Caf\xE9" does not decode.
  ASSERT_NO_FATAL_FAILURE(write_with_dbf(path, "cp1252", {"ok", "Café"}));
  ASSERT_TRUE(write_bytes(dir.path + "/t.cpg", "UTF-8"));
  run_result r = run_xbimport(
      {"-c", "--encoding=auto", "--report", "-d", db.name, "-t", "t", path});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "Refused record 0001: field NAME holds bytes that are no UTF-8 text "
      "(byte 4 of its value)\n",
      r.err);
  EXPECT_EQ("Records: 2  Loaded: 1  Deleted: 0  Refused: 1  Warnings: 0\n",
            r.out);
  EXPECT_EQ("ok\n", table_text("SELECT NAME FROM t"));

  r = run_xbimport({"-c", "--encoding=auto", "--encoding-errors=replace", "-d",
                    db.name, "-t", "t", path});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Warning: 1 bytes that are no UTF-8 text were loaded as U+FFFD\n",
            r.out);
  EXPECT_EQ("ok\nCaf\xEF\xBF\xBD\n", table_text("SELECT NAME FROM t"));

  // A .cpg that names no code page ends the run; so does an unknown name.
  ASSERT_TRUE(write_bytes(dir.path + "/t.cpg", "KLINGON"));
  r = run_xbimport({"-c", "--encoding=auto", "-d", db.name, "-t", "t", path});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Unknown code page 'KLINGON' in " + dir.path + "/t.cpg\n", r.err);
  r = run_xbimport(
      {"-c", "--encoding=klingon", "-d", db.name, "-t", "t", path});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Unknown code page 'klingon' for --encoding\n", r.err);

  // A language driver byte that names no code page: latin1, with a warning.
  ASSERT_EQ(0, unlink((dir.path + "/t.cpg").c_str()));
  std::string bytes = read_bytes(path);
  bytes[29] = '\xEE';
  ASSERT_TRUE(write_bytes(path, bytes));
  r = run_xbimport({"-c", "--encoding=auto", "-d", db.name, "-t", "t", path});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "Warning: the language driver byte 0xEE names no known code page; "
      "latin1 is taken\n",
      r.out);
  EXPECT_EQ("ok\nCaf\xC3\xA9\n", table_text("SELECT NAME FROM t"));
}
