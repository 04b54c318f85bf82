// Interoperability of the xBase library with independent .dbf readers and
// writers: tables the library writes are read by Python's dbfread and dbf
// modules and by shapelib's dbfdump; tables those write are read by the
// library. Each tool is run as a separate program.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/test_util.h"
#include "tests/xbase_image.h"
#include "xbase/xbase.h"

namespace {

// The Debian interpreter, which has the dbfread and dbf modules.
const char* const PYTHON = "/usr/bin/python3";

// Writes the sample table: character and numeric fields, an empty value in
// each kind, a text longer than its field and a byte above 0x7F.
void write_sample(const std::string& path) {
  // Every ASSERT here returns from this function only, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  xbase_table* table = xbase_create(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_FALSE(xbase_failed(table));
  // Closes the table on each way out, including an early return from a failed ASSERT, and so
  // before the caller hands the path to another program.
  table_guard guard(table);
  ASSERT_EQ(0, xbase_add_field(table, "NAME", 'C', 12, 0));
  ASSERT_EQ(0, xbase_add_field(table, "QTY", 'N', 6, 0));
  ASSERT_EQ(0, xbase_add_field(table, "PRICE", 'N', 9, 3));
  ASSERT_EQ(0, xbase_add_field(table, "NOTE", 'C', 20, 0));
  // This header goes out before any row exists, followed by the field descriptors; the rows come
  // after both. The header is written once more at the end.
  ASSERT_EQ(0, xbase_write_header(table));
  ASSERT_EQ(0, xbase_write_fields(table));
  const std::vector<std::vector<std::string>> rows = {
      {"apple", "12", "3.5", "red and round"},
      {"  pear", "-7", "", ""},
      {"", "", "1.23456", "a text longer than twenty"},
      {"caf\xe9", "0", "-0.5", "x"},
  };
  for (const auto& row : rows) {
    xbase_value* slots = xbase_alloc_record(table);
    ASSERT_NE(xbase_fail<xbase_value>(), slots);
    for (int i = 0; i < 4; i++) {
      // The cut to the field length happens here, not in the library: "a text longer than twenty"
      // has 25 characters and NOTE holds 20, so "a text longer than t" is stored. Numbers pass
      // uncut, because "1.23456" fits the 9 places of PRICE; its rounding to 1.235 is left to the
      // library.
      std::string text =
          row[static_cast<std::size_t>(i)].substr(0, table->fields[i].length);
      // Copies the terminating NUL too, so a slot needs room for the field length plus one byte.
      std::memcpy(slots[i].value, text.c_str(), text.size() + 1);
    }
    // Records count from 0, so record_count + 1 lies beyond the next free place, yet the row is
    // appended without a gap, as the readers' output confirms. EXPECT is used because an ASSERT
    // would return before the slots are freed.
    EXPECT_EQ(0, xbase_write_record(table, slots, table->record_count + 1));
    xbase_free_record(table, slots);
  }
  // Written again now that the rows are in, so that the header carries the final record count of
  // 4, the number readers go by.
  ASSERT_EQ(0, xbase_write_header(table));
}

// Today's local date as "year, month, day".
std::string today() {
  // tm_year counts from 1900 and tm_mon from 0, so the values 126, 11 and 16 give "2026, 12, 16".
  // Numbers are not zero-padded, which matches the '%d' format of the script that prints the
  // header's date.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::to_string(local.tm_year + 1900) + ", " +
         std::to_string(local.tm_mon + 1) + ", " +
         std::to_string(local.tm_mday);
}

// With -c, the path that follows the script becomes sys.argv[1].
run_result python(const std::string& script, const std::string& path) {
  return run_program({PYTHON, "-c", script, path});
}

TEST(XbaseInterop, DbfreadReadsAWrittenTable) {
  scoped_file file("to_dbfread.dbf");
  ASSERT_NO_FATAL_FAILURE(write_sample(file.path));
  const std::string before = today();
  run_result r = python(R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict')
h = t.header
print(h.dbversion, h.numrecords, h.headerlen, h.recordlen)
print('%d, %d, %d' % (h.year + 1900, h.month, h.day))
for f in t.fields:
    print(f.name, f.type, f.length, f.decimal_count)
for r in t:
    print(list(r.values()))
)",
                        file.path);
  ASSERT_EQ(0, r.status) << r.err;
  const std::string after = today();
  std::string date = before;
  // The newlines on both sides make this match a whole line; without them "2026, 1, 1" would also
  // be found inside "2026, 1, 12".
  if (r.out.find("\n" + after + "\n") != std::string::npos) date = after;
  // The first line is version, record count, header length and record length: 32 + 4 * 32 + 1 =
  // 161 bytes of header, and 1 + 12 + 6 + 9 + 20 = 48 bytes per record, the 1 being the deletion
  // flag. The single byte 0xE9 comes back as two bytes because Python prints it as UTF-8.
  EXPECT_EQ("3 4 161 48\n" + date +
                "\n"
                "NAME C 12 0\n"
                "QTY N 6 0\n"
                "PRICE N 9 3\n"
                "NOTE C 20 0\n"
                "['apple', 12, 3.5, 'red and round']\n"
                "['  pear', -7, None, '']\n"
                "['', None, 1.235, 'a text longer than t']\n"
                "['caf\xc3\xa9', 0, -0.5, 'x']\n",
            r.out);
}

TEST(XbaseInterop, PythonDbfReadsAWrittenTable) {
  scoped_file file("to_dbf.dbf");
  ASSERT_NO_FATAL_FAILURE(write_sample(file.path));
  // The script strips blanks on the right only, so the padding of character fields goes while the
  // leading blanks of "  pear" remain under test.
  run_result r = python(R"(
import sys, dbf
t = dbf.Table(sys.argv[1], codepage='cp1252')
t.open(dbf.READ_ONLY)
print(len(t), t.field_names)
for name in t.field_names:
    info = t.field_info(name)
    print(name, chr(info.field_type), info.length, info.decimal)
for r in t:
    print([v.rstrip() if isinstance(v, str) else v for v in r],
          dbf.is_deleted(r))
t.close()
)",
                        file.path);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "4 ['name', 'qty', 'price', 'note']\n"
      "name C 12 0\n"
      "qty N 6 0\n"
      "price N 9 3\n"
      "note C 20 0\n"
      "['apple', 12, 3.5, 'red and round'] False\n"
      "['  pear', -7, None, ''] False\n"
      "['', None, 1.235, 'a text longer than t'] False\n"
      "['caf\xc3\xa9', 0, -0.5, 'x'] False\n",
      r.out);
}

TEST(XbaseInterop, DbfdumpReadsAWrittenTable) {
  scoped_file file("to_dbfdump.dbf");
  ASSERT_NO_FATAL_FAILURE(write_sample(file.path));
  run_result r = run_program({"dbfdump", "-h", "-m", file.path});
  ASSERT_EQ(0, r.status) << r.err;
  // Values are printed at full field width, so the padding is part of the comparison. An N field
  // without decimals is reported as Integer, one with decimals as Double, and a blank value of
  // either kind as (NULL).
  EXPECT_EQ(
      "Field 0: Type=C/String, Title=`NAME', Width=12, Decimals=0\n"
      "Field 1: Type=N/Integer, Title=`QTY', Width=6, Decimals=0\n"
      "Field 2: Type=N/Double, Title=`PRICE', Width=9, Decimals=3\n"
      "Field 3: Type=C/String, Title=`NOTE', Width=20, Decimals=0\n"
      "\n"
      "Record: 0\n"
      "NAME: apple       \n"
      "QTY:     12\n"
      "PRICE:     3.500\n"
      "NOTE: red and round       \n"
      "\n"
      "Record: 1\n"
      "NAME: pear        \n"  // dbfdump drops leading blanks
      "QTY:     -7\n"
      "PRICE:    (NULL)\n"
      "NOTE: (NULL)              \n"
      "\n"
      "Record: 2\n"
      "NAME: (NULL)      \n"
      "QTY: (NULL)\n"
      "PRICE:     1.235\n"
      "NOTE: a text longer than t\n"
      "\n"
      "Record: 3\n"
      "NAME: caf\xe9        \n"
      "QTY:      0\n"
      "PRICE:    -0.500\n"
      "NOTE: x                   \n"
      "\n",
      r.out);
}

// The texts of every record of path as the library reads them: one line
// per record, "live" or "deleted", then each field's text in brackets.
std::string read_all(const std::string& path, std::string* fields = nullptr) {
  // Failures are returned as text, since ASSERT cannot be used in a function that returns a value;
  // the caller's comparison then fails and shows the reason.
  xbase_table* table = xbase_open(path.c_str(), O_RDONLY);
  if (xbase_failed(table)) return "cannot open";
  table_guard guard(table);
  // Descriptions are appended, not assigned, so the caller should pass an empty string.
  if (fields) {
    for (int i = 0; i < table->field_count; i++) {
      const xbase_field& f = table->fields[i];
      *fields += std::string(f.name) + " " + f.type + " " +
                 std::to_string(f.length) + " " + std::to_string(f.decimals) +
                 "\n";
    }
  }
  std::string out;
  for (std::uint32_t n = 0; n < table->record_count; n++) {
    // Fresh slots for each record, freed at the end of every pass, also on continue and on the
    // early returns. Being declared after the table's guard, they are freed before the table is
    // closed.
    slots_guard s(table, xbase_alloc_record(table));
    if (s.slots == xbase_fail<xbase_value>()) return "no memory";
    int result = xbase_read_record(table, s.slots, n);
    // A deleted record still takes up a number and gets a line, but its field texts are left out.
    if (result == XBASE_DELETED) {
      out += "deleted\n";
      continue;
    }
    if (result != XBASE_VALID) return out + "read failed\n";
    out += "live";
    for (int i = 0; i < table->field_count; i++) {
      out += std::string(" [") + s.slots[i].value + "]";
    }
    out += "\n";
  }
  return out;
}

TEST(XbaseInterop, ReadsATableShapelibWrote) {
  scoped_file file("from_shapelib.dbf");
  const std::vector<std::vector<std::string>> commands = {
      {"dbfcreate", file.path, "-s", "NAME", "10", "-n", "QTY", "6", "0", "-n",
       "PRICE", "9", "3"},
      {"dbfadd", file.path, "abc", "12", "3.5"},
      {"dbfadd", file.path, "  lead", "-7", ""},
      {"dbfadd", file.path, "", "", "1.23456"},
  };
  // The order matters: dbfcreate makes the file that each dbfadd then extends by one record, so a
  // failing command ends the test.
  for (const auto& command : commands) {
    run_result r = run_program(command);
    ASSERT_EQ(0, r.status) << command[0] << ": " << r.err;
  }
  std::string fields;
  // shapelib fills an empty number with asterisks, which pass through.
  EXPECT_EQ(
      "live [abc] [12] [3.500]\n"
      "live [  lead] [-7] [*********]\n"
      "live [] [******] [1.235]\n",
      read_all(file.path, &fields));
  // Filled by the read_all call above, so this check has to come after it.
  EXPECT_EQ("NAME C 10 0\nQTY N 6 0\nPRICE N 9 3\n", fields);
}

TEST(XbaseInterop, ReadsATablePythonDbfWrote) {
  // A dBASE III table with a memo field: version byte 0x83, a .dbt file
  // beside it that the library leaves alone, dates, logicals and a deleted
  // record.
  scoped_dir dir("from_dbf");
  const std::string path = dir.path + "/people.dbf";
  run_result r = python(R"(
import sys, datetime, dbf
t = dbf.Table(sys.argv[1],
              'NAME C(10); AMT N(8,2); BORN D; OK L; CNT N(5,0); NOTES M',
              dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('abc', 3.14159, datetime.date(2024, 1, 31), True, 42, 'memo text'))
t.append(('x', -0.5, None, False, None, ''))
t.append(('gone', 1, None, None, 7, ''))
dbf.delete(t[2])
t.append(('\xe9t\xe9', 1234.5, datetime.date(1999, 12, 1), None, -3, ''))
t.close()
)",
                        path);
  ASSERT_EQ(0, r.status) << r.err;
  std::string bytes = read_bytes(path);
  // Guards the access to bytes[0] below; 32 bytes is the fixed part of a table header.
  ASSERT_GE(bytes.size(), 32u);
  EXPECT_EQ('\x83', bytes[0]);

  xbase_table* table = xbase_open(path.c_str(), O_RDONLY);
  ASSERT_FALSE(xbase_failed(table));
  EXPECT_EQ(1, table->has_memo);
  // The count includes the deleted record: four were appended and one of them marked.
  EXPECT_EQ(4u, table->record_count);
  xbase_close(table);

  std::string fields;
  // Dates come back as eight digits and an unset logical as "?", while an empty date or number
  // gives an empty text. For the memo field the slot holds the block number in the .dbt file, not
  // the memo's text; the missing 3 falls on the deleted record.
  EXPECT_EQ(
      "live [abc] [3.14] [20240131] [T] [42] [1]\n"
      "live [x] [-0.50] [] [F] [] [2]\n"
      "deleted\n"
      "live [\xe9t\xe9] [1234.50] [19991201] [?] [-3] [4]\n",
      read_all(path, &fields));
  EXPECT_EQ(
      "NAME C 10 0\nAMT N 8 2\nBORN D 8 0\nOK L 1 0\nCNT N 5 0\n"
      "NOTES M 10 0\n",
      fields);
}

TEST(XbaseInterop, RecordsAppendedToAShapelibTableReadInDbfread) {
  // shapelib ends its files with the end-of-file byte 0x1A behind the last
  // record; a record appended through the library takes the place the
  // record count gives it, so every reader finds it there.
  scoped_file file("append_shapelib.dbf");
  const std::vector<std::vector<std::string>> commands = {
      {"dbfcreate", file.path, "-s", "NAME", "8", "-n", "QTY", "4", "0"},
      {"dbfadd", file.path, "first", "1"},
      {"dbfadd", file.path, "second", "2"},
  };
  for (const auto& command : commands) {
    run_result r = run_program(command);
    ASSERT_EQ(0, r.status) << command[0] << ": " << r.err;
  }
  // Makes sure the case under test really exists. A record is 1 + 8 + 4 = 13 bytes, so the third
  // belongs 26 bytes after the header, exactly where this byte stands; appending at the end of the
  // file would put it one byte too far.
  ASSERT_EQ('\x1a', read_bytes(file.path).back());

  xbase_table* table = xbase_open(file.path.c_str(), O_RDWR);
  ASSERT_FALSE(xbase_failed(table));
  table_guard guard(table);
  slots_guard s(table, xbase_alloc_record(table));
  ASSERT_NE(xbase_fail<xbase_value>(), s.slots);
  // One slot array serves all three writes, so both fields are set again before each.
  for (const char* name : {"third", "fourth"}) {
    std::strcpy(s.slots[0].value, name);
    std::strcpy(s.slots[1].value, "34");
    ASSERT_EQ(0, xbase_write_record(table, s.slots, table->record_count + 1));
  }
  std::strcpy(s.slots[0].value, "FIRST");
  std::strcpy(s.slots[1].value, "-1");
  // Number 0 is an existing record, so this one is overwritten in place and the count stays at 4.
  ASSERT_EQ(0, xbase_write_record(table, s.slots, 0));
  // The guard has not closed the table yet when dbfread runs, so the records and the new count
  // must have reached the file by then.
  ASSERT_EQ(0, xbase_write_header(table));

  run_result r = python(R"(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1]):
    print(list(r.values()))
)",
                        file.path);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "['FIRST', -1]\n"
      "['second', 2]\n"
      "['third', 34]\n"
      "['fourth', 34]\n",
      r.out);
}

}  // namespace
