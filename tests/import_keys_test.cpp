// Keys from the files themselves: key expressions mapped to fields, and
// xbimport --keys on sample tables with their index files, checked by what
// the server holds afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "import/keys.h"
#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// The sample directory comes from the build as a macro. The table names passed to import_keys are
// relative to it.
const std::string FIXTURES = XB_INDEX_FIXTURES;

// Tests that use the sample tables skip when this is false. Tests that write their own tables and
// index files don't ask, so they run in any case.
bool have_fixtures() { return !files_in(FIXTURES).empty(); }

// The table is written without records, because only its field list matters for the mapping.
// Expected numbers are zero-based positions in that list: CODE is 0, NAME 1, BORN 2 and AMOUNT 3.
TEST(ImportKeys, MapsKeyExpressionsToFields) {
  scoped_file file("fields.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path,
                                      {{"CODE", 'C', 8, 0},
                                       {"NAME", 'C', 20, 0},
                                       {"BORN", 'D', 8, 0},
                                       {"AMOUNT", 'N', 10, 2}},
                                      {}));
  xbase_table* table = xbase_open(file.path.c_str(), O_RDONLY);
  ASSERT_NE(xbase_fail<xbase_table>(), table);
  // One part that cannot be mapped rejects the whole expression. SUBSTR(NAME,1,3) is less than the
  // column, NAMES is no field of the table, and "A"+CODE mixes in a literal. Letter case, blanks,
  // an alias before -> and a wrapper such as UPPER or DTOS do not change which field is meant.
  const struct {
    const char* expression;
    const char* fields;  // field numbers; "-": no key
  } cases[] = {
      {"CODE", "0"},
      {"code", "0"},
      {" UPPER( name ) ", "1"},
      {"ALLTRIM(UPPER(name))", "1"},
      {"lower(Name)", "1"},
      {"TRIM(NAME)+LTRIM(CODE)+RTRIM(code)", "1 0 0"},
      {"DTOS(BORN)+NAME", "2 1"},
      {"STR(AMOUNT)", "3"},
      {"STR(AMOUNT,10)", "3"},
      {"STR(AMOUNT,10,2)+t->CODE", "3 0"},
      {"cust->NAME", "1"},
      {"SUBSTR(NAME,1,3)", "-"},
      {"STR(AMOUNT,W)", "-"},
      {"STR(AMOUNT,10,2,1)", "-"},
      {"UPPER(NAME,1)", "-"},
      {"DELETED()", "-"},
      {"AMOUNT*2", "-"},
      {"NAME+", "-"},
      {"UPPER(NAME", "-"},
      {"NAMES", "-"},
      {"\"A\"+CODE", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    std::vector<std::size_t> fields;
    // A nonzero return leaves the "-" standing. A zero return with an empty list would give an
    // empty text, which matches no case, so success without fields fails the test too.
    std::string got = "-";
    if (key_fields(c.expression, table, nullptr, &fields) == 0) {
      got.clear();
      // Repeated fields are kept here: TRIM(NAME)+LTRIM(CODE)+RTRIM(code) yields "1 0 0". Repeats
      // are dropped only later, when the key is made, as the test with codes.ndx shows.
      for (std::size_t f : fields) {
        got += (got.empty() ? "" : " ") + std::to_string(f);
      }
    }
    // EXPECT rather than ASSERT, so that one wrong case hides none of the others and the table is
    // still closed after the loop.
    EXPECT_EQ(c.fields, got);
  }
  xbase_close(table);
}

// Runs xbimport with -c and --keys to make table t in db. The extra options go before the table's
// path, which has to stay the last argument.
run_result import_keys(const scoped_database& db,
                       std::vector<std::string> options,
                       const std::string& table) {
  std::vector<std::string> args = {"-d", db.name, "-t", "t", "-c", "--keys"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(FIXTURES + "/" + table);
  return run_xbimport(args);
}

// The keys of table t in db: name, unique or not, columns in order.
std::string keys_text(const scoped_database& db) {
  // STATISTICS has one row per column of a key, so GROUP_CONCAT joins them in key order: a plain
  // key on two columns reads NAMECITY|1|NAME,CITY. The middle figure is NON_UNIQUE, so 0 means
  // unique. A table without keys gives an empty text.
  return table_text(
      "SELECT INDEX_NAME, NON_UNIQUE, GROUP_CONCAT(COLUMN_NAME ORDER BY "
      "SEQ_IN_INDEX) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA "
      "= '" +
      db.name +
      "' AND TABLE_NAME = 't' GROUP BY INDEX_NAME, NON_UNIQUE "
      "ORDER BY INDEX_NAME");
}

TEST(ImportKeys, CandidateTagBecomesThePrimaryKey) {
  // GTEST_SKIP returns from the test at once. It has to stand in the test body itself, and it
  // comes first so that no database is made for a skipped test.
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  scoped_database db;
  run_result r = import_keys(db, {}, "foxprodb/calls.dbf");
  ASSERT_EQ(0, r.status) << r.err;
  // The candidate tag loses its own name and turns into PRIMARY, while the ordinary tag keeps its
  // name and stays non-unique.
  EXPECT_EQ("CONTACT_ID|1|contact_id\nPRIMARY|0|call_id\n", keys_text(db));
  EXPECT_EQ("16\n", table_text("SELECT COUNT(*) FROM " + db.name + ".t"));
}

TEST(ImportKeys, ProductionMdxGivesCompositeAndWrappedKeys) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  scoped_database db;
  run_result r = import_keys(db, {}, "tdbf_db4/tdbf_db4_mdx.dbf");
  ASSERT_EQ(0, r.status) << r.err;
  // The whole output is compared, so this warning must be the only one. A tag that cannot be
  // mapped costs its own key but neither the load nor the other keys.
  EXPECT_EQ(
      "Warning: tag NAME3 (SUBSTR(NAME,1,3)) maps to no column of the "
      "table: no key is made for it\n",
      r.out);
  // Key names come from the tags and columns from their expressions, so LCITY is a key on CITY,
  // and NAMECITY keeps the order NAME, CITY.
  EXPECT_EQ(
      "CODE|1|CODE\nLCITY|1|CITY\nNAMECITY|1|NAME,CITY\nSTRAMT|1|AMOUNT\n",
      keys_text(db));
  EXPECT_EQ("30\n", table_text("SELECT COUNT(*) FROM " + db.name + ".t"));
}

TEST(ImportKeys, FilteredTagIsSkippedWithAWarning) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  scoped_database db;
  run_result r = import_keys(db, {}, "issue115/issue115.dbf");
  ASSERT_EQ(0, r.status) << r.err;
  // Only searched for, not compared whole: this table also draws the warning about its absent
  // container, which MissingContainerKeepsTheShortNames checks.
  EXPECT_NE(std::string::npos,
            r.out.find("Warning: tag COD (cod FOR .NOT.DELETED()) has a "
                       "filter: no key is made for it\n"))
      << r.out;
  EXPECT_EQ("DENUMIRE|1|DENUMIRE\n", keys_text(db));
}

TEST(ImportKeys, SingleKeyFilesGivenWithIndex) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  scoped_database db;
  // Both spellings of the option are used, --index=FILE and --index FILE, and giving it twice adds
  // up the files instead of replacing the first.
  run_result r =
      import_keys(db,
                  {"-v", "--index=" + FIXTURES + "/tdbf_db3/tdbf_db3_code.ndx",
                   "--index", FIXTURES + "/tdbf_db3/tdbf_db3_name.ndx"},
                  "tdbf_db3/tdbf_db3_ndx.dbf");
  ASSERT_EQ(0, r.status) << r.err;
  // An xBase unique tag keeps one record of equal keys: a plain index.
  EXPECT_NE(std::string::npos,
            r.out.find("Tag tdbf_db3_code.ndx is unique in the xBase sense"))
      << r.out;
  // The header announces a production index that is not there.
  EXPECT_NE(std::string::npos,
            r.out.find("tdbf_db3_ndx.mdx, which is not there: no keys are "
                       "taken from it\n"))
      << r.out;
  // The key takes the file's name without .ndx, although the messages show the tag with it. The 1
  // for tdbf_db3_code confirms that xBase uniqueness did not become a server constraint.
  EXPECT_EQ("tdbf_db3_code|1|CODE\ntdbf_db3_name|1|NAME\n", keys_text(db));
  EXPECT_EQ("20\n", table_text("SELECT COUNT(*) FROM " + db.name + ".t"));
}

TEST(ImportKeys, CommandLineKeysWin) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  scoped_database db;
  // -p takes the primary key; the candidate tag is still unique.
  run_result r = import_keys(db, {"-p", "subject", "-i", "call_date"},
                             "foxprodb/calls.dbf");
  ASSERT_EQ(0, r.status) << r.err;
  // With PRIMARY taken by subject, the candidate keeps its tag name CALL_ID and stays unique (0).
  // The plain tag CONTACT_ID, present in the first test, is not expected once -i names a key. The
  // server sorts names without regard to case; by bytes, CALL_ID would come before call_date.
  EXPECT_EQ("call_date|1|call_date\nCALL_ID|0|call_id\nPRIMARY|0|subject\n",
            keys_text(db));
}

TEST(ImportKeys, DryRunAndScriptShowTheKeys) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  // The dry run names no database: the statements it would send are printed, and the test reads
  // them from there.
  run_result r = run_xbimport({"-t", "t", "-c", "--keys", "--dry-run",
                               FIXTURES + "/foxprodb/calls.dbf"});
  ASSERT_EQ(0, r.status) << r.err;
  // The primary key is part of the table definition, hence the closing bracket behind it. The
  // plain key comes in an ALTER TABLE of its own.
  EXPECT_NE(std::string::npos, r.out.find(",PRIMARY KEY(call_id))\n")) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("ALTER TABLE t ADD INDEX CONTACT_ID(contact_id)\n"))
      << r.out;
  scoped_database db;
  // With --sql=- the statements go to standard output, so the keys found at the end must come from
  // the client that runs them.
  run_result script =
      run_xbimport({"-d", db.name, "-t", "t", "-c", "--keys", "--sql=-",
                    FIXTURES + "/foxprodb/calls.dbf"});
  ASSERT_EQ(0, script.status) << script.err;
  ASSERT_NE(std::string::npos, script.out.find(" ADD INDEX CONTACT_ID"));
  // The client accepts --no-defaults only as its first option. It keeps the machine's option files
  // from changing how the script runs.
  run_result client =
      run_program({"/usr/bin/mariadb", "--no-defaults"}, script.out);
  ASSERT_EQ(0, client.status) << client.err;
  // The same text as in CandidateTagBecomesThePrimaryKey: the script has to give the same keys as
  // the direct import.
  EXPECT_EQ("CONTACT_ID|1|contact_id\nPRIMARY|0|call_id\n", keys_text(db));
}

TEST(ImportKeys, KeysGoWithCreate) {
  // The missing -c alone is the reason for the refusal, so x.dbf need not exist. The usage text
  // goes to standard output, not to standard error.
  run_result r = run_xbimport({"--keys", "x.dbf"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string(import_usage()) + "--keys and --index go with -c\n",
            r.out);
}

TEST(ImportKeys, IndexFileThatCannotBeReadEndsTheRun) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  scoped_file bad("bad.ntx");
  // Five bytes are too few for any tag directory. An index file named on the command line must be
  // readable, or the run ends with status 1, whereas an index that only the table's header
  // announces may be absent and costs a warning.
  ASSERT_TRUE(write_bytes(bad.path, "short"));
  run_result r =
      run_xbimport({"-t", "t", "-c", "--dry-run", "--index=" + bad.path,
                    FIXTURES + "/explorer_orders/Orders.dbf"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Couldn't read index file " + bad.path +
                ": its tag directory is damaged\n",
            r.err);
}

}  // namespace

namespace {

// The AUTO_INCREMENT counter of table t in db.
std::string counter_text(const scoped_database& db) {
  // The counter is the number the server will give to the next row, one above the highest stored
  // once the import has set it.
  return table_text(
      "SELECT AUTO_INCREMENT FROM information_schema.TABLES WHERE "
      "TABLE_SCHEMA = '" +
      db.name + "' AND TABLE_NAME = 't'");
}

TEST(ImportKeys, ContainerNamesAndAutoincrementOfVisualFoxPro) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  scoped_database db;
  run_result r = import_keys(db, {}, "northwind_small/region.dbf");
  ASSERT_EQ(0, r.status) << r.err;
  // A name like regiondescription, 17 characters long, cannot come from the table's own header,
  // where names have at most 10. Its presence shows that the container was read.
  EXPECT_EQ(
      "regionid|int(11)|NO|PRI\n"
      "regiondescription|varchar(50)|NO|\n",
      columns_text(db.name, "t"));
  EXPECT_EQ("5\n", counter_text(db));
  EXPECT_EQ("4\n", table_text("SELECT MAX(regionid) FROM " + db.name + ".t"));
  // New rows continue the application's numbering.
  ASSERT_TRUE(sql_exec("INSERT INTO " + db.name +
                       ".t (regiondescription) VALUES ('new')"));
  // The insert names no regionid, so the server assigns it from the counter: 5, right after the
  // highest imported value 4.
  EXPECT_EQ("5\n", table_text("SELECT regionid FROM " + db.name +
                              ".t WHERE regiondescription = 'new'"));
}

TEST(ImportKeys, DBase7AutoincrementKeepsItsZero) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  const std::string table = FIXTURES + "/dbase7_autoinc/dBaseVII.dbf";
  // By default a server takes a 0 written to an AUTO_INCREMENT column as a request for the next
  // number. Each way of loading has to prevent that by itself, so all three are tried.
  for (const char* mode : {"direct", "-q", "script"}) {
    SCOPED_TRACE(mode);
    // A new database in each round, so that neither rows nor the counter of one mode can make the
    // next one pass.
    scoped_database db;
    if (std::string(mode) == "script") {
      run_result script = run_xbimport(
          {"-d", db.name, "-t", "t", "-c", "--keys", "--sql=-", table});
      ASSERT_EQ(0, script.status) << script.err;
      run_result client =
          run_program({"/usr/bin/mariadb", "--no-defaults"}, script.out);
      ASSERT_EQ(0, client.status) << client.err;
    } else {
      std::vector<std::string> options;
      if (std::string(mode) == "-q") options.push_back("-q");
      run_result r = import_keys(db, options, "dbase7_autoinc/dBaseVII.dbf");
      ASSERT_EQ(0, r.status) << r.err;
    }
    EXPECT_EQ("0\n1\n2\n", table_text("SELECT AUTO_INC FROM " + db.name +
                                      ".t ORDER BY AUTO_INC"));
    // The highest stored value is 2, so the next one is 3. A renumbered zero would show in the
    // values above.
    EXPECT_EQ("3\n", counter_text(db));
  }
}

TEST(ImportKeys, MissingContainerKeepsTheShortNames) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  run_result r = run_xbimport({"-t", "t", "-c", "--keys", "--dry-run",
                               FIXTURES + "/issue115/issue115.dbf"});
  ASSERT_EQ(0, r.status) << r.err;
  // The container is looked for in the table's own directory. Its absence is no error: the status
  // stays 0 and only the long names are lost.
  EXPECT_NE(std::string::npos,
            r.out.find("Warning: the table belongs to the database container " +
                       FIXTURES +
                       "/issue115/cont_baza.dbc, which is not beside it: its "
                       "fields keep their 10-character names\n"))
      << r.out;
}

TEST(ImportKeys, AnnouncedIndexThatIsMissingLoadsWithoutKeys) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  scoped_dir dir("alone");
  // The table and its memo file are copied but calls.cdx is not. The copied header still announces
  // the index, so the index is the one thing missing.
  ASSERT_TRUE(write_bytes(dir.path + "/calls.dbf",
                          read_bytes(FIXTURES + "/foxprodb/calls.dbf")));
  ASSERT_TRUE(write_bytes(dir.path + "/calls.FPT",
                          read_bytes(FIXTURES + "/foxprodb/calls.FPT")));
  scoped_database db;
  run_result r = run_xbimport(
      {"-d", db.name, "-t", "t", "-c", "--keys", dir.path + "/calls.dbf"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("Warning: the table's header announces the index file " +
                       dir.path +
                       "/calls.cdx, which is not there: no keys are taken "
                       "from it\n"))
      << r.out;
  // Not even a primary key is made, since the candidate tag was known only from the index file.
  // All 16 records are loaded all the same.
  EXPECT_EQ("", keys_text(db));
  EXPECT_EQ("16\n", table_text("SELECT COUNT(*) FROM " + db.name + ".t"));
}

}  // namespace

namespace {

// A dBASE III index file of one key: the header alone, which is all the
// importer reads.
std::string ndx_header(const std::string& expression, bool unique) {
  // Bytes that are not set stay zero, and these zeros also end the expression.
  std::string bytes(512, '\0');
  bytes[0] = 1;
  bytes[12] = 30;
  bytes[23] = unique ? 1 : 0;
  // As many bytes are replaced as are written, so the header stays 512 long while the expression
  // fits behind offset 24. "A+B+C" takes bytes 24 to 28; up to 487 characters leave room for a
  // closing zero.
  bytes.replace(24, expression.size(), expression);
  return bytes;
}

TEST(ImportKeys, BuiltIndexFileWithRepeatedFieldAndLowerCaseNames) {
  scoped_file table("codes.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(table.path, {{"CODE", 'C', 8, 0}, {"NAME", 'C', 20, 0}},
                  {{"a", "x"}, {"b", "x"}, {"a", "y"}}));
  scoped_file index("codes.ndx");
  // The expression maps to the fields 0, 1, 0. A server key cannot name a column twice, so the
  // second CODE has to go and the key becomes code,name.
  ASSERT_TRUE(
      write_bytes(index.path, ndx_header("UPPER(CODE)+t->NAME+code", false)));
  scoped_database db;
  run_result r = run_xbimport({"-d", db.name, "-t", "t", "-c", "-f",
                               "--index=" + index.path, table.path});
  ASSERT_EQ(0, r.status) << r.err;
  // Dropping the repeated field is no loss, so it gives no warning. The run also shows that
  // --index works without --keys.
  EXPECT_EQ("", r.out);
  EXPECT_EQ("codes|1|code,name\n", keys_text(db));
  EXPECT_EQ("3\n", table_text("SELECT COUNT(*) FROM " + db.name + ".t"));
}

}  // namespace

namespace {

// A dBASE IV/5/7 production index of the tags given (name, key, key
// format byte, unique byte, FOR expression), built in bytes: the file
// header, a slot of 32 bytes per tag, each tag's header in a block of its
// own.
struct mdx_tag {
  const char* name;
  const char* key;
  unsigned char format;  // 0x20 distinct, 0x40 unique
  unsigned char unique;  // 0x01 unique, 0x21 distinct
  // An empty string means no filter. Null is not allowed, as mdx_image reads the first character
  // and takes the length.
  const char* filter;
};

std::string mdx_image(const std::vector<mdx_tag>& tags) {
  // Counted in blocks of 512 bytes: four for the file header and the slots, then two for each tag.
  // Four tags make 2048 + 4096 = 6144 bytes.
  std::string bytes(2048 + 1024 * tags.size(), '\0');
  bytes[0] = 2;
  bytes[26] = 32;
  bytes[28] = static_cast<char>(tags.size());
  for (std::size_t i = 0; i < tags.size(); i++) {
    const std::size_t slot = 544 + 32 * i;
    // The slot stores the block number of its tag's header, the same 4 + 2 * i that gives the
    // offset below, so both must change together. For i = 1 the slot at 576 holds 6 and the header
    // starts at 3072.
    bytes[slot] = static_cast<char>(4 + 2 * i);
    bytes.replace(slot + 4, std::strlen(tags[i].name), tags[i].name);
    const std::size_t header = (4 + 2 * i) * 512;
    bytes[header + 8] = static_cast<char>(tags[i].format);
    bytes[header + 23] = static_cast<char>(tags[i].unique);
    bytes.replace(header + 24, std::strlen(tags[i].key), tags[i].key);
    // The flag and the filter text go together: the flag is set only when there is a text. The key
    // has the bytes from 24 up to this flag, and the filter has the 262 bytes from 762 to the end
    // of the tag's two blocks.
    bytes[header + 245] = *tags[i].filter ? 1 : 0;
    bytes.replace(header + 762, std::strlen(tags[i].filter), tags[i].filter);
  }
  return bytes;
}

TEST(ImportKeys, DistinctMdxTagsAreCandidatesAndFilteredOnesMakeNoKey) {
  scoped_file table("cities.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(
      table.path,
      {{"CODE", 'C', 8, 0}, {"NAME", 'C', 20, 0}, {"CITY", 'C', 10, 0}},
      {{"a", "x", "p"}, {"b", "x", "q"}, {"c", "y", "q"}}));
  // NAME is distinct only where CITY is p: as a UNIQUE key of the whole
  // table it would refuse the second record.
  scoped_file index("cities.mdx");
  // 0x70 contains the distinct bit 0x20 and 0x50 does not, so CODE and NAMECODE are candidates
  // while UCITY is unique only in the xBase sense. FNAME stands first to show that a filtered tag
  // does not take the primary key.
  ASSERT_TRUE(write_bytes(
      index.path,
      mdx_image({{"FNAME", "NAME", 0x70, 0x21, "CITY=\"p\""},
                 {"CODE", "CODE", 0x70, 0x21, ""},
                 {"UCITY", "CITY", 0x50, 0x01, ""},
                 {"NAMECODE", "UPPER(NAME)+CODE", 0x70, 0x21, ""}})));
  scoped_database db;
  run_result r = run_xbimport({"-d", db.name, "-t", "t", "-c", "-v",
                               "--index=" + index.path, table.path});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("Warning: tag FNAME (NAME FOR CITY=\"p\") has a "
                       "filter: no key is made for it\n"))
      << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("Tag UCITY is unique in the xBase sense"))
      << r.out;
  // CODE is the first usable candidate and becomes PRIMARY; NAMECODE, the next, stays a unique key
  // under its own name. UCITY must be plain, because CITY holds q twice and a unique key would
  // refuse the third record.
  EXPECT_EQ("NAMECODE|0|NAME,CODE\nPRIMARY|0|CODE\nUCITY|1|CITY\n",
            keys_text(db));
  EXPECT_EQ("3\n", table_text("SELECT COUNT(*) FROM " + db.name + ".t"));
}

TEST(ImportKeys, KeyLongerThanTheServerAllowsIsSkipped) {
  scoped_file table("wide.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(table.path,
                                      {{"A", 'C', 254, 0},
                                       {"B", 'C', 254, 0},
                                       {"C", 'C', 254, 0},
                                       {"D", 'C', 254, 0}},
                                      {{"1", "2", "3", "4"}}));
  // Three fields of 254 characters fit a key of 3072 bytes even at 4 bytes
  // a character; four do not.
  scoped_file three("three.ndx");
  // In numbers: 3 * 254 * 4 = 3048 bytes are within 3072, while the fourth field brings the key to
  // 4064.
  ASSERT_TRUE(write_bytes(three.path, ndx_header("A+B+C", false)));
  scoped_file four("four.ndx");
  ASSERT_TRUE(write_bytes(four.path, ndx_header("A+B+C+D", false)));
  scoped_database db;
  run_result r =
      run_xbimport({"-d", db.name, "-t", "t", "-c", "--index=" + three.path,
                    "--index=" + four.path, table.path});
  ASSERT_EQ(0, r.status) << r.err;
  // The limit is checked for each tag: three.ndx passes without a word, and the key that is too
  // long is left out instead of failing the import.
  EXPECT_EQ(
      "Warning: tag four.ndx (A+B+C+D) is longer than the server's keys can "
      "be (3072 bytes): no key is made for it\n",
      r.out);
  EXPECT_EQ("three|1|A,B,C\n", keys_text(db));
}

}  // namespace
