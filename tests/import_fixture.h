// Input tables and program runs for the importer tests: .dbf files written
// with the project's own library, the built xbimport run as a separate
// program, and what the server holds afterwards.
#ifndef TESTS_IMPORT_FIXTURE_H
#define TESTS_IMPORT_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_util.h"
#include "xbase/xbase.h"

// One field of an input table.
struct import_field {
  std::string name;
  char type;
  std::uint8_t length;
  std::uint8_t decimals;
};

// Writes a table of fields and rows (one text per field, placed by the
// library: C to the left, the rest to the right) to path. Records whose
// index is in deleted get the deletion flag. Fails the test when the file
// cannot be written.
inline void write_table(const std::string& path,
                        const std::vector<import_field>& fields,
                        const std::vector<std::vector<std::string>>& rows,
                        const std::vector<std::size_t>& deleted = {}) {
  xbase_table* table = xbase_create(path.c_str(), O_RDWR | O_CREAT | O_TRUNC);
  ASSERT_NE(xbase_fail<xbase_table>(), table);
  for (const import_field& f : fields) {
    ASSERT_EQ(
        0, xbase_add_field(table, f.name.c_str(), f.type, f.length, f.decimals))
        << f.name;
  }
  ASSERT_EQ(0, xbase_write_header(table));
  ASSERT_EQ(0, xbase_write_fields(table));
  for (const std::vector<std::string>& row : rows) {
    ASSERT_EQ(fields.size(), row.size());
    xbase_value* slots = xbase_alloc_record(table);
    ASSERT_NE(xbase_fail<xbase_value>(), slots);
    for (std::size_t i = 0; i < row.size(); i++) {
      std::string text = row[i].substr(0, fields[i].length);
      std::memcpy(slots[i].value, text.c_str(), text.size() + 1);
    }
    EXPECT_EQ(0, xbase_write_record(table, slots, table->record_count + 1));
    xbase_free_record(table, slots);
  }
  ASSERT_EQ(0, xbase_write_header(table));
  const std::int64_t header_length = table->header_length;
  const std::int64_t record_length = table->record_length;
  xbase_close(table);

  // The library writes live records only; the flag byte is set here.
  std::string bytes = read_bytes(path);
  for (std::size_t n : deleted) {
    bytes[static_cast<std::size_t>(
        header_length + record_length * static_cast<std::int64_t>(n))] = '*';
  }
  if (!deleted.empty()) {
    ASSERT_TRUE(write_bytes(path, bytes));
  }
}

// Runs the built xbimport with args. With socket set, the client library
// looks for the server there instead.
inline run_result run_xbimport(const std::vector<std::string>& args,
                               const std::string& socket = "") {
  std::vector<std::string> argv;
  if (!socket.empty()) argv = {"/usr/bin/env", "MYSQL_UNIX_PORT=" + socket};
  argv.push_back(XBIMPORT_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// The usage block, as every command-line error prints it.
inline const char* import_usage() {
  return "xbimport 1.10d\n"
         "usage: xbimport [-h hostname] [-d dbase] [-t table] [-p primary key]\n"
         "                 [-o field[,field]] [-s oldname=newname[,oldname=newname]]\n"
         "                 [-i field[,field]] [-c] [-f] [-F] [-n] [-r] [-u|-l] \n"
         "                 [-v[v]] [-q] dbf-file\n";
}

// Every row of query with NULL shown as "NULL" and the values of a row
// joined by '|', one row a line: a whole table compares in one EXPECT.
inline std::string table_text(const std::string& query) {
  std::string text;
  for (const auto& row : sql_rows(query)) {
    for (std::size_t i = 0; i < row.size(); i++) {
      if (i > 0) text += '|';
      text += row[i] ? *row[i] : "NULL";
    }
    text += '\n';
  }
  return text;
}

// The columns of table in database db, one a line: name, column type,
// nullability and key, as the server reports them.
inline std::string columns_text(const std::string& db,
                                const std::string& table) {
  return table_text(
      "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_KEY"
      " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
      db + "' AND TABLE_NAME = '" + table + "' ORDER BY ORDINAL_POSITION");
}

#endif  // TESTS_IMPORT_FIXTURE_H
