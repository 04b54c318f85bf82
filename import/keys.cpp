#include "import/keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/sqlnames.h"
#include "xbase/xbase_index.h"

namespace {

// A key of the new table.
enum key_kind { KEY_PRIMARY, KEY_UNIQUE, KEY_INDEX };

struct table_key {
  key_kind kind;
  std::string name;                  // the tag's name
  std::vector<std::size_t> columns;  // indexes into the plan's columns
  bool in_create = false;  // made with the table: it serves AUTO_INCREMENT
};

// Results of container_names besides 0 (no container named).
constexpr int CONTAINER_FOUND = 1;
constexpr int CONTAINER_MISSING = -1;   // named, not beside the table
constexpr int CONTAINER_UNLISTED = -2;  // unreadable, or without the table

// The long names of the table's fields from its database container, one
// per field of the table (empty for the system field), into by_field, and
// the tag of its primary key into primary; *where gets the container's
// path (or the name the table gives it).
int container_names(const char* path, const xbase_table* table,
                    std::vector<std::string>* by_field, std::string* where,
                    std::string* primary) {
  by_field->clear();
  char container[4096];
  const int found =
      xbase_container_path(path, table, container, sizeof container);
  *where = container;
  if (found == 0) return 0;
  if (found < 0) return CONTAINER_MISSING;
  // The container names the table as its file is called, without the
  // extension.
  const char* slash = std::strrchr(path, '/');
  std::string stem = slash ? slash + 1 : path;
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.erase(dot);
  std::vector<std::string> names;
  if (xbase_container_names(container, stem.c_str(), &names, primary) != 0) {
    return CONTAINER_UNLISTED;
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < table->field_count; i++) {
    if (table->fields[i].info->kind == XBASE_KIND_SYSTEM) {
      by_field->emplace_back();
    } else {
      if (next >= names.size()) return CONTAINER_UNLISTED;
      by_field->push_back(names[next++]);
    }
  }
  return next == names.size() ? CONTAINER_FOUND : CONTAINER_UNLISTED;
}

// Functions of one field whose result orders as the field does.
const char* const WRAPPERS[] = {"UPPER", "LOWER", "ALLTRIM", "TRIM",
                                "LTRIM", "RTRIM", "DTOS",    "STR"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

bool equal_ignoring_case(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; i++) {
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  }
  return true;
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) begin++;
  while (end > begin && is_blank(text[end - 1])) end--;
  return text.substr(begin, end - begin);
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_whole_number(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits text at the commas or plus signs (sep) outside parentheses and
// quotes. Returns false when they do not pair up.
bool split_top(const std::string& text, char sep,
               std::vector<std::string>* parts) {
  int depth = 0;
  char quote = 0;
  std::string part;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      depth++;
    } else if (c == ')') {
      if (--depth < 0) return false;
    } else if (c == sep && depth == 0) {
      parts->push_back(part);
      part.clear();
      continue;
    }
    part += c;
  }
  if (depth != 0 || quote) return false;
  parts->push_back(part);
  return true;
}

// The field a term names: a field, alias->field, or a wrapper around one.
// Returns its index, or -1.
long term_field(std::string term, const xbase_table* table,
                const std::vector<std::string>* names) {
  for (int depth = 0; depth < 16; depth++) {
    term = trimmed(term);
    const std::size_t open = term.find('(');
    if (open == std::string::npos) break;
    if (term.back() != ')') return -1;
    const std::string function = trimmed(term.substr(0, open));
    bool known = false;
    for (const char* w : WRAPPERS)
      known = known || equal_ignoring_case(function, w);
    if (!known) return -1;
    std::vector<std::string> args;
    if (!split_top(term.substr(open + 1, term.size() - open - 2), ',', &args)) {
      return -1;
    }
    // STR(n[,width[,decimals]]): the number orders as its text.
    if (equal_ignoring_case(function, "STR")) {
      if (args.size() > 3) return -1;
      for (std::size_t i = 1; i < args.size(); i++) {
        if (!is_whole_number(args[i])) return -1;
      }
    } else if (args.size() != 1) {
      return -1;
    }
    term = args[0];
  }
  term = trimmed(term);
  const std::size_t arrow = term.find("->");
  if (arrow != std::string::npos) term = trimmed(term.substr(arrow + 2));
  if (term.empty()) return -1;
  for (char c : term) {
    if (!is_name_char(c)) return -1;
  }
  for (std::size_t i = 0; i < table->field_count; i++) {
    const char* name = table->fields[i].name;
    if (names && i < names->size() && !(*names)[i].empty()) {
      name = (*names)[i].c_str();
    }
    if (equal_ignoring_case(term, name)) return static_cast<long>(i);
  }
  return -1;
}

// The longest key InnoDB builds: 3072 bytes of the columns' values.
constexpr std::size_t MAX_KEY_BYTES = 3072;

// The most bytes a value of a column of sql_type takes in a key: text at 4
// bytes a character (utf8mb4, the usual default; latin1 needs fewer).
std::size_t key_bytes(const std::string& sql_type) {
  const std::size_t open = sql_type.find('(');
  const std::size_t width =
      open == std::string::npos
          ? 0
          : static_cast<std::size_t>(
                std::strtoul(sql_type.c_str() + open + 1, nullptr, 10));
  if (sql_type.find("char") != std::string::npos) return 4 * width + 2;
  if (sql_type.find("varbinary") != std::string::npos) return width + 2;
  if (sql_type.find("decimal") != std::string::npos) return 32;
  return 8;
}

std::string identifier(const std::string& name) {
  return identifier_text(name);
}

// "(a,b)" for the columns of key.
std::string column_list(const column_plan& plan, const table_key& key) {
  std::string text = "(";
  for (std::size_t i = 0; i < key.columns.size(); i++) {
    if (i) text += ",";
    text += identifier(plan.columns[key.columns[i]].name);
  }
  return text + ")";
}

// The tags of one index file into keys. Returns 0, or -1 when the file
// cannot be read.
int read_tags(const char* path, std::vector<xbase_tag>* tags) {
  int why = 0;
  std::unique_ptr<xbase_index> index(xbase_index_open(path, &why));
  if (index.get() == xbase_fail<xbase_index>()) {
    index.release();
    fprintf(stderr, "Couldn't read index file %s%s\n", path,
            why == XBASE_INDEX_NAME       ? ": its extension names no index "
                                            "format (.cdx .mdx .idx .ndx .ntx)"
            : why == XBASE_INDEX_NOT_FILE ? ": not a regular file"
            : why == XBASE_INDEX_DAMAGED  ? ": its tag directory is damaged"
                                          : "");
    return -1;
  }
  for (std::size_t i = 0; i < index->tag_count; i++) {
    tags->push_back(index->tags[i]);
  }
  return 0;
}

}  // namespace

int do_long_names(const char* path, const xbase_table* table, column_plan* plan,
                  std::uint64_t* warnings) {
  std::vector<std::string> long_names;
  std::string where;
  std::string primary;
  const int found = container_names(path, table, &long_names, &where, &primary);
  if (found == CONTAINER_MISSING) {
    printf(
        "Warning: the table belongs to the database container %s, which is "
        "not beside it: its fields keep their 10-character names\n",
        where.c_str());
    (*warnings)++;
  } else if (found == CONTAINER_UNLISTED) {
    printf(
        "Warning: the database container %s does not list the table's "
        "fields: they keep their 10-character names\n",
        where.c_str());
    (*warnings)++;
  }
  if (found != CONTAINER_FOUND) return 0;
  for (plan_column& column : plan->columns) {
    if (!long_names[column.field].empty()) {
      column.name = long_names[column.field];
    }
  }
  return 0;
}

int key_fields(const char* expression, const xbase_table* table,
               const std::vector<std::string>* names,
               std::vector<std::size_t>* fields) {
  fields->clear();
  std::vector<std::string> terms;
  if (!split_top(expression, '+', &terms)) return -1;
  for (const std::string& term : terms) {
    const long field = term_field(term, table, names);
    if (field < 0) return -1;
    fields->push_back(static_cast<std::size_t>(field));
  }
  return fields->empty() ? -1 : 0;
}

int do_keys(const import_settings& settings, const char* path,
            const xbase_table* table, column_plan* plan,
            std::uint64_t* warnings) {
  std::vector<xbase_tag> tags;
  char production[4096];
  const int found =
      xbase_index_production(path, table, production, sizeof production);
  if (found == 1) {
    if (read_tags(production, &tags) != 0) {
      printf("Warning: no keys are taken from %s\n", production);
      (*warnings)++;
      tags.clear();
    }
  } else if (found < 0) {
    printf(
        "Warning: the table's header announces the index file %s, which is "
        "not there: no keys are taken from it\n",
        production);
    (*warnings)++;
  }
  for (const std::string& file : settings.index_files) {
    if (read_tags(file.c_str(), &tags) != 0) return -1;
  }

  // Key expressions of a table in a container may name the long names.
  std::vector<std::string> long_names;
  std::string container, primary_tag;
  if (container_names(path, table, &long_names, &container, &primary_tag) !=
      CONTAINER_FOUND) {
    long_names.clear();
    primary_tag.clear();
  }

  std::vector<table_key> keys;
  // The container names the primary tag; else the first candidate tag
  // without a filter is the primary key.
  if (!settings.primary_key.empty()) primary_tag.clear();
  bool have_primary = !settings.primary_key.empty() || !primary_tag.empty();
  for (const xbase_tag& tag : tags) {
    if (tag.filter[0] != '\0') {
      printf(
          "Warning: tag %s (%s FOR %s) has a filter: no key is made for it\n",
          tag.name, tag.key, tag.filter);
      (*warnings)++;
      continue;
    }
    std::vector<std::size_t> fields;
    table_key key{KEY_INDEX, tag.name, {}};
    bool mapped =
        key_fields(tag.key, table, long_names.empty() ? nullptr : &long_names,
                   &fields) == 0;
    bool long_text = false;
    std::size_t bytes = 0;
    for (std::size_t field : fields) {
      bool in_plan = false;
      for (std::size_t c = 0; c < plan->columns.size(); c++) {
        const plan_column& column = plan->columns[c];
        if (column.field != field || column.name.empty()) continue;
        in_plan = true;
        // A field named twice adds nothing to the key the second time.
        bool twice = false;
        for (std::size_t k : key.columns) twice = twice || k == c;
        if (!twice) {
          key.columns.push_back(c);
          bytes += key_bytes(column.sql_type);
        }
        // TEXT and BLOB columns are indexed by a prefix only: no key of
        // the whole value can be made on them.
        long_text = long_text ||
                    column.sql_type.find("text") != std::string::npos ||
                    column.sql_type.find("blob") != std::string::npos;
      }
      mapped = mapped && in_plan;
    }
    if (mapped && long_text) {
      printf(
          "Warning: tag %s (%s) covers a memo column: no key is made for "
          "it\n",
          tag.name, tag.key);
      (*warnings)++;
      continue;
    }
    if (mapped && bytes > MAX_KEY_BYTES) {
      printf(
          "Warning: tag %s (%s) is longer than the server's keys can be "
          "(%zu bytes): no key is made for it\n",
          tag.name, tag.key, MAX_KEY_BYTES);
      (*warnings)++;
      continue;
    }
    if (!mapped) {
      printf(
          "Warning: tag %s (%s) maps to no column of the table: no key is "
          "made for it\n",
          tag.name, tag.key);
      (*warnings)++;
      continue;
    }
    if (!primary_tag.empty() && equal_ignoring_case(primary_tag, tag.name)) {
      key.kind = KEY_PRIMARY;
    } else if (tag.candidate) {
      key.kind = have_primary ? KEY_UNIQUE : KEY_PRIMARY;
      have_primary = true;
    } else {
      if (settings.index_fields_arg) continue;
      if (tag.unique && settings.verbosity >= 1) {
        printf(
            "Tag %s is unique in the xBase sense (the first record of equal "
            "keys stands for them all): it becomes a plain INDEX\n",
            tag.name);
      }
    }
    // Two tags over the same columns make one key, the stronger one.
    bool same = false;
    for (table_key& other : keys) {
      if (other.columns == key.columns) {
        if (key.kind < other.kind) other.kind = key.kind;
        same = true;
      }
    }
    if (!same) keys.push_back(key);
  }
  // Fields that count by themselves: the server counts on from the
  // file's next value. A table has one such column; it must lead a key
  // made with the table.
  for (std::size_t c = 0; c < plan->columns.size(); c++) {
    plan_column& column = plan->columns[c];
    std::int64_t next = 0;
    int step = 1;
    if (column.name.empty() ||
        xbase_autoincrement(table, column.field, &next, &step) != 1) {
      continue;
    }
    if (plan->auto_increment) {
      printf(
          "Warning: column %s counts by itself in the file, but a table has "
          "only one AUTO_INCREMENT column: it is created without\n",
          column.name.c_str());
      (*warnings)++;
      continue;
    }
    plan->auto_increment = true;
    column.sql_type += " AUTO_INCREMENT";
    if (next > 0) {
      plan->create_options += " AUTO_INCREMENT=" + std::to_string(next);
    }
    if (step != 1 && settings.verbosity >= 1) {
      printf(
          "Column %s counts in steps of %d in the file; the server counts "
          "in steps of its auto_increment_increment\n",
          column.name.c_str(), step);
    }
    bool led = false;
    for (table_key& key : keys) {
      if (!key.columns.empty() && key.columns[0] == c) {
        key.in_create = true;
        led = true;
        break;
      }
    }
    if (!led) keys.push_back({KEY_INDEX, column.name, {c}, true});
  }

  // The primary key may have lost its place to a stronger one above.
  for (const table_key& key : keys) {
    if (key.kind != KEY_PRIMARY) continue;
    plan->create_keys += ",PRIMARY KEY" + column_list(*plan, key);
    for (std::size_t c : key.columns) {
      plan_column& column = plan->columns[c];
      // -n asked for NULL-able columns; a primary key cannot have them.
      if (settings.allow_nulls) {
        printf(
            "Column %s is part of the primary key (tag %s): it is created NOT "
            "NULL, and a record with no value in it is refused\n",
            column.name.c_str(), key.name.c_str());
      }
      column.key_not_null = true;
    }
  }
  std::vector<std::string> names;
  for (const table_key& key : keys) {
    if (key.kind == KEY_PRIMARY) continue;
    // A single-key file's tag is called as the file: its index as the
    // file without the extension. Index names are unique in a table: a
    // second tag of the same name (from another file) gets a number.
    const std::string base = key.name.substr(0, key.name.rfind('.'));
    std::string name = base;
    for (int n = 2;; n++) {
      bool taken = false;
      for (const std::string& other : names) {
        taken = taken || equal_ignoring_case(other, name.c_str());
      }
      if (!taken) break;
      name = base + "_" + std::to_string(n);
    }
    names.push_back(name);
    const std::string text = (key.kind == KEY_UNIQUE ? "UNIQUE " : "INDEX ") +
                             identifier(name) + column_list(*plan, key);
    if (key.in_create) {
      plan->create_keys += "," + text;
    } else {
      if (!plan->later_keys.empty()) plan->later_keys += ",";
      plan->later_keys += "ADD " + text;
    }
  }
  return 0;
}

std::string later_keys_statement(const column_plan& plan, const char* name) {
  if (plan.later_keys.empty()) return "";
  std::string table(put_table_name(nullptr, name), '\0');
  put_table_name(table.data(), name);
  return "ALTER TABLE " + table + " " + plan.later_keys;
}
