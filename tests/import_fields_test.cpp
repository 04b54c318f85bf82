// Field selection (-o) and renaming (-s) on the column plan of a table: the
// names they leave and what they print.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/settings.h"
#include "import/steps.h"
#include "tests/test_util.h"
#include "xbase/xbase.h"

namespace {

import_settings settings;

// Sets the settings as the command line words would.
void set_options(std::vector<std::string> words) {
  words.insert(words.begin(), "xbimport");
  words.push_back("f.dbf");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  testing::internal::CaptureStdout();
  const int result =
      read_options(static_cast<int>(argv.size()), argv.data(), &settings);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(result, 0);
}

// A table with the named fields (all C 5), held in memory only, and its
// column plan.
struct names_table {
  scoped_file file{"fields.dbf"};
  xbase_table* table;
  column_plan plan;
  explicit names_table(const std::vector<std::string>& names) {
    table = xbase_create(file.path.c_str(), O_RDWR | O_CREAT | O_TRUNC);
    if (table == xbase_fail<xbase_table>()) return;
    for (const std::string& n : names) {
      EXPECT_EQ(0, xbase_add_field(table, n.c_str(), 'C', 5, 0));
    }
    plan_init(table, &plan);
  }
  ~names_table() {
    if (table != xbase_fail<xbase_table>()) xbase_close(table);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const plan_column& column : plan.columns) {
      out.push_back(column.name);
    }
    return out;
  }
};

using names = std::vector<std::string>;

}  // namespace

TEST(XbimportFields, OnlyFieldsKeepsTheNamedFieldsInPlace) {
  struct {
    const char* list;
    names before;
    names after;
    const char* used;      // the list line at verbosity 2
    const char* warnings;  // items that name no field, at every verbosity
  } const cases[] = {
      {"city,id", {"ID", "NAME", "CITY"}, {"ID", "", "CITY"}, "idcity", ""},
      // Blanks belong to the item; empty items name nothing.
      {"ID, NAME",
       {"ID", "NAME", "CITY"},
       {"ID", "", ""},
       "ID",
       "Warning: field name  NAME of -o not found\n"},
      {",,name,,", {"ID", "NAME", "CITY"}, {"", "NAME", ""}, "name", ""},
      // Whole names only, and only ASCII letters fold.
      {"NAM,CITYX",
       {"ID", "NAME", "CITY"},
       {"", "", ""},
       "",
       "Warning: field name NAM of -o not found\n"
       "Warning: field name CITYX of -o not found\n"},
      {"caf\xe9", {"CAF\xc9", "CAF\xe9"}, {"", "CAF\xe9"}, "caf\xe9", ""},
      // An item named twice is listed twice.
      {"id,ID", {"ID", "NAME"}, {"ID", ""}, "idID", ""},
      {"id", {}, {}, "", "Warning: field name id of -o not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    for (int v : {0, 2}) {
      ASSERT_NO_FATAL_FAILURE(set_options(v == 2 ? names{"-vv"} : names{}));
      names_table t(c.before);
      ASSERT_NE(xbase_fail<xbase_table>(), t.table);
      testing::internal::CaptureStdout();
      do_onlyfields(c.list, settings.verbosity, &t.plan);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(c.after, t.names());
      EXPECT_EQ((v == 2 ? "Removing not specified fields\nUsed fields: " +
                              std::string(c.used) + "\n"
                        : std::string()) +
                    c.warnings,
                out);
    }
  }
}

TEST(XbimportFields, WithoutListsNothingChanges) {
  ASSERT_NO_FATAL_FAILURE(set_options({"-vv"}));
  names_table t({"ID", "NAME"});
  ASSERT_NE(xbase_fail<xbase_table>(), t.table);
  testing::internal::CaptureStdout();
  do_onlyfields(nullptr, settings.verbosity, &t.plan);
  do_renames(nullptr, settings.verbosity, &t.plan);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ((names{"ID", "NAME"}), t.names());
}

TEST(XbimportFields, RenamesApplyPairsInOrder) {
  struct {
    const char* list;
    names before;
    names after;
    const char* out;  // at verbosity 0
  } const cases[] = {
      {"NAME=X", {"ID", "NAME", "CITY"}, {"ID", "X", "CITY"}, ""},
      // Old names match case-sensitively.
      {"name=X",
       {"ID", "NAME"},
       {"ID", "NAME"},
       "Warning: old field name name not found\n"},
      // A part without '=' in the middle joins the next old name; at the
      // end it is dropped.
      {"ID,NAME=X",
       {"ID", "NAME"},
       {"ID", "NAME"},
       "Warning: old field name ID,NAME not found\n"},
      {"ID=K,NAME", {"ID", "NAME"}, {"K", "NAME"}, ""},
      // An empty new name leaves the field out.
      {"ID=,NAME=N", {"ID", "NAME"}, {"", "N"}, ""},
      {"ID=", {"ID", "NAME"}, {"", "NAME"}, ""},
      // Each pair sees the names the pairs before it left.
      {"ID=NAME,NAME=Z", {"ID", "NAME"}, {"Z", "NAME"}, ""},
      {"A=X", {"A", "A"}, {"X", "A"}, ""},
      {"A=X,A=Y", {"A", "A"}, {"X", "Y"}, ""},
      {"ID=ABCDEFGHIJKL",
       {"ID"},
       {"ABCDEFGHIJ"},
       "Truncating new field name ABCDEFGHIJKL to 10 chars\n"},
      {"ID=ABCDEFGHIJ", {"ID"}, {"ABCDEFGHIJ"}, ""},
  };
  ASSERT_NO_FATAL_FAILURE(set_options({}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    names_table t(c.before);
    ASSERT_NE(xbase_fail<xbase_table>(), t.table);
    std::string list = c.list;
    testing::internal::CaptureStdout();
    do_renames(list.data(), settings.verbosity, &t.plan);
    EXPECT_EQ(c.out, testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.after, t.names());
  }
}

TEST(XbimportFields, RenamesBringBackALeftOutFieldAndReportAtVerbosityTwo) {
  ASSERT_NO_FATAL_FAILURE(set_options({"-vv"}));
  names_table t({"ID", "NAME", "CITY"});
  ASSERT_NE(xbase_fail<xbase_table>(), t.table);
  std::string list = "=X,CITY=TOWNSHIPS12,ZIP=Y";
  testing::internal::CaptureStdout();
  do_onlyfields("id,city", settings.verbosity, &t.plan);
  do_renames(list.data(), settings.verbosity, &t.plan);
  EXPECT_EQ(
      "Removing not specified fields\n"
      "Used fields: idcity\n"
      "Substituting new field names\n"
      "Substitute old: new:X\n"
      "Truncating new field name TOWNSHIPS12 to 10 chars\n"
      "Substitute old:CITY new:TOWNSHIPS1\n"
      "Warning: old field name ZIP not found\n",
      testing::internal::GetCapturedStdout());
  EXPECT_EQ((names{"ID", "X", "TOWNSHIPS1"}), t.names());
}
