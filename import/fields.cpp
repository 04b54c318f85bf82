// Field selection (-o) and renaming (-s): both change only the names in the
// column plan. A left-out field keeps its place in the plan and its bytes
// in every record; its empty name tells the later steps to skip it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/strcase.h"
#include "import/steps.h"

namespace {

// A new name keeps room for its terminator in the descriptor's name.
constexpr std::size_t NEW_NAME_MAX = 10;

}  // namespace

int do_onlyfields(const char* list, int verbosity, column_plan* plan) {
  if (!list) return 0;
  if (verbosity >= 2) printf("Removing not specified fields\n");

  const std::size_t size = std::strlen(list) + 1;
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[size]);
  if (!scratch) {
    fprintf(stderr, "Memory allocation error in function do_onlyfields\n");
    return -1;
  }

  if (verbosity >= 2) printf("Used fields: ");
  // Which items named a field, by their order in the list.
  std::vector<bool> found;
  for (plan_column& column : plan->columns) {
    // The split below cuts the copy into items, so each field gets a
    // fresh one.
    std::memcpy(scratch.get(), list, size);
    bool selected = false;
    char* item = scratch.get();
    std::size_t index = 0;
    while (*item != '\0') {
      char* comma = std::strchr(item, ',');
      char* next = comma ? comma + 1 : item + std::strlen(item);
      if (comma) *comma = '\0';
      // Doubled, leading and trailing commas give empty items, which name
      // nothing; blanks belong to the item.
      if (*item != '\0' && equal_ignoring_case(item, column.name.c_str())) {
        selected = true;
        if (verbosity >= 2) printf("%s", item);
        if (found.size() <= index) found.resize(index + 1, false);
        found[index] = true;
      }
      item = next;
      index++;
    }
    if (!selected) column.name.clear();
  }
  if (verbosity >= 2) printf("\n");

  // A name that matches no field is most likely misspelled: the run goes
  // on without it, but not in silence.
  int warnings = 0;
  std::memcpy(scratch.get(), list, size);
  char* item = scratch.get();
  std::size_t index = 0;
  while (*item != '\0') {
    char* comma = std::strchr(item, ',');
    char* next = comma ? comma + 1 : item + std::strlen(item);
    if (comma) *comma = '\0';
    if (*item != '\0' && (found.size() <= index || !found[index])) {
      printf("Warning: field name %s of -o not found\n", item);
      warnings++;
    }
    item = next;
    index++;
  }
  return warnings;
}

int warn_unknown_key_names(const import_settings& settings,
                           const column_plan& plan) {
  int warnings = 0;
  if (!settings.primary_key.empty()) {
    bool found = false;
    for (const plan_column& column : plan.columns) {
      if (!column.name.empty() && column.name == settings.primary_key) {
        found = true;
      }
    }
    if (!found) {
      printf("Warning: primary key %s is not a column; no key is made\n",
             settings.primary_key.c_str());
      warnings++;
    }
  }
  if (!settings.index_fields_arg) return warnings;
  const std::string& list = *settings.index_fields_arg;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(start, comma - start);
    bool found = item.empty();
    for (const plan_column& column : plan.columns) {
      if (!column.name.empty() &&
          equal_ignoring_case(item.c_str(), column.name.c_str())) {
        found = true;
      }
    }
    if (!found) {
      printf("Warning: index field %s of -i is not a column\n", item.c_str());
      warnings++;
    }
    start = comma + 1;
  }
  return warnings;
}

int do_renames(char* list, int verbosity, column_plan* plan) {
  if (!list) return 0;
  int warnings = 0;
  if (verbosity >= 2) printf("Substituting new field names\n");

  char* rest = list;
  while (*rest != '\0') {
    char* equals = std::strchr(rest, '=');
    // A part without '=' at the end is dropped; one in the middle became
    // part of this old name, since the search ran across its comma.
    if (!equals) return warnings;
    *equals = '\0';
    const char* old_name = rest;
    char* new_name = equals + 1;
    char* comma = std::strchr(new_name, ',');
    if (comma) {
      *comma = '\0';
      rest = comma + 1;
    } else {
      rest = new_name + std::strlen(new_name);
    }

    if (std::strlen(new_name) > NEW_NAME_MAX) {
      printf("Truncating new field name %s to %d chars\n", new_name,
             static_cast<int>(NEW_NAME_MAX));
      new_name[NEW_NAME_MAX] = '\0';
    }

    plan_column* target = nullptr;
    for (plan_column& column : plan->columns) {
      if (column.name == old_name) {
        target = &column;
        break;
      }
    }
    if (!target) {
      printf("Warning: old field name %s not found\n", old_name);
      warnings++;
      continue;
    }
    // An empty new name leaves the field out, as -o would; an empty old
    // name finds the first left-out field and brings it back.
    target->name = new_name;
    if (verbosity >= 2) {
      printf("Substitute old:%s new:%s\n", old_name, new_name);
    }
  }
  return warnings;
}
