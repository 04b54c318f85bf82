// Unique column names. Writers cut long names to the 10 characters a
// descriptor holds, so a table can carry twins ("Z600701190" twice) that the
// server refuses as one column name given twice; it compares names without
// regard to case, so NAME and name are twins too. A twin keeps its name
// with a suffix, in file order: NAME, NAME_1, NAME_2, ...
#include <cstdio>
#include <string>
#include <vector>

#include "common/strcase.h"
#include "import/steps.h"

namespace {

// Column names hold at most this many bytes here (the server's limit is 64
// characters; these names are most often ASCII).
constexpr std::size_t COLUMN_NAME_MAX = 64;

// The name with ASCII letters in lower case, as twins compare.
std::string folded(const std::string& name) { return lowered(name); }

bool taken(const std::vector<std::string>& keys, const std::string& key) {
  for (const std::string& k : keys) {
    if (k == key) return true;
  }
  return false;
}

// base + "_" + number, base cut so that the whole stays within COLUMN_NAME_MAX
// bytes, and never inside a UTF-8 sequence.
std::string suffixed(const std::string& base, unsigned number) {
  const std::string suffix = "_" + std::to_string(number);
  std::size_t keep = base.size();
  if (keep + suffix.size() > COLUMN_NAME_MAX) {
    keep = COLUMN_NAME_MAX - suffix.size();
    while (keep > 0 &&
           (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) {
      keep--;
    }
  }
  return base.substr(0, keep) + suffix;
}

}  // namespace

int do_unique_names(int verbosity, column_plan* plan) {
  // Every name of the file counts as taken, so that a suffix never makes
  // a twin of a later field (NAME, NAME, NAME_1 gives NAME, NAME_2, NAME_1).
  std::vector<std::string> all;
  for (const plan_column& column : plan->columns) {
    if (!column.name.empty()) all.push_back(folded(column.name));
  }
  std::vector<std::string> seen;
  std::string renames;
  std::size_t count = 0;
  for (std::size_t i = 0; i < plan->columns.size(); i++) {
    plan_column& column = plan->columns[i];
    if (column.name.empty()) continue;
    const std::string key = folded(column.name);
    if (!taken(seen, key)) {
      seen.push_back(key);
      continue;
    }
    std::string name;
    for (unsigned n = 1;; n++) {
      name = suffixed(column.name, n);
      const std::string new_key = folded(name);
      if (!taken(seen, new_key) && !taken(all, new_key)) break;
    }
    if (verbosity >= 1) {
      printf("Field %zu %s is loaded as %s\n", column.field + 1,
             column.name.c_str(), name.c_str());
    }
    renames += count == 0 ? "" : ", ";
    renames += column.name + " -> " + name;
    count++;
    column.name = name;
    seen.push_back(folded(name));
  }
  if (count == 0) return 0;
  printf(
      "Warning: %zu field names repeat an earlier one and were made "
      "unique: %s\n",
      count, renames.c_str());
  return 1;
}
