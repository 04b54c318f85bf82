// The memo file of the run: found beside the table and attached to it when
// a selected column takes its values from it.
#include <cstdio>

#include "import/steps.h"

int do_memo(const char* path, const column_plan& plan, xbase_table* table) {
  bool needed = false;
  for (const plan_column& column : plan.columns) {
    const xbase_kind kind = table->fields[column.field].info->kind;
    if (!column.name.empty() &&
        (kind == XBASE_KIND_MEMO || kind == XBASE_KIND_MEMO_BINARY)) {
      needed = true;
    }
  }
  // Attached already when --encoding=auto read memo texts to guess from.
  if (!needed || table->memo) return 0;
  char memo_path[4096];
  if (xbase_memo_path(path, table, memo_path, sizeof memo_path) != 0) {
    fprintf(stderr,
            "Memo file %s not found: the memo fields of %s need it (leave "
            "them out with -o to load the other fields)\n",
            memo_path, path);
    return -1;
  }
  if (xbase_memo_attach(table, memo_path) != 0) {
    fprintf(stderr, "Couldn't read memo file %s\n", memo_path);
    return -1;
  }
  return 0;
}
