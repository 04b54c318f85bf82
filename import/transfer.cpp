// Record transfer: every live record of the file goes to the sink of the
// run, in file order.
#include <cstdio>

#include "import/conversion.h"
#include "import/sinks.h"
#include "import/steps.h"

std::unique_ptr<record_sink> make_sink(MYSQL* conn,
                                       const import_settings& settings,
                                       const column_plan& plan,
                                       const xbase_table* table,
                                       const value_context& context) {
  if (settings.quick_mode) {
    return make_load_file_sink(conn, settings, plan, table, context);
  }
  return make_insert_sink(conn, settings, plan, table, context);
}

int do_inserts(MYSQL* conn, const import_settings& settings,
               const column_plan& plan, xbase_table* table,
               transfer_counts* counts) {
  if (settings.verbosity >= 2) printf("Inserting records\n");

  conversion cvt;
  init_conversion(&cvt);
  if (settings.conversion_file) {
    load_conversion(settings.conversion_file->c_str(), settings.verbosity,
                    &cvt);
  }
  value_problems problems{};
  const value_context context =
      make_value_context(settings, conn, &cvt, &problems);
  std::unique_ptr<record_sink> sink =
      make_sink(conn, settings, plan, table, context);
  if (!sink) return -1;

  for (std::uint32_t n = 0; n < table->record_count; n++) {
    xbase_record record;
    const int state = xbase_read_view(table, n, &record);
    // The file ends before this record, and so before every later one.
    if (state < 0) break;
    sink->counts.read++;
    if (state == XBASE_DELETED) {
      sink->counts.deleted++;
      continue;
    }
    if (settings.verbosity >= 2 && n % 100 == 0) {
      printf("Inserting record %u\n", n);
    }
    if (sink->add(record) != 0) {
      *counts = sink->counts;
      return -1;
    }
  }
  const int finished = sink->finish();
  print_value_problems(problems);
  *counts = sink->counts;
  return finished;
}
