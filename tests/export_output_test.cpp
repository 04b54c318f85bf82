// export_memo_path: the memo file beside a table.
#include <gtest/gtest.h>

#include <string>

#include "export/output.h"

// A trailing .dbf is replaced, with .DBT only when it was all capitals; other names, including
// .hidden and dir.d/out, get .dbt appended.
TEST(ExportOutput, NamesTheMemoFileAfterTheTable) {
  struct {
    std::string table, memo;
  } const cases[] = {
      {"out.dbf", "out.dbt"},     {"OUT.DBF", "OUT.DBT"},
      {"Out.Dbf", "Out.dbt"},     {"dir.d/out", "dir.d/out.dbt"},
      {"out", "out.dbt"},         {".hidden", ".hidden.dbt"},
      {"a/b.c.dbf", "a/b.c.dbt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(c.memo, export_memo_path(c.table));
  }
}
