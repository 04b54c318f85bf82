// --encoding=auto on files that carry no mark of their code page (header
// byte 29 is 0, no .cpg): python3-dbf writes the text in a code page and
// the mark is taken out, GDAL writes UTF-8 without a .cpg (ENCODING=""),
// and the code page is guessed from the values and the memo texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// A table NAME C(40), NOTE M of rows (name, note) written by python3-dbf in
// codepage, with header byte 29 set to 0 afterwards.
void write_unmarked(
    const std::string& path, const std::string& codepage,
    const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string input;
  for (const auto& row : rows) input += row.first + "\t" + row.second + "\n";
  const run_result r = run_program(
      {"/usr/bin/python3", "-c",
       "import sys, dbf\n"
       "t = dbf.Table(sys.argv[1], 'NAME C(40); NOTE M', codepage=sys.argv[2],"
       "              dbf_type='db3')\n"
       "t.open(dbf.READ_WRITE)\n"
       "for line in sys.stdin.read().splitlines():\n"
       "    t.append(tuple(line.split('\\t')))\n"
       "t.close()\n"
       "with open(sys.argv[1], 'r+b') as f:\n"
       "    f.seek(29)\n"
       "    f.write(b'\\0')\n",
       path, codepage},
      input);
  ASSERT_EQ(0, r.status) << r.err;
}

const std::vector<std::pair<std::string, std::string>> WESTERN = {
    {"Müller Straße 12", "Bäckerei Schäfer, Köln"},
    {"Société générale", "Café de la Gare, près de la forêt"},
    {"Düsseldorf", "Größe und Maße"},
    {"François Léon", "Hôtel du Château"},
};
const std::vector<std::pair<std::string, std::string>> RUSSIAN = {
    {"Иванов Пётр Сергеевич", "Москва, улица Ленина"},
    {"Санкт-Петербург", "Невский проспект, дом 28"},
    {"Новосибирск", "Красный проспект"},
};

std::string rows_text(
    const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) out += row.first + "|" + row.second + "\n";
  return out;
}

TEST(XbimportDetect, UnmarkedTablesLoadInTheirCodePage) {
  struct {
    const char* codepage;
    const std::vector<std::pair<std::string, std::string>>* rows;
  } const cases[] = {
      {"cp1252", &WESTERN}, {"cp850", &WESTERN},  {"cp437", &WESTERN},
      {"cp866", &RUSSIAN},  {"cp1251", &RUSSIAN}, {"utf8", &RUSSIAN},
      {"utf8", &WESTERN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codepage);
    scoped_dir dir("unmarked");
    const std::string path = dir.path + "/t.dbf";
    ASSERT_NO_FATAL_FAILURE(write_unmarked(path, c.codepage, *c.rows));
    for (const char* quick : {"", "-q"}) {
      SCOPED_TRACE(*quick ? "LOAD DATA" : "INSERT");
      scoped_database db;
      std::vector<std::string> args = {
          "-c", "--encoding=auto", "-v", "-d", db.name, "-t", "t"};
      if (*quick) args.push_back(quick);
      args.push_back(path);
      const run_result r = run_xbimport(args);
      ASSERT_EQ(0, r.status) << r.err;
      EXPECT_EQ("", r.err);
      EXPECT_NE(std::string::npos, r.out.find("Code page guessed: ")) << r.out;
      EXPECT_NE(std::string::npos, r.out.find("from a guess from the text"));
      EXPECT_EQ(rows_text(*c.rows), table_text("SELECT NAME, NOTE FROM t"));
    }
  }
}

// GDAL with ENCODING="" writes the UTF-8 it is given and an empty .cpg.
TEST(XbimportDetect, GdalUtf8WithAnEmptyCpgLoads) {
  scoped_dir dir("gdal");
  const run_result w = run_program(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "from osgeo import ogr\n"
       "ds = ogr.GetDriverByName('ESRI Shapefile').CreateDataSource(\n"
       "    sys.argv[1])\n"
       "layer = ds.CreateLayer('t', geom_type=ogr.wkbNone,\n"
       "                       options=['ENCODING='])\n"
       "layer.CreateField(ogr.FieldDefn('NAME', ogr.OFTString))\n"
       "for text in ['Zürich Bahnhofstraße', 'Київ, вулиця Хрещатик',\n"
       "             'Malmö Söder']:\n"
       "    f = ogr.Feature(layer.GetLayerDefn())\n"
       "    f.SetField('NAME', text)\n"
       "    layer.CreateFeature(f)\n"
       "ds = None\n",
       dir.path});
  ASSERT_EQ(0, w.status) << w.err;
  ASSERT_EQ(std::vector<std::string>({"t.cpg", "t.dbf"}), files_in(dir.path));
  ASSERT_EQ("", read_bytes(dir.path + "/t.cpg"));
  scoped_database db;
  const run_result r = run_xbimport(
      {"-c", "--encoding=auto", "-d", db.name, "-t", "t", dir.path + "/t.dbf"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ("Zürich Bahnhofstraße\nКиїв, вулиця Хрещатик\nMalmö Söder\n",
            table_text("SELECT NAME FROM t"));
}

// Too little text to tell: latin1, as before, with one warning line.
TEST(XbimportDetect, ShortTextIsNotGuessed) {
  scoped_dir dir("short");
  const std::string path = dir.path + "/t.dbf";
  ASSERT_NO_FATAL_FAILURE(write_unmarked(path, "cp850", {{"Café", "x"}}));
  scoped_database db;
  const run_result r =
      run_xbimport({"-c", "--encoding=auto", "-d", db.name, "-t", "t", path});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Warning: the code page of the text cannot be "
                           "told (likely "))
      << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("); latin1 is taken: name it with --encoding=NAME\n"));
  EXPECT_EQ("Caf\xC2\x82\n", table_text("SELECT NAME FROM t"));
}

}  // namespace
