// The insert sink: one INSERT statement per record, in one buffer that
// serves the whole run. It is sized from the field widths so that the
// longest record fits; values are escaped straight into it and nothing is
// allocated per record.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/owners.h"
#include "common/sqlnames.h"
#include "import/sinks.h"

namespace {

class insert_sink : public record_sink {
 public:
  insert_sink(MYSQL* conn, const import_settings& settings,
              const column_plan& plan, const xbase_table* table,
              const value_context& context)
      : conn_(conn),
        settings_(settings),
        plan_(plan),
        table_(table),
        context_(context) {}

  // Takes the statement buffer and writes the statement's head into it.
  // Returns 0, or -1 when there is no memory for it.
  int start() {
    const char* name = settings_.table_name.c_str();
    constexpr char HEAD[] = "INSERT INTO ";
    constexpr char TAIL[] = " VALUES (";
    // Head, table name, " VALUES (", the values, ')' and the terminator.
    const std::size_t size =
        put_table_name(nullptr, name) + 25 + values_size(table_);
    query_.reset(new (std::nothrow) char[size]);
    if (!query_) return -1;
    char* p = query_.get();
    std::memcpy(p, HEAD, sizeof HEAD - 1);
    p += sizeof HEAD - 1;
    p += put_table_name(p, name);
    std::memcpy(p, TAIL, sizeof TAIL - 1);
    p += sizeof TAIL - 1;
    values_start_ = p;
    return 0;
  }

  int add(const xbase_record& record) override {
    char* end =
        write_record_values(context_, plan_, table_, record, values_start_);
    // A value that is none of its column's (--typed): refused, as the
    // server refuses a record.
    if (!end) {
      counts.refused++;
      return 0;
    }
    *end++ = ')';
    *end = '\0';
    const std::size_t length = static_cast<std::size_t>(end - query_.get());
    if (mysql_real_query(conn_, query_.get(), length) != 0) {
      fprintf(stderr, "Error sending INSERT in record %04u\n", record.number);
      print_detailed_report(conn_);
      if (settings_.verbosity >= 2) fprintf(stderr, "%s", query_.get());
      counts.refused++;
      return 0;
    }
    counts.sent++;
    return 0;
  }

  int finish() override { return 0; }

 private:
  MYSQL* conn_;
  const import_settings& settings_;
  const column_plan& plan_;
  const xbase_table* table_;
  value_context context_;
  std::unique_ptr<char[]> query_;
  char* values_start_ = nullptr;
};

}  // namespace

std::unique_ptr<record_sink> make_insert_sink(MYSQL* conn,
                                              const import_settings& settings,
                                              const column_plan& plan,
                                              const xbase_table* table,
                                              const value_context& context) {
  std::unique_ptr<insert_sink> sink(
      new (std::nothrow) insert_sink(conn, settings, plan, table, context));
  if (!sink || sink->start() != 0) {
    fprintf(stderr, "Memory allocation error in function do_inserts (query)\n");
    return nullptr;
  }
  return sink;
}
