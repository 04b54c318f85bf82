// Table creation by the built xbimport: the CREATE TABLE statement that
// each option shapes, the columns the server then holds, and names that
// must reach the server as one identifier each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/steps.h"
#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// Runs the built importer on small tables written by the test, then compares its exit status, its
// output and what the server holds with the expected text. The usual path is write_table into a
// scoped_file, a scoped_database to load into, run_xbimport with the options, then columns_text or
// table_text to ask the server. Tests that check the statement itself pass -vv and cut it out of
// the output with find_create. The last test runs no importer and calls its put_identifier
// directly. These five fields are shared by two tests, and the planned size of 333 expected below
// depends on their number.
const std::vector<import_field> CUST_FIELDS = {{"ID", 'N', 6, 0},
                                               {"NAME", 'C', 20, 0},
                                               {"PRICE", 'N', 8, 2},
                                               {"PAID", 'L', 1, 0},
                                               {"BORN", 'D', 8, 0}};

// The statement that a -vv run printed after "Sending create-clause", and
// the size line after it.
struct printed_create {
  std::string statement;  // without its line end
  std::string size_line;
};

// name between grave accents, for the test's own statements.
std::string quoted(const std::string& name) {
  // A grave accent inside the name is doubled, so we`ird becomes `we``ird` and stays one
  // identifier.
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

// Never fails by itself: when the heading or the end of the statement is absent it returns a
// marker, which equals no expected statement, so the caller's comparison fails and shows which
// part was not found.
printed_create find_create(const std::string& out) {
  const std::string head = "Sending create-clause\n";
  const std::size_t start = out.find(head);
  if (start == std::string::npos) return {"<none>", ""};
  const std::size_t begin = start + head.size();
  // The statement ends at the first empty line, so one that held an empty line itself would be cut
  // short. The size line starts two characters further on, after both line ends.
  const std::size_t end = out.find("\n\n", begin);
  if (end == std::string::npos) return {"<cut>", ""};
  // If the size line has no line end, line_end is npos and the length below is still larger than
  // what remains, so substr takes everything up to the end of the output.
  const std::size_t line_end = out.find('\n', end + 2);
  return {out.substr(begin, end - begin),
          out.substr(end + 2, line_end - end - 2)};
}

}  // namespace

TEST(XbimportCreate, StatementFollowsTheOptions) {
  struct {
    std::vector<std::string> options;
    const char* statement;
    const char* columns;  // on the server; null when not checked
  } const cases[] = {
      {{"-p", "ID"},
       "CREATE TABLE cust (ID int not null primary key,NAME varchar (20) NOT "
       "NULL,PRICE real NOT NULL,PAID char (1) NOT NULL,BORN varchar (8) NOT "
       "NULL)",
       "ID|int(11)|NO|PRI\nNAME|varchar(20)|NO|\nPRICE|double|NO|\n"
       "PAID|char(1)|NO|\nBORN|varchar(8)|NO|\n"},
      {{"-p", "ID", "-F"},
       "CREATE TABLE cust (ID int not null primary key,NAME char (20) NOT "
       "NULL,PRICE real NOT NULL,PAID char (1) NOT NULL,BORN char (8) NOT "
       "NULL)",
       "ID|int(11)|NO|PRI\nNAME|char(20)|NO|\nPRICE|double|NO|\n"
       "PAID|char(1)|NO|\nBORN|char(8)|NO|\n"},
      {{"-p", "ID", "-n"},
       "CREATE TABLE cust (ID int not null primary key,NAME varchar (20),PRICE "
       "real,PAID char (1),BORN varchar (8))",
       "ID|int(11)|NO|PRI\nNAME|varchar(20)|YES|\nPRICE|double|YES|\n"
       "PAID|char(1)|YES|\nBORN|varchar(8)|YES|\n"},
      {{"-p", "ID", "-i", "NAME,BORN"},
       "CREATE TABLE cust (ID int not null primary key,NAME varchar (20) NOT "
       "NULL,PRICE real NOT NULL,PAID char (1) NOT NULL,BORN varchar (8) NOT "
       "NULL,INDEX(NAME),INDEX(BORN))",
       "ID|int(11)|NO|PRI\nNAME|varchar(20)|NO|MUL\nPRICE|double|NO|\n"
       "PAID|char(1)|NO|\nBORN|varchar(8)|NO|MUL\n"},
      // -p names the final name: after -f in lower case, in full.
      {{"-f", "-p", "id"},
       "CREATE TABLE cust (id int not null primary key,name varchar (20) NOT "
       "NULL,price real NOT NULL,paid char (1) NOT NULL,born varchar (8) NOT "
       "NULL)",
       nullptr},
      {{"-f", "-p", "ID"},
       "CREATE TABLE cust (id int NOT NULL,name varchar (20) NOT NULL,price "
       "real NOT NULL,paid char (1) NOT NULL,born varchar (8) NOT NULL)",
       nullptr},
      {{"-p", "I"},
       "CREATE TABLE cust (ID int NOT NULL,NAME varchar (20) NOT NULL,PRICE "
       "real NOT NULL,PAID char (1) NOT NULL,BORN varchar (8) NOT NULL)",
       nullptr},
      {{"-s", "NAME=KEY", "-p", "KEY", "-o", "name,paid", "-i", ",,KEY,"},
       "CREATE TABLE cust (`KEY` varchar (20) not null primary key,PAID char "
       "(1) NOT NULL,INDEX(`KEY`))",
       "KEY|varchar(20)|NO|PRI\nPAID|char(1)|NO|\n"},
  };
  scoped_file file("cust.dbf");
  // No records are needed, as only the creation of the table is checked; one file serves all
  // cases.
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, CUST_FIELDS, {}));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    // Each case creates a table called cust, so each gets a database of its own.
    scoped_database db;
    std::vector<std::string> args = {"-vv", "-cc", "-d", db.name, "-t", "cust"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file.path);
    run_result r = run_xbimport(args);
    EXPECT_EQ(0, r.status) << r.err;
    const printed_create printed = find_create(r.out);
    // The text is compared exactly, blanks included. The size line below is the same for each
    // case: 4 for "cust", 29, and 5 times 60 make 333, even where -o leaves only two columns.
    EXPECT_EQ(c.statement, printed.statement);
    // Planned: name + 29 + 60 per field; the size counts the line end.
    EXPECT_EQ("fields in dbh 5, allocated mem for query 333, query size " +
                  std::to_string(printed.statement.size() + 1),
              printed.size_line);
    if (c.columns) {
      EXPECT_EQ(c.columns, columns_text(db.name, "cust"));
    }
  }
}

TEST(XbimportCreate, NoSelectedFieldIsRefusedBeforeTheServer) {
  scoped_database db;
  scoped_file file("cust.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, CUST_FIELDS, {}));
  run_result r = run_xbimport(
      {"-vv", "-c", "-o", "none", "-d", db.name, "-t", "cust", file.path});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string::npos, r.out.find("CREATE TABLE")) << r.out;
  EXPECT_NE(std::string::npos,
            r.err.find("No field of the file is selected: -o names none of "
                       "them\n"))
      << r.err;
  // An empty list shows that the refusal came before anything was created. The statement names no
  // database, so it relies on db being the current one of the test's connection.
  EXPECT_EQ("", table_text("SHOW TABLES"));
}

// The plan is 1 + 29 + 60 = 90 bytes for one field, while 40 clauses of 9 characters bring the
// statement to 399, or 400 with its line end. The output must still hold all of it.
TEST(XbimportCreate, IndexClausesMayOutgrowThePlannedSize) {
  scoped_database db;
  scoped_file file("one.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"A", 'C', 5, 0}}, {}));
  std::string items;
  // The list ends in a comma; the empty item after it must not add a 41st clause.
  for (int i = 0; i < 40; i++) items += "A,";
  run_result r = run_xbimport(
      {"-vv", "-cc", "-i", items, "-d", db.name, "-t", "t", file.path});
  EXPECT_EQ(0, r.status) << r.err;
  std::string statement = "CREATE TABLE t (A varchar (5) NOT NULL";
  for (int i = 0; i < 40; i++) statement += ",INDEX(A)";
  statement += ")";
  const printed_create printed = find_create(r.out);
  EXPECT_EQ(statement, printed.statement);
  EXPECT_EQ("fields in dbh 1, allocated mem for query 90, query size " +
                std::to_string(statement.size() + 1),
            printed.size_line);
  // STATISTICS has one row for each column of an index, and these indexes have one column each, so
  // the rows count the indexes. The server accepts the repeats because it gives unnamed indexes
  // distinct names.
  EXPECT_EQ("40\n",
            table_text("SELECT COUNT(*) FROM information_schema.STATISTICS"
                       " WHERE TABLE_SCHEMA = '" +
                       db.name + "'"));
}

// The widths sit on both sides of each type's limit: nine digits fit int, ten may not, 18 fit
// bigint, and 19 nines exceed its 9223372036854775807, so that field becomes decimal. In the
// second record the minus sign uses up one place of the width.
TEST(XbimportCreate, WholeNumbersKeepEveryValueOfTheirWidth) {
  const std::vector<import_field> fields = {{"N9", 'N', 9, 0},
                                            {"N10", 'N', 10, 0},
                                            {"N18", 'N', 18, 0},
                                            {"N19", 'N', 19, 0},
                                            {"R", 'N', 8, 2}};
  scoped_file file("wide.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, fields,
                  {{"999999999", "9999999999", "999999999999999999",
                    "9999999999999999999", "-1.25"},
                   {"-99999999", "-999999999", "-99999999999999999",
                    "-999999999999999999", "0"}}));
  for (const char* mode : {"", "-q"}) {
    SCOPED_TRACE(mode);
    scoped_database db;
    std::vector<std::string> args = {"-c", "-d", db.name, "-t", "wide"};
    // The empty mode stands for a run without the option; passing it on would hand the importer an
    // empty argument.
    if (*mode) args.push_back(mode);
    args.push_back(file.path);
    run_result r = run_xbimport(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(
        "N9|int(11)|NO|\nN10|bigint(20)|NO|\nN18|bigint(20)|NO|\n"
        "N19|decimal(19,0)|NO|\nR|double|NO|\n",
        columns_text(db.name, "wide"));
    // ORDER BY fixes the order of the rows, so the record with the negative numbers, written
    // second, comes first.
    EXPECT_EQ(
        "-99999999|-999999999|-99999999999999999|-999999999999999999|0\n"
        "999999999|9999999999|999999999999999999|9999999999999999999|-1.25\n",
        table_text("SELECT * FROM wide ORDER BY N9"));
  }
}

// The decimals choose the column type as for N fields: three give double, none with width 6 gives
// int. Empty text and asterisks hold no number and must arrive as NULL, which needs the nullable
// columns that -n makes.
TEST(XbimportCreate, FloatFieldsLoadAsNumbers) {
  // dBASE IV and GIS writers store numbers in F fields laid out as N.
  const std::vector<import_field> fields = {{"F", 'F', 12, 3},
                                            {"FI", 'F', 6, 0}};
  scoped_file file("float.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, fields, {{"-12.125", "42"}, {"", "***"}}));
  for (const char* mode : {"", "-q"}) {
    SCOPED_TRACE(mode);
    scoped_database db;
    std::vector<std::string> args = {"-c", "-n", "-d", db.name, "-t", "f"};
    if (*mode) args.push_back(mode);
    args.push_back(file.path);
    run_result r = run_xbimport(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("F|double|YES|\nFI|int(11)|YES|\n", columns_text(db.name, "f"));
    // The server sorts NULL below every number, so descending order puts that row last.
    EXPECT_EQ("-12.125|42\nNULL|NULL\n",
              table_text("SELECT * FROM f ORDER BY F DESC"));
  }
}

TEST(XbimportCreate, OddTableAndFieldNamesNameOneTable) {
  const std::vector<import_field> fields = {{"ORDER", 'C', 5, 0},
                                            {"DESC", 'N', 3, 0},
                                            {"WHEN", 'D', 8, 0},
                                            {"REFERENCES", 'L', 1, 0},
                                            {"LONGTEXT", 'C', 5, 0}};
  scoped_file file("odd.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, fields, {{"a'b", "1", "20240101", "T", "x\\y"}}));
  const std::string other = "xbimport_other";
  // This database has a fixed name and no scoped_database to remove it, so one left by an
  // interrupted run is dropped first; otherwise CREATE DATABASE would fail.
  sql_exec("DROP DATABASE IF EXISTS " + other);
  ASSERT_TRUE(sql_exec("CREATE DATABASE " + other));
  struct {
    std::string name;    // as given with -t
    std::string schema;  // where the table is made; empty: the test's own
    std::string table;   // the table's name on the server
  } const cases[] = {
      {"my table", "", "my table"},
      {"we`ird", "", "we`ird"},
      {"order", "", "order"},
      {"1e5", "", "1e5"},
      {"x;DROP TABLE keep", "", "x;DROP TABLE keep"},
      {other + ".people", other, "people"},
  };
  for (const char* mode : {"", "-q"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " " + mode);
      scoped_database db;
      // A witness for the name that contains DROP TABLE keep: if that text ever ran as a statement
      // of its own, the check for keep below would fail.
      ASSERT_TRUE(sql_exec("CREATE TABLE keep (A int)"));
      const std::string schema = c.schema.empty() ? db.name : c.schema;
      std::vector<std::string> args = {"-c", "-d", db.name, "-t", c.name};
      if (*mode) args.push_back(mode);
      args.push_back(file.path);
      run_result r = run_xbimport(args);
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ("", r.err);
      EXPECT_EQ(
          "ORDER|varchar(5)|NO|\nDESC|int(11)|NO|\nWHEN|varchar(8)|NO|\n"
          "REFERENCES|char(1)|NO|\nLONGTEXT|varchar(5)|NO|\n",
          columns_text(schema, c.table));
      // Schema and table are quoted separately with the dot between them, because a dot inside the
      // quotes would belong to the name.
      EXPECT_EQ("a'b|1|20240101|T|x\\y\n",
                table_text("SELECT * FROM " + quoted(schema) + "." +
                           quoted(c.table)));
      EXPECT_EQ("keep\n", table_text("SHOW TABLES LIKE 'keep'"));
      // The second load appends the same single record, hence the count of 2. It would be 1 if the
      // name had led to another table.
      if (c.schema.empty()) {
        // Without -c the name is found as given and loaded again.
        r = run_xbimport({"-d", db.name, "-t", c.name, file.path});
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ("2\n", table_text("SELECT COUNT(*) FROM " + quoted(schema) +
                                    "." + quoted(c.table)));
      }
      // The other database outlives the single case, so its table has to go before the next mode
      // creates it again. After the other cases this does nothing.
      sql_exec("DROP TABLE IF EXISTS `" + other + "`.people");
    }
  }
  sql_exec("DROP DATABASE IF EXISTS " + other);
}

TEST(XbimportCreate, KeywordsLeftPlainAreNamesToTheServer) {
  // Every keyword the server knows that the importer writes unquoted must
  // serve as a column name; one statement holds them all.
  std::string columns;
  for (const auto& row :
       sql_rows("SELECT WORD FROM information_schema.KEYWORDS")) {
    if (!row[0]) continue;
    const std::string& word = *row[0];
    // The first call has no target and only supplies the length for the buffer; the second one
    // fills it.
    std::string written(put_identifier(nullptr, word.c_str()), '?');
    put_identifier(written.data(), word.c_str());
    // A word that comes back changed was quoted, as KEY is in the statements above, and needs no
    // proof here.
    if (written != word) continue;
    if (!columns.empty()) columns += ',';
    columns += word + " int";
  }
  // Without any word left the test would prove nothing about keywords.
  ASSERT_FALSE(columns.empty());
  scoped_database db;
  // A single word that the server reserves but the importer leaves plain makes the whole statement
  // fail.
  EXPECT_TRUE(sql_exec("CREATE TABLE words (" + columns + ")"));
}
