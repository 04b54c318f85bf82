// Table creation: one CREATE TABLE statement from the named fields, in file
// order, with the column types, null clauses, primary key and indexes that
// the options ask for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "import/steps.h"

namespace {

// The statement as it is built. The first reservation follows the size the
// verbose report names; INDEX clauses and quoted names may need more, so
// the buffer grows instead of running over.
struct statement {
  std::unique_ptr<char[]> text;
  std::size_t size;    // bytes reserved
  std::size_t length;  // bytes written, terminator not counted
};

// Makes room for extra more bytes and a terminator. Returns 0, or -1 when
// no memory is left (the statement stays as it was).
int reserve(statement* s, std::size_t extra) {
  if (s->length + extra + 1 <= s->size) return 0;
  std::size_t size = s->size * 2;
  if (size < s->length + extra + 1) size = s->length + extra + 1;
  std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
  if (!text) return -1;
  std::memcpy(text.get(), s->text.get(), s->length + 1);
  s->text = std::move(text);
  s->size = size;
  return 0;
}

int append(statement* s, const char* text) {
  const std::size_t n = std::strlen(text);
  if (reserve(s, n) != 0) return -1;
  std::memcpy(s->text.get() + s->length, text, n + 1);
  s->length += n;
  return 0;
}

int append_identifier(statement* s, const char* name) {
  if (reserve(s, put_identifier(nullptr, name)) != 0) return -1;
  s->length += put_identifier(s->text.get() + s->length, name);
  s->text[s->length] = '\0';
  return 0;
}

int append_table_name(statement* s, const char* name) {
  if (reserve(s, put_table_name(nullptr, name)) != 0) return -1;
  s->length += put_table_name(s->text.get() + s->length, name);
  s->text[s->length] = '\0';
  return 0;
}

// Appends ",INDEX(item)" for each item of the -i list. Empty items (from
// doubled, leading or trailing commas) are dropped; blanks belong to the
// item. The items are written as given: not checked, not lower-cased.
int append_indexes(statement* s, const char* list) {
  const char* item = list;
  while (*item != '\0') {
    const char* comma = std::strchr(item, ',');
    const std::size_t n =
        comma ? static_cast<std::size_t>(comma - item) : std::strlen(item);
    if (n > 0) {
      std::unique_ptr<char[]> name(new (std::nothrow) char[n + 1]);
      if (!name) return -1;
      std::memcpy(name.get(), item, n);
      name[n] = '\0';
      if (append(s, ",INDEX(") != 0) return -1;
      if (append_identifier(s, name.get()) != 0) return -1;
      if (append(s, ")") != 0) return -1;
    }
    item += comma ? n + 1 : n;
  }
  return 0;
}

// Writes the whole statement into s. Returns 0, or -1 when memory ran out.
int build_create(statement* s, const import_settings& settings,
                 const column_plan& plan, const char* name) {
  if (append(s, "CREATE TABLE ") != 0) return -1;
  if (append_table_name(s, name) != 0) return -1;
  if (append(s, " (") != 0) return -1;
  const std::size_t opening_length = s->length;

  for (const plan_column& column : plan.columns) {
    if (column.name.empty()) continue;
    if (s->length > opening_length && append(s, ",") != 0) return -1;
    if (append_identifier(s, column.name.c_str()) != 0) return -1;
    if (append(s, column.sql_type.c_str()) != 0) return -1;
    if (column.name == settings.primary_key) {
      if (append(s, " not null primary key") != 0) return -1;
    } else if (!settings.allow_nulls && !column.nullable) {
      if (append(s, " NOT NULL") != 0) return -1;
    }
  }
  if (settings.index_fields_arg &&
      append_indexes(s, settings.index_fields_arg->c_str()) != 0) {
    return -1;
  }
  return append(s, ")\n");
}

// Builds the statement for the table called name into s, reserving the
// planned size first. Returns 0, or -1 when memory ran out.
int build_statement(statement* s, std::size_t planned,
                    const import_settings& settings, const column_plan& plan,
                    const char* name) {
  s->text.reset(new (std::nothrow) char[planned]);
  s->size = planned;
  s->length = 0;
  if (!s->text) return -1;
  s->text[0] = '\0';
  return build_create(s, settings, plan, name);
}

}  // namespace

int create_statement(const import_settings& settings, const column_plan& plan,
                     std::string* text, const char* name) {
  statement s{nullptr, 0, 0};
  if (!name) name = settings.table_name.c_str();
  if (build_statement(&s, 64 + 60 * plan.columns.size() + std::strlen(name),
                      settings, plan, name) != 0) {
    fprintf(stderr, "Memory allocation error in function do_create\n");
    return -1;
  }
  // Without the line feed that ends the statement sent.
  text->assign(s.text.get(), s.length > 0 ? s.length - 1 : 0);
  return 0;
}

int do_create(MYSQL* conn, const import_settings& settings,
              const column_plan& plan, const char* create_name) {
  if (settings.verbosity >= 2) printf("Building CREATE-clause\n");

  // Room for the opening and closing text and 60 bytes per field, the
  // longest column definition of a plain name; left-out fields count too.
  const std::size_t field_count = plan.columns.size();
  const std::size_t planned =
      settings.table_name.size() + 29 + 60 * field_count;
  // What is shown names the table as the user does; what is sent names
  // the new table of this run.
  statement shown{nullptr, 0, 0};
  statement sent{nullptr, 0, 0};
  if (build_statement(&shown, planned, settings, plan,
                      settings.table_name.c_str()) != 0 ||
      build_statement(&sent, planned, settings, plan, create_name) != 0) {
    fprintf(stderr, "Memory allocation error in function do_create\n");
    return -1;
  }

  if (settings.verbosity >= 2) {
    printf("Sending create-clause\n");
    printf("%s\n", shown.text.get());
    printf("fields in dbh %d, allocated mem for query %d, query size %d\n",
           static_cast<int>(field_count), static_cast<int>(planned),
           static_cast<int>(shown.length));
  }

  if (mysql_real_query(conn, sent.text.get(), sent.length) != 0) {
    fprintf(stderr, "Error creating table!\n");
    print_detailed_report(conn);
    return -1;
  }
  return 0;
}
