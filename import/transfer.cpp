// Record transfer: every live record of the file goes to the sink of the
// run, in file order.
#include <cstdio>

#include "common/cleanup.h"
#include "import/check.h"
#include "import/conversion.h"
#include "import/sinks.h"
#include "import/steps.h"

// Moves the live records of a table into one sink, chosen once per run. The tests in make_sink run
// in order of precedence: a dry run wins over a script, a script over quick mode, and INSERT is
// what remains. do_transfer then either pushes records from next_live_record into the sink or, for
// a sink that pulls records, leaves the reading to finish(). Both ways share one record_source,
// whose counts are the sink's own.
std::unique_ptr<record_sink> make_sink(MYSQL* conn, FILE* script,
                                       const import_settings& settings,
                                       const column_plan& plan,
                                       const char* target, xbase_table* table,
                                       const value_context& context) {
  if (settings.dry_run) return make_count_sink();
  if (script) {
    return make_script_sink(script, settings, plan, target, table, context);
  }
  if (settings.quick_mode && settings.local_infile) {
    return make_local_sink(conn, settings, plan, target, table, context);
  }
  if (settings.quick_mode) {
    return make_load_file_sink(conn, settings, plan, target, table, context);
  }
  return make_insert_sink(conn, settings, plan, target, table, context);
}

// Returns false at the end of the table. Deleted records count as read too: of three records with
// one deleted, read ends at 3, deleted at 1, and two are returned.
bool next_live_record(record_source* source, xbase_record* record) {
  xbase_table* table = source->table;
  while (source->next < table->record_count) {
    const std::uint32_t n = source->next++;
    const int state = xbase_read_view(table, n, record);
    // The file ends before this record, and so before every later one.
    if (state < 0) {
      // Moving next to the end makes every later call return false as well.
      source->next = table->record_count;
      return false;
    }
    source->counts->read++;
    if (source->progress) progress_update(source->progress, n + 1u);
    if (state == XBASE_DELETED) {
      source->counts->deleted++;
      continue;
    }
    note_record_flag(table, *record, source->counts);
    if (source->verbosity >= 2 && n % 100 == 0) {
      printf("Inserting record %u\n", n);
    }
    return true;
  }
  return false;
}

// Returns 0 or more only as finish() gives it; the two returns before the loop leave *counts
// untouched.
int do_transfer(MYSQL* conn, FILE* script, const import_settings& settings,
                const column_plan& plan, const char* target, xbase_table* table,
                import_encoding* encoding, transfer_counts* counts) {
  if (settings.verbosity >= 2) printf("Inserting records\n");

  conversion cvt;
  init_conversion(&cvt);
  if (settings.conversion_file &&
      load_conversion(settings.conversion_file->c_str(), settings.verbosity,
                      &cvt) != 0) {
    return -1;
  }
  value_problems problems{};
  const value_context context =
      make_value_context(settings, conn, &cvt, &problems, encoding);
  std::unique_ptr<record_sink> sink =
      make_sink(conn, script, settings, plan, target, table, context);
  if (!sink) return -1;
  // Seeds the count with the map's warnings, so it must come before anything that adds to it.
  sink->counts.warnings = static_cast<std::uint64_t>(cvt.warnings);
  reject_file rejects{settings.rejects_file.value_or(""), table};
  if (settings.rejects_file) sink->rejects = &rejects;

  progress_meter meter;
  progress_start(&meter, settings.progress, table->record_count);
  record_source source{table, settings.verbosity, &sink->counts, &meter};
  sink->source = &source;
  xbase_record record;
  // pulls_records() is tested first, so that no record is taken from a source the sink reads
  // itself.
  while (!sink->pulls_records() && next_live_record(&source, &record)) {
    // A signal noted during the load stops it at a statement boundary.
    if (cleanup_stop_requested() != 0 || sink->add(record) != 0) {
      progress_finish(&meter);
      rejects_close(&rejects);
      *counts = sink->counts;
      // Set after the copy above, which would overwrite it.
      counts->committed = sink->committed();
      return -1;
    }
  }
  // The server may work on the last statement, or the whole LOAD DATA,
  // for a while: the line says so.
  if (conn && !script && !settings.dry_run && !sink->pulls_records()) {
    progress_waiting(&meter);
  }
  // A failure here is kept, not returned at once: the rejects file is still closed and the counts
  // filled.
  int finished = sink->finish();
  progress_finish(&meter);
  if (rejects_close(&rejects) != 0) finished = -1;
  print_value_problems(problems);
  // One warning for the run, however many records: 40 bad records add 1.
  if (problems.records != 0) sink->counts.warnings++;
  if (encoding && encoding->values.replaced != 0) {
    printf("Warning: %llu bytes that are no %s text were loaded as U+FFFD\n",
           static_cast<unsigned long long>(encoding->values.replaced),
           encoding->page.iconv_name.c_str());
    sink->counts.warnings++;
  }
  *counts = sink->counts;
  counts->committed = sink->committed();
  return finished;
}
