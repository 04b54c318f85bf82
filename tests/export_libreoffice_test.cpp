// The built xbexport against the throwaway server, read back by LibreOffice
// Calc as an independent reader: its dBase import opens the table (and the
// .dbt beside it), its CSV export shows what it read, and every value is
// compared with the server's text of it.
//
// One soffice run converts both files of the test: it takes seconds to
// start, longer with a new profile (tests/export_tests.cmake gives the test
// its time).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// The dBase import reads the text in the code page given here, as the
// table says none (header byte 29 is 0 without --encoding): 1 is
// Windows-1252, which is what the server calls latin1 and what the file
// holds without --encoding.
const char* const DBASE_FILTER = "--infilter=dBase:1";

// The CSV export: comma, double quote, UTF-8 (76), tokens 4 and 5 (import
// only), en-US (1033), no quotes around every text, token 8 (import only),
// and token 9 false: numbers and dates as their values in the standard
// format of the locale, not as the field's decimals show them, with the
// year in four digits.
const char* const CSV_FILTER =
    "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,false,false,"
    "false,false";

// How Calc holds a field's values, by the field's type.
enum class kind { number, date, text };

// One column of the test table: its SQL type and its values from the first
// row on, as SQL expressions; the rows after them hold NULL. A long column
// is declared wider than 255 characters: its field keeps the first 255 of
// them, or with --memo it is a memo field that keeps the whole text.
struct column {
  const char* name;
  const char* type;
  kind as;
  std::vector<std::string> values;
  bool long_text = false;
};

const std::size_t ROWS = 8;

// Days before 1582-10-15 are not among the dates: Calc shows them in the
// Julian calendar (1000-01-01 as 12/27/0999).
const std::vector<column> COLUMNS = {
    {"n",
     "INT PRIMARY KEY",
     kind::number,
     {"1", "2", "3", "4", "5", "6", "7", "8"}},
    {"i", "INT", kind::number, {"-2147483648", "2147483647", "0"}},
    {"big",
     "BIGINT",
     kind::number,
     {"-9223372036854775808", "9223372036854775807", "0"}},
    {"ubig", "BIGINT UNSIGNED", kind::number, {"18446744073709551615", "0"}},
    {"medium", "MEDIUMINT", kind::number, {"-8388608", "8388607"}},
    {"yr", "YEAR", kind::number, {"2024", "1901", "2155"}},
    {"wide",
     "DECIMAL(65,30)",
     kind::number,
     {"12345678901234567890123456789012345.123456789012345678901234567890",
      "-0.000000000000000000000000000001", "0.5"}},
    {"price",
     "DECIMAL(10,2)",
     kind::number,
     {"-12345678.91", "0.05", "99999999.99"}},
    {"single",
     "FLOAT",
     kind::number,
     {"0.1", "-3.14159", "1e25", "-0.0", "123456.789", "1e-15"}},
    {"dbl",
     "DOUBLE",
     kind::number,
     {"0.1", "-3.14159", "1e25", "-0.0", "123456.789", "1e-15", "-1e-300"}},
    {"day",
     "DATE",
     kind::date,
     {"'2024-01-02'", "'1582-10-15'", "'9999-12-31'", "'2024-02-29'"}},
    {"moment",
     "DATETIME",
     kind::text,
     {"'2024-01-02 03:04:05'", "'1000-01-01 00:00:00'",
      "'9999-12-31 23:59:59'"}},
    {"span",
     "TIME",
     kind::text,
     {"'100:00:00'", "'-838:59:59'", "'00:00:00'", "'12:34:56'"}},
    {"code", "CHAR(5)", kind::text, {"'café'", "'é'", "''", "'€uro'"}},
    {"name",
     "VARCHAR(40)",
     kind::text,
     {"'Ünïcödé €'", "' lead'", "'say \"hi\", bye'", "'x'"}},
    {"t255",
     "VARCHAR(255)",
     kind::text,
     {"REPEAT('é', 255)", "REPEAT('x', 255)", "''"}},
    {"t256",
     "VARCHAR(256)",
     kind::text,
     {"REPEAT('y', 256)", "CONCAT(REPEAT('a', 255), 'é')", "'short'"},
     true},
    // 70,000 characters (and bytes in the file) that repeat every ten, so
    // that a memo block out of place shows.
    {"body",
     "MEDIUMTEXT",
     kind::text,
     {"CONCAT(REPEAT('0123456789', 6999), 'abcdefghié')", "'short'", "''"},
     true},
};

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The first n characters of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i++) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == n) {
      return text.substr(0, i);
    }
  }
  return text;
}

// Calc holds a number as a double and writes at most 15 significant digits
// of it in its own notation (1.84467440737096E+019, 1E-015), without the
// sign of a zero: a number's text is compared as its value rounded to 15
// significant digits. An empty text stays empty (SQL NULL, a blank field).
std::string number_value(const std::string& text) {
  if (text.empty()) return "";
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return "not a number: " + text;
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.14e", v == 0 ? 0.0 : v);
  return digits;
}

// What Calc should read of the server's text of a value in c, in the form
// read_value gives it. The dates come as en-US writes them, MM/DD/YYYY.
std::string expected_value(const column& c,
                           const std::optional<std::string>& server,
                           bool memo) {
  const std::string text = server.value_or("");
  switch (c.as) {
    case kind::number: return number_value(text);
    case kind::date:
      if (text.size() != 10) return text;
      return text.substr(5, 2) + "/" + text.substr(8, 2) + "/" +
             text.substr(0, 4);
    case kind::text: break;
  }
  return c.long_text && !memo ? first_characters(text, 255) : text;
}

std::string read_value(const column& c, const std::string& csv) {
  return c.as == kind::number ? number_value(csv) : csv;
}

// The rows of CSV text: fields separated by commas, a field between double
// quotes may hold commas, line breaks and doubled quotes.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        i++;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !row.empty()) {
    row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// A value for a failure message: a long one as its length and ends.
std::string brief(const std::string& text) {
  if (text.size() <= 80) return "\"" + text + "\"";
  return std::to_string(text.size()) + " bytes \"" + text.substr(0, 30) +
         "...\" ... \"..." + text.substr(text.size() - 30) + "\"";
}

run_result run_xbexport(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {XBEXPORT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

}  // namespace

TEST(ExportLibreOffice, EveryColumnTypeReadsBackAsTheServerHoldsIt) {
  scoped_database db;
  std::string create = "CREATE TABLE kinds (";
  std::string names;
  for (const column& c : COLUMNS) {
    create += std::string(names.empty() ? "" : ", ") + c.name + " " + c.type;
    names += std::string(names.empty() ? "" : ", ") + c.name;
  }
  std::string insert = "INSERT INTO kinds VALUES ";
  for (std::size_t row = 0; row < ROWS; row++) {
    insert += row == 0 ? "(" : ", (";
    for (std::size_t i = 0; i < COLUMNS.size(); i++) {
      const std::vector<std::string>& values = COLUMNS[i].values;
      insert += (i == 0 ? "" : ", ") +
                (row < values.size() ? values[row] : std::string("NULL"));
    }
    insert += ")";
  }
  ASSERT_TRUE(sql_exec("SET NAMES utf8mb4;" + create + ");" + insert));
  const std::string query = "SELECT " + names + " FROM kinds ORDER BY n";
  const auto server = sql_rows(query);
  ASSERT_EQ(ROWS, server.size());

  struct {
    std::string name;
    bool memo;
  } const files[] = {{"plain", false}, {"memo", true}};
  scoped_dir tables("tables");
  scoped_dir csv("csv");
  scoped_dir profile("profile");
  std::vector<std::string> argv = {
      // The locale decides how numbers and dates are written: en-US.
      "/usr/bin/env", "LC_ALL=C.UTF-8", "soffice",
      // A profile of this run alone: no other soffice takes the work over.
      "-env:UserInstallation=file://" + profile.path, "--headless",
      DBASE_FILTER, "--convert-to", CSV_FILTER, "--outdir", csv.path};
  for (const auto& f : files) {
    std::vector<std::string> args = {"-d", db.name, "-q", query,
                                     tables.path + "/" + f.name + ".dbf"};
    if (f.memo) args.insert(args.begin(), "--memo");
    run_result e = run_xbexport(args);
    ASSERT_EQ(0, e.status) << e.err;
    argv.push_back(tables.path + "/" + f.name + ".dbf");
  }
  run_result r = run_program(argv);
  ASSERT_NE(127, r.status)
      << "soffice is missing: scripts/setup.sh installs "
         "libreoffice-calc-nogui and libreoffice-base-drivers\n"
      << r.err;
  ASSERT_EQ(0, r.status) << r.out << r.err;

  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string text = read_bytes(csv.path + "/" + f.name + ".csv");
    ASSERT_NE("", text) << "LibreOffice did not convert the table (its "
                           "dBase import needs libreoffice-base-drivers)\n"
                        << r.out << r.err;
    const auto rows = parse_csv(text);
    ASSERT_EQ(ROWS + 1, rows.size()) << text;
    // The first row names each field: NAME,TYPE[,LENGTH,DECIMALS].
    for (std::size_t i = 0; i < COLUMNS.size(); i++) {
      const column& c = COLUMNS[i];
      const char type = c.as == kind::number    ? 'N'
                        : c.as == kind::date    ? 'D'
                        : c.long_text && f.memo ? 'M'
                                                : 'C';
      const std::string head = upper(c.name) + "," + type;
      ASSERT_LT(i, rows[0].size());
      EXPECT_EQ(head, rows[0][i].substr(0, head.size()));
    }
    for (std::size_t row = 0; row < server.size(); row++) {
      ASSERT_EQ(COLUMNS.size(), rows[row + 1].size()) << "row " << row + 1;
      for (std::size_t i = 0; i < COLUMNS.size(); i++) {
        const column& c = COLUMNS[i];
        const std::string want = expected_value(c, server[row][i], f.memo);
        const std::string got = read_value(c, rows[row + 1][i]);
        if (want != got) {
          ADD_FAILURE() << c.name << " in row " << row + 1 << ": the server "
                        << (server[row][i] ? brief(*server[row][i]) : "NULL")
                        << ", expected " << brief(want) << ", LibreOffice "
                        << brief(rows[row + 1][i]);
        }
      }
    }
  }
}
