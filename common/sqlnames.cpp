// Names in SQL statements: plain names unchanged, anything else quoted.
#include "common/sqlnames.h"

#include <cstring>

namespace {

// The reserved words of MySQL 8 and MariaDB together, upper case, sorted
// for binary search. Unquoted, each of them makes one server or the other
// refuse a statement that uses it as a name; quoting a word that a server
// does not reserve is harmless, so one list serves both.
// clang-format off
constexpr const char* RESERVED_WORDS[] = {
    "ACCESSIBLE", "ADD", "ALL", "ALTER", "ANALYZE", "AND", "AS", "ASC",
    "ASENSITIVE", "BEFORE", "BETWEEN", "BIGINT", "BINARY", "BLOB", "BODY",
    "BOTH", "BY", "CALL", "CASCADE", "CASE", "CHANGE", "CHAR", "CHARACTER",
    "CHECK", "COLLATE", "COLUMN", "CONDITION", "CONSTRAINT", "CONTINUE",
    "CONVERT", "CREATE", "CROSS", "CUBE", "CUME_DIST", "CURRENT_DATE",
    "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER",
    "CURSOR", "DATABASE", "DATABASES", "DAY_HOUR", "DAY_MICROSECOND",
    "DAY_MINUTE", "DAY_SECOND", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
    "DELAYED", "DELETE", "DELETE_DOMAIN_ID", "DENSE_RANK", "DESC", "DESCRIBE",
    "DETERMINISTIC", "DISTINCT", "DISTINCTROW", "DIV", "DOUBLE",
    "DO_DOMAIN_IDS", "DROP", "DUAL", "EACH", "ELSE", "ELSEIF", "ELSIF",
    "EMPTY", "ENCLOSED", "ESCAPED", "EXCEPT", "EXISTS", "EXIT", "EXPLAIN",
    "FALSE", "FETCH", "FIRST_VALUE", "FLOAT", "FLOAT4", "FLOAT8", "FOR",
    "FORCE", "FOREIGN", "FROM", "FULLTEXT", "FUNCTION", "GENERAL", "GENERATED",
    "GET", "GOTO", "GRANT", "GROUP", "GROUPING", "GROUPS", "HAVING",
    "HIGH_PRIORITY", "HISTORY", "HOUR_MICROSECOND", "HOUR_MINUTE",
    "HOUR_SECOND", "IF", "IGNORE", "IGNORE_DOMAIN_IDS", "IGNORE_SERVER_IDS",
    "IN", "INDEX", "INFILE", "INNER", "INOUT", "INSENSITIVE", "INSERT", "INT",
    "INT1", "INT2", "INT3", "INT4", "INT8", "INTEGER", "INTERSECT", "INTERVAL",
    "INTO", "IO_AFTER_GTIDS", "IO_BEFORE_GTIDS", "IS", "ITERATE", "JOIN",
    "JSON_TABLE", "KEY", "KEYS", "KILL", "LAG", "LAST_VALUE", "LATERAL",
    "LEAD", "LEADING", "LEAVE", "LEFT", "LIKE", "LIMIT", "LINEAR", "LINES",
    "LOAD", "LOCALTIME", "LOCALTIMESTAMP", "LOCK", "LONG", "LONGBLOB",
    "LONGTEXT", "LOOP", "LOW_PRIORITY", "MANUAL", "MASTER_BIND",
    "MASTER_DEMOTE_TO_REPLICA", "MASTER_DEMOTE_TO_SLAVE",
    "MASTER_HEARTBEAT_PERIOD", "MASTER_SSL_VERIFY_SERVER_CERT", "MATCH",
    "MAXVALUE", "MEDIUMBLOB", "MEDIUMINT", "MEDIUMTEXT", "MIDDLEINT", "MINUS",
    "MINUTE_MICROSECOND", "MINUTE_SECOND", "MOD", "MODIFIES", "NATURAL", "NOT",
    "NO_WRITE_TO_BINLOG", "NTH_VALUE", "NTILE", "NULL", "NUMERIC", "OF",
    "OFFSET", "ON", "OPTIMIZE", "OPTIMIZER_COSTS", "OPTION", "OPTIONALLY",
    "OR", "ORDER", "OTHERS", "OUT", "OUTER", "OUTFILE", "OVER", "PACKAGE",
    "PAGE_CHECKSUM", "PARALLEL", "PARSE_VCOL_EXPR", "PARTITION",
    "PERCENT_RANK", "PERIOD", "PORTION", "POSITION", "PRECISION", "PRIMARY",
    "PROCEDURE", "PURGE", "QUALIFY", "RAISE", "RANGE", "RANK", "READ", "READS",
    "READ_WRITE", "REAL", "RECURSIVE", "REFERENCES", "REF_SYSTEM_ID", "REGEXP",
    "RELEASE", "RENAME", "REPEAT", "REPLACE", "REQUIRE", "RESIGNAL",
    "RESTRICT", "RETURN", "RETURNING", "REVOKE", "RIGHT", "RLIKE", "ROW",
    "ROWNUM", "ROWS", "ROWTYPE", "ROW_NUMBER", "SCHEMA", "SCHEMAS",
    "SECOND_MICROSECOND", "SELECT", "SENSITIVE", "SEPARATOR", "SET", "SHOW",
    "SIGNAL", "SLOW", "SMALLINT", "SPATIAL", "SPECIFIC", "SQL", "SQLEXCEPTION",
    "SQLSTATE", "SQLWARNING", "SQL_BIG_RESULT", "SQL_CALC_FOUND_ROWS",
    "SQL_SMALL_RESULT", "SSL", "STARTING", "STATS_AUTO_RECALC",
    "STATS_PERSISTENT", "STATS_SAMPLE_PAGES", "STORED", "STRAIGHT_JOIN",
    "SYSDATE", "SYSTEM", "SYSTEM_TIME", "TABLE", "TABLESAMPLE", "TERMINATED",
    "THEN", "TINYBLOB", "TINYINT", "TINYTEXT", "TO", "TRAILING", "TRIGGER",
    "TRUE", "UNDO", "UNION", "UNIQUE", "UNLOCK", "UNSIGNED", "UPDATE", "USAGE",
    "USE", "USING", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP", "VALUES",
    "VARBINARY", "VARCHAR", "VARCHARACTER", "VARYING", "VERSIONING", "VIRTUAL",
    "WHEN", "WHERE", "WHILE", "WINDOW", "WITH", "WITHOUT", "WRITE", "XOR",
    "YEAR_MONTH", "ZEROFILL",
};
// clang-format on

// The character sets of MySQL and MariaDB together, with the aliases that
// their lexers accept, lower case and sorted. A name made of '_' and one
// of them (any letter case) is read as a character set introducer, as in
// _latin1'text', wherever it stands, so it cannot name a table or column
// unquoted. filename is an internal set that both servers still accept
// there; gb18030 is MySQL's alone.
// clang-format off
constexpr const char* CHARACTER_SETS[] = {
    "armscii8", "ascii", "big5", "binary", "cp1250", "cp1251", "cp1256",
    "cp1257", "cp850", "cp852", "cp866", "cp932", "dec8", "eucjpms", "euckr",
    "filename", "gb18030", "gb2312", "gbk", "geostd8", "greek", "hebrew",
    "hp8", "keybcs2", "koi8r", "koi8u", "latin1", "latin2", "latin5",
    "latin7", "macce", "macroman", "sjis", "swe7", "tis620", "ucs2", "ujis",
    "utf16", "utf16le", "utf32", "utf8", "utf8mb3", "utf8mb4",
};
// clang-format on

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

int compare_upper(const char* word, const char* name) {
  for (;; word++, name++) {
    const char a = *word;
    const char b = ascii_upper(*name);
    if (a != b) {
      return static_cast<unsigned char>(a) < static_cast<unsigned char>(b) ? -1
                                                                           : 1;
    }
    if (a == '\0') return 0;
  }
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

// True when the length bytes at name equal word, ASCII case ignored; word is
// lower case.
bool equals_lower(const char* word, const char* name, std::size_t length) {
  for (std::size_t i = 0; i < length; i++) {
    if (word[i] == '\0' || word[i] != ascii_lower(name[i])) return false;
  }
  return word[length] == '\0';
}

// True when the length bytes at name are '_' and a character set name.
bool reads_as_introducer(const char* name, std::size_t length) {
  if (length < 2 || name[0] != '_') return false;
  for (const char* set : CHARACTER_SETS) {
    if (equals_lower(set, name + 1, length - 1)) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the server's lexer reads name, or its start, as a number
// rather than a name: 1e5 (also 1e5x: the number ends before the x), 0x1F
// and 0b01. Names such as 1st, 1e or 0x1G are names to it.
bool reads_as_number(const char* name, std::size_t length) {
  std::size_t i = 0;
  while (i < length && is_digit(name[i])) i++;
  if (i > 0 && (name[i] == 'e' || name[i] == 'E') && i + 1 < length &&
      is_digit(name[i + 1])) {
    return true;
  }
  if (length > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
    std::size_t j = 2;
    while (j < length && is_hex_digit(name[j])) j++;
    if (j == length) return true;
  }
  if (length > 2 && name[0] == '0' && (name[1] == 'b' || name[1] == 'B')) {
    std::size_t j = 2;
    while (j < length && (name[j] == '0' || name[j] == '1')) j++;
    if (j == length) return true;
  }
  return false;
}

// True when the length bytes at name are ASCII letters, digits and '_',
// and not digits alone.
bool is_name_alphabet(const char* name, std::size_t length) {
  if (length == 0) return false;
  bool digits_only = true;
  for (std::size_t i = 0; i < length; i++) {
    const char c = name[i];
    if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          c == '_')) {
      return false;
    }
    if (!is_digit(c)) digits_only = false;
  }
  return !digits_only;
}

// True when the length bytes at name may stand unquoted.
bool is_plain(const char* name, std::size_t length) {
  if (!is_name_alphabet(name, length)) return false;
  if (reads_as_number(name, length)) return false;
  if (reads_as_introducer(name, length)) return false;
  // The reserved words are short; a longer name is none of them.
  char word[40];
  if (length >= sizeof word) return true;
  std::memcpy(word, name, length);
  word[length] = '\0';
  return !is_reserved_word(word);
}

// Writes the length bytes at name as one identifier; see put_identifier.
std::size_t put_part(char* out, const char* name, std::size_t length) {
  if (is_plain(name, length)) {
    if (out) std::memcpy(out, name, length);
    return length;
  }
  std::size_t n = 0;
  if (out) out[n] = '`';
  n++;
  for (std::size_t i = 0; i < length; i++) {
    if (name[i] == '`') {
      if (out) out[n] = '`';
      n++;
    }
    if (out) out[n] = name[i];
    n++;
  }
  if (out) out[n] = '`';
  return n + 1;
}

}  // namespace

int is_reserved_word(const char* name) {
  std::size_t low = 0;
  std::size_t high = sizeof RESERVED_WORDS / sizeof RESERVED_WORDS[0];
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const int order = compare_upper(RESERVED_WORDS[mid], name);
    if (order == 0) return 1;
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return 0;
}

int is_introducer(const char* name) {
  return reads_as_introducer(name, std::strlen(name)) ? 1 : 0;
}

std::size_t put_identifier(char* out, const char* name) {
  return put_part(out, name, std::strlen(name));
}

std::size_t put_table_name(char* out, const char* name) {
  const std::size_t length = std::strlen(name);
  const char* dot = std::strchr(name, '.');
  if (dot) {
    const std::size_t first = static_cast<std::size_t>(dot - name);
    const std::size_t second = length - first - 1;
    // database.table: each part by itself, the dot between them, so that
    // a reserved word in either part is quoted alone. Anything else with a
    // dot is one name that happens to hold it.
    if (is_name_alphabet(name, first) && is_name_alphabet(dot + 1, second)) {
      std::size_t n = put_part(out, name, first);
      if (out) out[n] = '.';
      n++;
      return n + put_part(out ? out + n : nullptr, dot + 1, second);
    }
  }
  return put_part(out, name, length);
}

std::string identifier_text(const std::string& name) {
  std::string text(put_identifier(nullptr, name.c_str()), '\0');
  put_identifier(text.data(), name.c_str());
  return text;
}

std::string table_name_text(const std::string& name) {
  std::string text(put_table_name(nullptr, name.c_str()), '\0');
  put_table_name(text.data(), name.c_str());
  return text;
}
