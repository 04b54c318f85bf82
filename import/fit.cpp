// Columns the server can hold. A table of many wide character fields makes
// a row the server refuses to create: every engine counts at most 65,535
// bytes a row (TEXT and BLOB columns count their pointer only), and InnoDB
// keeps at most about half a page of each row in the page (8,126 bytes of
// 16 KB pages), where a variable-length column of more than 255 bytes, and
// every TEXT or BLOB, may go off the page, and the others take their whole
// width. A value that goes off the page leaves a pointer of 20 bytes; one
// of up to 40 bytes always stays, so such a column may take 40 bytes and
// its length in the page: a row of many short texts can pass the limit
// that the CREATE itself never checks. A
// character column counts its characters times the widest character of its
// character set: the table's default, as the CREATE names none (utf8mb4
// on a default server: 4 bytes a character, whatever the connection talks).
//
// The widest character columns become TEXT (BLOB when binary) until the row
// fits; a memo column is sized by the bytes its longest text takes in that
// character set, not by its bytes in the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/strcase.h"
#include "import/steps.h"

namespace {

// Bytes a row may take in every engine, pointers of TEXT and BLOB counted.
constexpr std::size_t ROW_LIMIT = 65535;
// InnoDB: bytes in the page of a column that may be stored off the page,
// at most (a value of 40 bytes stays, with its length).
constexpr std::size_t OFF_PAGE = 42;
// InnoDB: the record header and the hidden columns (row id, transaction
// id, roll pointer); with a primary key there is no row id.
constexpr std::size_t RECORD_HEADER = 5;
constexpr std::size_t HIDDEN_COLUMNS = 19;
constexpr std::size_t HIDDEN_WITH_KEY = 13;

enum shape_kind {
  SHAPE_FIXED,      // numbers, dates, booleans
  SHAPE_CHAR,       // char (n): n characters, padded
  SHAPE_VARCHAR,    // varchar (n): n characters
  SHAPE_VARBINARY,  // varbinary (n): n bytes
  SHAPE_BLOB,       // text and blob of every size
  SHAPE_UNKNOWN,    // no type the server knows here
};

struct shape {
  shape_kind kind;
  std::size_t size;  // n of the character types; bytes of fixed ones
};

// Bytes of the digits of a DECIMAL: 4 per 9 digits and the rest packed.
std::size_t decimal_bytes(std::size_t digits) {
  static constexpr std::size_t REST[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
  return digits / 9 * 4 + REST[digits % 9];
}

// The shape of a column type as the plan writes it (" varchar (30)",
// " decimal (10,2)", " int", ...).
shape shape_of(const std::string& sql_type) {
  std::size_t begin = sql_type.find_first_not_of(' ');
  if (begin == std::string::npos) return {SHAPE_UNKNOWN, 0};
  std::size_t end = sql_type.find(' ', begin);
  const std::string word = sql_type.substr(begin, end - begin);
  std::size_t a = 0, b = 0;
  const std::size_t open = sql_type.find('(');
  if (open != std::string::npos) {
    a = std::strtoul(sql_type.c_str() + open + 1, nullptr, 10);
    const std::size_t comma = sql_type.find(',', open);
    if (comma != std::string::npos) {
      b = std::strtoul(sql_type.c_str() + comma + 1, nullptr, 10);
    }
  }
  if (word == "varchar") return {SHAPE_VARCHAR, a};
  if (word == "char") return {SHAPE_CHAR, a};
  if (word == "varbinary") return {SHAPE_VARBINARY, a};
  if (word.find("text") != std::string::npos ||
      word.find("blob") != std::string::npos) {
    return {SHAPE_BLOB, 12};
  }
  if (word == "int") return {SHAPE_FIXED, 4};
  if (word == "bigint" || word == "real" || word == "double" ||
      word == "datetime") {
    return {SHAPE_FIXED, 8};
  }
  if (word == "date") return {SHAPE_FIXED, 3};
  if (word == "boolean") return {SHAPE_FIXED, 1};
  if (word == "decimal") {
    return {SHAPE_FIXED, decimal_bytes(a - b) + decimal_bytes(b)};
  }
  return {SHAPE_UNKNOWN, 0};
}

// Bytes of a column toward the 65,535 of a row.
std::size_t row_bytes(const shape& s, int charset_bytes) {
  const std::size_t chars = s.size * static_cast<std::size_t>(charset_bytes);
  switch (s.kind) {
    case SHAPE_FIXED: return s.size;
    case SHAPE_CHAR: return chars;
    case SHAPE_VARCHAR: return chars + (chars > 255 ? 2 : 1);
    case SHAPE_VARBINARY: return s.size + (s.size > 255 ? 2 : 1);
    case SHAPE_BLOB: return s.size;
    case SHAPE_UNKNOWN: break;
  }
  return 0;
}

// Bytes of a column in an InnoDB page (ROW_FORMAT=DYNAMIC).
std::size_t page_bytes(const shape& s, int charset_bytes) {
  const std::size_t chars = s.size * static_cast<std::size_t>(charset_bytes);
  switch (s.kind) {
    case SHAPE_FIXED: return s.size;
    // A character set of one byte a character keeps char (n) fixed.
    case SHAPE_CHAR:
      if (charset_bytes == 1) return s.size;
      return chars > 255 ? OFF_PAGE : chars + 1;
    case SHAPE_VARCHAR: return chars > 255 ? OFF_PAGE : chars + 1;
    case SHAPE_VARBINARY: return s.size > 255 ? OFF_PAGE : s.size + 1;
    case SHAPE_BLOB: return OFF_PAGE;
    case SHAPE_UNKNOWN: break;
  }
  return 0;
}

// The smallest TEXT (BLOB when binary) column for bytes.
const char* blob_type(std::size_t bytes, bool binary) {
  if (bytes <= 0xFFFF) return binary ? " blob" : " text";
  if (bytes <= 0xFFFFFF) return binary ? " mediumblob" : " mediumtext";
  return binary ? " longblob" : " longtext";
}

// True when the -i list names the column: its index needs a key length on
// a TEXT column, so it keeps its type.
bool indexed(const import_settings& settings, const std::string& name) {
  if (!settings.index_fields_arg) return false;
  const std::string& list = *settings.index_fields_arg;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (equal_ignoring_case(list.substr(start, comma - start), name)) {
      return true;
    }
    start = comma + 1;
  }
  return false;
}

// Bytes of UTF-8 (or of the column's character set, when narrower) that
// one byte of the file's text can become.
std::size_t growth_of(const import_encoding& encoding, int charset_bytes) {
  std::size_t growth = 3;
  if (encoding.on && encoding.page.iconv_name == "UTF-8") growth = 1;
  const std::size_t limit = static_cast<std::size_t>(charset_bytes);
  return growth < limit ? growth : limit;
}

}  // namespace

void server_room_of(MYSQL* conn, const std::string& table_name,
                    server_room* room) {
  // The database of database.table, else the selected one.
  std::string schema = "DATABASE()";
  const std::size_t dot = table_name.find('.');
  if (dot != std::string::npos &&
      table_name.find('.', dot + 1) == std::string::npos) {
    const std::string name = table_name.substr(0, dot);
    std::string escaped(2 * name.size() + 1, '\0');
    escaped.resize(mysql_real_escape_string(conn, escaped.data(), name.data(),
                                            name.size()));
    schema = "'" + escaped + "'";
  }
  const std::string query =
      "SELECT @@default_storage_engine, c.MAXLEN FROM "
      "information_schema.SCHEMATA s JOIN information_schema.CHARACTER_SETS c "
      "ON c.CHARACTER_SET_NAME = s.DEFAULT_CHARACTER_SET_NAME "
      "WHERE s.SCHEMA_NAME = " +
      schema;
  if (mysql_real_query(conn, query.data(), query.size()) == 0) {
    result_ptr result(mysql_store_result(conn));
    MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
    if (row && row[0]) room->engine = row[0];
    if (row && row[1] && std::atoi(row[1]) > 0) {
      room->charset_bytes = std::atoi(row[1]);
    }
  }
  static const char PAGE[] = "SELECT @@innodb_page_size";
  if (mysql_real_query(conn, PAGE, sizeof PAGE - 1) == 0) {
    result_ptr result(mysql_store_result(conn));
    MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
    const long page = row && row[0] ? std::atol(row[0]) : 0;
    // Half of an empty page; 64 KB pages keep 16,383 bytes.
    if (page >= 4096) {
      const long half = (page - 132) / 2;
      room->page_row_limit = half < 16383 ? half : 16383;
    }
  }
}

int do_fit_columns(const import_settings& settings, const xbase_table* table,
                   const import_encoding& encoding, const server_room& room,
                   column_plan* plan) {
  if (settings.create_level < 1) return 0;
  const bool innodb = equal_ignoring_case(room.engine, "InnoDB");
  const bool myisam = equal_ignoring_case(room.engine, "MyISAM") ||
                      equal_ignoring_case(room.engine, "Aria");
  const std::size_t max_columns = innodb ? 1017 : myisam ? 2046 : 0;
  if (max_columns != 0 && plan->selected > max_columns) {
    fprintf(stderr,
            "The table would have %zu columns; the %s engine holds at most "
            "%zu: choose fewer with -o\n",
            plan->selected, room.engine.c_str(), max_columns);
    return -1;
  }

  const int cs = room.charset_bytes;
  std::string changed;
  // Memo text: the bytes its longest value takes as text of the column.
  for (plan_column& column : plan->columns) {
    if (column.name.empty() || column.writer != WRITE_MEMO || !table->memo) {
      continue;
    }
    const std::size_t longest = table->fields[column.field].memo_longest;
    column.sql_type = blob_type(longest * growth_of(encoding, cs), false);
  }

  struct sized {
    plan_column* column;
    shape s;
    bool candidate;
  };
  std::vector<sized> columns;
  std::size_t nullable = 0;
  bool keyed = false;
  for (plan_column& column : plan->columns) {
    if (column.name.empty()) continue;
    const bool key = column.name == settings.primary_key;
    keyed = keyed || key;
    if (!key && (settings.allow_nulls || column.nullable)) nullable++;
    const shape s = shape_of(column.sql_type);
    const bool character = s.kind == SHAPE_CHAR || s.kind == SHAPE_VARCHAR ||
                           s.kind == SHAPE_VARBINARY;
    columns.push_back(
        {&column, s, character && !key && !indexed(settings, column.name)});
  }

  auto to_blob = [&](sized& c) {
    const bool binary = c.s.kind == SHAPE_VARBINARY;
    const std::size_t bytes =
        binary ? c.s.size : c.s.size * static_cast<std::size_t>(cs);
    c.column->sql_type = blob_type(bytes, binary);
    c.s = shape_of(c.column->sql_type);
    c.candidate = false;
    changed += changed.empty() ? "" : ", ";
    changed += c.column->name;
  };
  // Columns that no row can hold: char beyond 255 characters, varchar
  // beyond the bytes of a row.
  for (sized& c : columns) {
    if (!c.candidate) continue;
    if ((c.s.kind == SHAPE_CHAR && c.s.size > 255) ||
        row_bytes(c.s, cs) > ROW_LIMIT - 1) {
      to_blob(c);
    }
  }

  const std::size_t null_bytes = (nullable + 7) / 8;
  std::size_t page_over = 0;  // the page bytes no change brings down
  for (;;) {
    std::size_t row = null_bytes;
    std::size_t page =
        RECORD_HEADER + null_bytes + (keyed ? HIDDEN_WITH_KEY : HIDDEN_COLUMNS);
    for (const sized& c : columns) {
      row += row_bytes(c.s, cs);
      page += page_bytes(c.s, cs);
    }
    const bool over_row = row > ROW_LIMIT;
    const bool over_page =
        innodb && page >= static_cast<std::size_t>(room.page_row_limit);
    if (!over_row && !over_page) break;
    // The column whose change saves most on the limit passed; the first
    // of equals.
    sized* best = nullptr;
    std::size_t best_saving = 0;
    for (sized& c : columns) {
      if (!c.candidate) continue;
      const std::size_t now =
          over_row ? row_bytes(c.s, cs) : page_bytes(c.s, cs);
      const std::size_t after = over_row ? 12 : OFF_PAGE;
      if (now > after && now - after > best_saving) {
        best = &c;
        best_saving = now - after;
      }
    }
    // Nothing left to change: the server says what it makes of the rest.
    if (!best) {
      if (over_page) page_over = page;
      break;
    }
    to_blob(*best);
  }
  int warnings = 0;
  if (!changed.empty()) {
    printf(
        "Warning: so that a row fits the server's limits, these columns "
        "become TEXT or BLOB: %s\n",
        changed.c_str());
    warnings++;
  }
  if (page_over != 0) {
    // Texts of up to 40 bytes stay in the page: a record whose texts are
    // short enough is refused, with its message.
    printf(
        "Warning: a row of this table may take %zu bytes in an InnoDB page, "
        "more than the %ld it holds, when its texts are short: such records "
        "are refused; choose fewer fields with -o\n",
        page_over, room.page_row_limit);
    warnings++;
  }
  return warnings;
}
