// Writes the benchmark table: a deterministic xBase file of N records and,
// beside it, the same live rows as the two reference inputs of the server's
// own tools:
//   <out>.load  one line per live record in the form the importer's quick
//               mode writes (values in single quotes, comma-separated,
//               backslash escapes), for LOAD DATA INFILE;
//   <out>.sql   one INSERT statement per live record, as the importer sends
//               them, for the mariadb command-line client.
//
//   gen_dbf N out.dbf [table]
//
// Fields: ID N(8,0), NAME C(30), CITY C(20), AMOUNT N(12,2), QTY N(6,0),
// CODE C(4), PAID L(1), BORN D(8). Some names hold a single quote, a
// backslash or bytes above 0x7F; every 100th record is deleted.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xbase/xbase.h"

namespace {

const char* const FIRST[] = {"Anna", "Bernd",  "Chloe",     "D'Arcy",
                             "Eva",  "Fritz",  "G\xfcnter", "Hanne",
                             "Ines", "J\xf6rg"};
const char* const LAST[] = {"Meyer",
                            "O'Brien",
                            "Back\\slash",
                            "M\xfcller",
                            "Smith",
                            "Nguyen",
                            ("Garc\xed"
                             "a"),
                            "Rossi",
                            "Kowalski",
                            "Dubois",
                            "Svensson"};
const char* const CITIES[] = {"Berlin", "K\xf6ln",   "Lyon",  "Oslo",  "Graz",
                              "Porto",  "Z\xfcrich", "Turku", "Bergen"};

// A small deterministic generator, so every run writes the same bytes.
std::uint64_t next(std::uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return state >> 33;
}

// Escapes a value as the server reads it back, both inside a quoted
// INSERT literal and inside a LOAD DATA field: backslash and quote.
void append_escaped(std::string& out, const char* text) {
  for (; *text; text++) {
    if (*text == '\\' || *text == '\'') out += '\\';
    out += *text;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_dbf N out.dbf [table]\n");
    return 2;
  }
  const std::uint32_t count = static_cast<std::uint32_t>(std::atol(argv[1]));
  const std::string path = argv[2];
  const std::string table_name = argc > 3 ? argv[3] : "t";

  xbase_table* table = xbase_create(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (table == xbase_fail<xbase_table>()) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  struct {
    const char* name;
    char type;
    int length, decimals;
  } const fields[] = {{"ID", 'N', 8, 0},    {"NAME", 'C', 30, 0},
                      {"CITY", 'C', 20, 0}, {"AMOUNT", 'N', 12, 2},
                      {"QTY", 'N', 6, 0},   {"CODE", 'C', 4, 0},
                      {"PAID", 'L', 1, 0},  {"BORN", 'D', 8, 0}};
  for (const auto& f : fields) {
    xbase_add_field(table, f.name, f.type, static_cast<std::uint8_t>(f.length),
                    static_cast<std::uint8_t>(f.decimals));
  }
  if (xbase_write_header(table) != 0 || xbase_write_fields(table) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }

  FILE* load = std::fopen((path + ".load").c_str(), "w");
  FILE* sql = std::fopen((path + ".sql").c_str(), "w");
  if (!load || !sql) {
    std::fprintf(stderr, "cannot write the reference files\n");
    return 1;
  }
  std::uint64_t state = 20261216;
  std::string line, statement;
  for (std::uint32_t n = 0; n < count; n++) {
    xbase_value* slots = xbase_alloc_record(table);
    if (slots == xbase_fail<xbase_value>()) return 1;
    // The field holds 8 digits.
    std::snprintf(slots[0].value, 9, "%u", (n + 1) % 100000000u);
    std::snprintf(slots[1].value, 31, "%s %s", FIRST[next(state) % 10],
                  LAST[next(state) % 11]);
    std::snprintf(slots[2].value, 21, "%s", CITIES[next(state) % 9]);
    std::uint64_t cents = next(state) % 100000000;
    std::snprintf(slots[3].value, 13, "%llu.%02llu",
                  static_cast<unsigned long long>(cents / 100),
                  static_cast<unsigned long long>(cents % 100));
    std::snprintf(slots[4].value, 7, "%llu",
                  static_cast<unsigned long long>(next(state) % 1000));
    std::snprintf(slots[5].value, 5, "%c%c%02llu",
                  static_cast<char>('A' + next(state) % 26),
                  static_cast<char>('A' + next(state) % 26),
                  static_cast<unsigned long long>(next(state) % 100));
    std::snprintf(slots[6].value, 2, "%c", next(state) % 2 ? 'T' : 'F');
    std::snprintf(slots[7].value, 9, "%04llu%02llu%02llu",
                  static_cast<unsigned long long>(1940 + next(state) % 70),
                  static_cast<unsigned long long>(1 + next(state) % 12),
                  static_cast<unsigned long long>(1 + next(state) % 28));
    if (xbase_write_record(table, slots, table->record_count + 1) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    const bool deleted = n % 100 == 99;
    if (!deleted) {
      line.clear();
      statement = "INSERT INTO " + table_name + " VALUES (";
      for (int i = 0; i < 8; i++) {
        if (i > 0) {
          line += ',';
          statement += ',';
        }
        const bool quoted = fields[i].type != 'N';
        line += '\'';
        append_escaped(line, slots[i].value);
        line += '\'';
        if (quoted) statement += '\'';
        append_escaped(statement, slots[i].value);
        if (quoted) statement += '\'';
      }
      statement += ");";
      std::fprintf(load, "%s\n", line.c_str());
      std::fprintf(sql, "%s\n", statement.c_str());
    }
    xbase_free_record(table, slots);
  }
  if (xbase_write_header(table) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  // Every hundredth record is marked deleted in place: the writer only
  // writes live records.
  for (std::uint32_t n = 99; n < count; n += 100) {
    off_t pos =
        table->header_length + static_cast<off_t>(n) * table->record_length;
    if (pwrite(table->fd, "*", 1, pos) != 1) return 1;
  }
  xbase_close(table);
  std::fclose(load);
  std::fclose(sql);
  return 0;
}
