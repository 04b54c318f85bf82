// One file's import: the run sequence of the program for one table file.
#include "import/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/cleanup.h"
#include "common/connect.h"
#include "common/files.h"
#include "common/owners.h"
#include "common/sqlnames.h"
#include "common/visible.h"
#include "import/check.h"
#include "import/describe.h"
#include "import/encoding.h"
#include "import/keys.h"
#include "import/merge.h"
#include "import/outputs.h"
#include "import/staging.h"
#include "import/statement.h"
#include "import/steps.h"
#include "xbase/xbase.h"

namespace {

// Prints the record count and one line per field, under the names in the
// file.
void print_summary(const char* path, const import_settings& settings,
                   const xbase_table* table) {
  printf("dbf-file: %s, mySQL-dbase: %s, mySQL-table: %s\n", path,
         settings.database_name.c_str(), settings.table_name.c_str());
  printf("Number of records: %ld\n", static_cast<long>(table->record_count));
  printf("NAME:\t\tLENGTH:\t\tTYPE:\n");
  printf("-------------------------------------\n");
  for (std::size_t i = 0; i < table->field_count; i++) {
    const xbase_field& field = table->fields[i];
    // A file's bytes, never raw on a terminal.
    printf("%-12s\t%7d\t\t%5c\n", visible_text(field.name).c_str(),
           field.length, field.type);
  }
}

// Converts the names given on the command line (-t, -o, -s, -p, -i) into
// the connection's character set. Returns 0, or -1 after printing why.
int names_for_connection(import_settings* settings, bool utf8) {
  if (command_line_text(settings->table_name, "-t", utf8,
                        &settings->table_name) != 0 ||
      command_line_text(settings->primary_key, "-p", utf8,
                        &settings->primary_key) != 0) {
    return -1;
  }
  const struct {
    std::optional<std::string>* text;
    const char* option;
  } lists[] = {{&settings->only_fields_arg, "-o"},
               {&settings->renames_arg, "-s"},
               {&settings->index_fields_arg, "-i"}};
  for (const auto& list : lists) {
    if (*list.text &&
        command_line_text(**list.text, list.option, utf8, &**list.text) != 0) {
      return -1;
    }
  }
  return 0;
}

// The column plan of the run: -o, -s, -f and the checks of -p and -i.
// Adds the warning lines printed to *warnings. Returns 0, or -1 after
// printing why.
int build_plan(const import_settings& settings, const char* path,
               xbase_table* table, import_encoding* encoding, column_plan* plan,
               std::uint64_t* warnings) {
  plan_init(table, plan);
  if (settings.keys) do_long_names(path, table, plan, warnings);
  // Names in the file's code page, as -o and -s name them.
  if (import_encoding_names(encoding, plan) != 0) return -1;
  *warnings +=
      static_cast<std::uint64_t>(do_unique_names(settings.verbosity, plan));
  const int only = do_onlyfields(
      settings.only_fields_arg ? settings.only_fields_arg->c_str() : nullptr,
      settings.verbosity, plan);
  if (only < 0) return -1;
  *warnings += static_cast<std::uint64_t>(only);
  // -s splits its list in place: a copy serves.
  std::optional<std::string> renames = settings.renames_arg;
  *warnings += static_cast<std::uint64_t>(do_renames(
      renames ? renames->data() : nullptr, settings.verbosity, plan));
  // The memo file of the fields that stay, beside the table.
  if (do_memo(path, *plan, table) != 0) return -1;
  plan_finish(settings, table, plan);
  if (settings.keys && do_keys(settings, path, table, plan, warnings) != 0) {
    return -1;
  }
  if (settings.create_level >= 1) {
    *warnings +=
        static_cast<std::uint64_t>(warn_unknown_key_names(settings, *plan));
  }
  if (plan->selected == 0) {
    fprintf(stderr,
            "No field of the file is selected: -o names none of them\n");
    return -1;
  }
  return 0;
}

// Without -c the records go by position: the table must have one column
// per selected field. Returns 0, or -1 after printing why.
int check_columns(MYSQL* conn, const import_settings& settings,
                  const column_plan& plan) {
  const long columns = table_column_count(conn, settings.table_name.c_str());
  if (columns < 0) {
    fprintf(stderr, "Cannot read the columns of table %s\n",
            settings.table_name.c_str());
    print_detailed_report(conn);
    return -1;
  }
  if (static_cast<std::size_t>(columns) != plan.selected) {
    fprintf(stderr,
            "Table %s has %ld columns, but %zu fields of the file are "
            "selected: the records cannot be loaded into it\n",
            settings.table_name.c_str(), columns, plan.selected);
    return -1;
  }
  return 0;
}

// The shape of plan's selected columns.
table_shape shape_of(const column_plan& plan) {
  table_shape shape;
  for (const plan_column& c : plan.columns) {
    if (c.name.empty()) continue;
    shape.names.push_back(c.name);
    shape.types.push_back(c.sql_type);
  }
  return shape;
}

// A file of a set loaded into one new table must have its columns: the
// first difference is named. Returns 0, or -1 after printing it.
int check_shape(const char* path, const std::string& table,
                const table_shape& want, const column_plan& plan) {
  const table_shape have = shape_of(plan);
  const std::size_t n = have.names.size() < want.names.size()
                            ? have.names.size()
                            : want.names.size();
  for (std::size_t i = 0; i < n; i++) {
    if (have.names[i] != want.names[i] || have.types[i] != want.types[i]) {
      fprintf(
          stderr,
          "The fields of %s do not match table %s: column %zu is %s%s "
          "in the file, %s%s in the table\n",
          path, visible_text(table.c_str()).c_str(), i + 1,
          visible_text(have.names[i].c_str()).c_str(), have.types[i].c_str(),
          visible_text(want.names[i].c_str()).c_str(), want.types[i].c_str());
      return -1;
    }
  }
  if (have.names.size() != want.names.size()) {
    fprintf(stderr,
            "The fields of %s do not match table %s: the file has %zu "
            "columns, the table %zu\n",
            path, visible_text(table.c_str()).c_str(), have.names.size(),
            want.names.size());
    return -1;
  }
  return 0;
}

// Removes the new table of a failed -c run, so that nothing of it stays
// beside the table it was to replace; a lost connection is made again once.
// When it cannot go, say where it is.
void discard_new_table(MYSQL* conn, const std::string& temp) {
  if (drop_table_surely(conn, temp) != 0) {
    fprintf(stderr, "The incomplete new table %s is left on the server.\n",
            temp.c_str());
  }
}

// The table file of a run, opened and checked, with its code page.
struct opened_file {
  table_ptr table{nullptr};
  import_encoding encoding;
  std::uint64_t warnings = 0;  // of the checks, so far
  std::int64_t size_at_open = 0;
};

// Opens the table at path read-only, checks it against its header and
// finds its code page; converts the command line's names for it. Returns
// 0, or -1 after printing why.
int open_file(import_settings* settings, const char* path, opened_file* f) {
  // Only a regular file is read: a FIFO would block the open, a device
  // never end.
  if (settings->verbosity >= 2) printf("Opening dbf-file\n");
  if (!is_regular_file(path)) {
    fprintf(stderr, "Couldn't open xbase-file %s: not a regular file\n", path);
    return -1;
  }
  int why;
  unsigned char version;
  std::int64_t terminator = 0;
  std::int32_t header_length = 0;
  xbase_table* opened = xbase_open_why(path, O_RDONLY | O_NONBLOCK, &why,
                                       &version, &terminator, &header_length);
  if (opened == xbase_fail<xbase_table>()) {
    fprintf(stderr, "Couldn't open xbase-file %s\n", path);
    if (why == XBASE_OPEN_VERSION) {
      fprintf(stderr, "Unknown xBase version byte 0x%02X\n", version);
    }
    if (why == XBASE_OPEN_TERMINATOR) {
      fprintf(stderr,
              "The header length (byte %d) cannot hold the descriptors: "
              "their terminator stands at byte %lld\n",
              static_cast<int>(header_length),
              static_cast<long long>(terminator));
    }
    return -1;
  }
  f->table.reset(opened);
  // No output may be an input.
  if (check_import_outputs(*settings, path, f->table.get()) != 0) return -1;

  // The file summary, and what the file holds against its header.
  if (settings->verbosity >= 1) print_summary(path, *settings, f->table.get());
  f->warnings = static_cast<std::uint64_t>(
      check_structure(f->table.get(), settings->all_records != 0));
  f->size_at_open = table_file_size(f->table.get());
  f->warnings +=
      static_cast<std::uint64_t>(name_unnamed_fields(f->table.get()));

  // The code page of the file's text, and the command line's names in the
  // character set of the connection.
  if (import_encoding_open(*settings, path, f->table.get(), &f->encoding,
                           &f->warnings) != 0 ||
      names_for_connection(settings, f->encoding.on) != 0) {
    return -1;
  }
  return 0;
}

// A run without a server: --sql writes the statements to script, --dry-run
// shows the CREATE statement and the counts. The script does what the run
// would do: it selects the -d database, and with -c loads a new table that
// one RENAME TABLE puts in the place of the old one. Returns the exit
// status.
int run_offline(const import_settings& settings, const char* path,
                opened_file* f, FILE* script, transfer_counts* out,
                bool* report_due) {
  xbase_table* table = f->table.get();
  std::uint64_t warnings = f->warnings;
  // --dry-run -v tells all the file holds, also when the plan then fails
  // (a memo file missing), and the CREATE that -c would send.
  const bool describe = settings.dry_run && settings.verbosity >= 1;
  if (describe) describe_table(settings, path, table, f->encoding);
  column_plan plan;
  if (build_plan(settings, path, table, &f->encoding, &plan, &warnings) != 0) {
    return 1;
  }
  const int fit = do_fit_columns(settings, table, f->encoding, {}, &plan);
  if (fit < 0) return 1;
  warnings += static_cast<std::uint64_t>(fit);
  // Without the server the keys are not known: a duplicate updates every
  // column (a key column to the value it has).
  if (settings.mode == MODE_UPSERT) {
    plan.upsert_tail = upsert_tail(shape_of(plan).names);
  }
  // A script loads into a new table of its own with -c, as the run does.
  const bool staged = script && settings.create_level >= 1;
  const std::string target =
      staged ? temporary_table_name(settings.table_name, "new")
             : settings.table_name;
  std::string create;
  if ((settings.create_level >= 1 || describe) &&
      create_statement(settings, plan, &create, target.c_str()) != 0) {
    return 1;
  }
  if (script) {
    if (settings.quick_mode) {
      printf(
          "Warning: --sql writes INSERT statements: %s is not carried into "
          "the script\n",
          settings.local_infile ? "-q --local" : "-q");
      warnings++;
    }
    fputs(f->encoding.on ? "SET NAMES utf8mb4;\n" : "SET NAMES latin1;\n",
          script);
    if (settings.database_given) {
      std::string use(put_identifier(nullptr, settings.database_name.c_str()),
                      '\0');
      put_identifier(use.data(), settings.database_name.c_str());
      fprintf(script, "USE %s;\n", use.c_str());
    }
    if (staged) {
      fprintf(script, "DROP TABLE IF EXISTS %s;\n%s;\n",
              table_name_text(target).c_str(), create.c_str());
    }
    if (plan.auto_increment && settings.create_level <= 1) {
      fputs(NO_AUTO_VALUE_ON_ZERO, script);
      fputs(";\n", script);
    }
  } else if (settings.create_level >= 1 || describe) {
    printf("%s\n", create.c_str());
    const std::string keys = later_keys_statement(plan, target.c_str());
    if (!keys.empty()) printf("%s\n", keys.c_str());
  }
  transfer_counts counts{};
  int status = 0;
  if (settings.create_level <= 1 &&
      do_transfer(nullptr, script, settings, plan, target.c_str(), table,
                  &f->encoding, &counts) != 0) {
    status = 1;
  }
  if (staged) {
    const std::string keys = later_keys_statement(plan, target.c_str());
    if (!keys.empty()) fprintf(script, "%s;\n", keys.c_str());
    // The table is there when the swap comes (an empty one when it was
    // not), so that one statement swaps, whatever the server holds.
    const std::string name = table_name_text(settings.table_name);
    const std::string staging = table_name_text(target);
    const std::string old =
        table_name_text(temporary_table_name(settings.table_name, "old"));
    fprintf(script,
            "CREATE TABLE IF NOT EXISTS %s LIKE %s;\nRENAME TABLE %s TO %s, "
            "%s TO %s;\nDROP TABLE %s;\n",
            name.c_str(), staging.c_str(), name.c_str(), old.c_str(),
            staging.c_str(), name.c_str(), old.c_str());
  }
  if (settings.create_level <= 1) {
    warnings += static_cast<std::uint64_t>(
        report_input_changes(table, counts, f->size_at_open));
  }
  warnings += static_cast<std::uint64_t>(report_record_flags(counts));
  counts.warnings += warnings;
  if (script && (fflush(script) != 0 || ferror(script))) {
    fprintf(stderr, "Error writing the statements to %s\n",
            settings.sql_file->c_str());
    status = 1;
  }
  *out = counts;
  *report_due = true;
  return status;
}

// The status of a run that did its work: --strict makes a run that refused
// records or warned a failure.
int final_status(const import_settings& settings,
                 const transfer_counts& counts) {
  return settings.strict && (counts.refused != 0 || counts.warnings != 0) ? 1
                                                                          : 0;
}

// The run into the server. Returns the exit status.
int run_server(const import_settings& settings, const file_job& job,
               opened_file* f, transfer_counts* out, bool* report_due) {
  xbase_table* table = f->table.get();
  const bool shared = !job.shared_target.empty();
  connection_ptr conn(connect_for_import(settings, f->encoding.on));
  if (!conn) return 1;

  // The column plan: field selection, then renaming.
  std::uint64_t warnings = f->warnings;
  column_plan plan;
  if (build_plan(settings, job.path.c_str(), table, &f->encoding, &plan,
                 &warnings) != 0) {
    return 1;
  }
  server_room room;
  if (settings.create_level >= 1) {
    server_room_of(conn.get(), settings.table_name, &room);
  }
  const int fit = do_fit_columns(settings, table, f->encoding, room, &plan);
  if (fit < 0) return 1;
  warnings += static_cast<std::uint64_t>(fit);
  if (shared && job.shape &&
      check_shape(job.path.c_str(), settings.table_name, *job.shape, plan) !=
          0) {
    return 1;
  }

  // Without -c the table must be there, a column for each field.
  if (settings.create_level == 0) {
    const int exists = table_exists_surely(conn.get(), settings.table_name);
    if (exists < 0) {
      fprintf(stderr, "Couldn't find out whether table %s exists\n",
              settings.table_name.c_str());
      print_detailed_report(conn.get());
      return 1;
    }
    if (exists == 0) {
      printf("Table does not exist!\n");
      return 1;
    }
    if (check_columns(conn.get(), settings, plan) != 0) return 1;
  }
  // From here a signal stops the load at a statement boundary, and the run
  // cleans up on the server before it ends.
  cleanup_defer_signals(true);

  // With -c: a new table, created under a name of this run and put in the
  // place of the old one only when it is complete, so that a failure leaves
  // the old one as it was. A table that several files share was made
  // before the first of them, and is swapped in after the last.
  const bool own_table = settings.create_level >= 1 && !shared;
  std::string target = shared ? job.shared_target : settings.table_name;
  std::string temp, old;
  if (own_table) {
    // Only a plain table under a name the server can hold is replaced;
    // new tables of earlier runs that were stopped go.
    if (check_replaceable(conn.get(), settings.table_name) != 0) return 1;
    remove_stale_staging(conn.get(), settings.table_name);
    temp = temporary_table_name(settings.table_name, "new");
    old = temporary_table_name(settings.table_name, "old");
    if (settings.verbosity >= 2) {
      printf("Creating the new table as %s; it replaces %s when complete\n",
             temp.c_str(), settings.table_name.c_str());
    }
    if (do_create(conn.get(), settings, plan, temp.c_str()) != 0) {
      // Nothing was loaded, and the line of counts says so.
      *out = transfer_counts{};
      *report_due = true;
      return 1;
    }
    mark_staging(conn.get(), temp);
    target = temp;
  }
  // A 0 in a column that counts by itself is a value of the file: the
  // server must not count on in its place.
  if (plan.auto_increment && settings.create_level >= 1 &&
      mysql_query(conn.get(), NO_AUTO_VALUE_ON_ZERO) != 0) {
    fprintf(stderr, "Error setting the session's sql_mode!\n");
    print_detailed_report(conn.get());
    if (own_table) discard_new_table(conn.get(), temp);
    return 1;
  }
  if (const int stop = cleanup_stop_requested()) {
    stop_by_signal(conn.get(), settings.table_name, temp, stop);
  }

  // The records, unless -c was given twice or more.
  transfer_counts counts{};
  bool failed = false;
  if (settings.create_level <= 1) {
    failed = merge_transfer(conn.get(), settings, plan, target, table,
                            &f->encoding, &counts) != 0;
    warnings += static_cast<std::uint64_t>(
        report_input_changes(table, counts, f->size_at_open));
    if (const int stop = cleanup_stop_requested()) {
      stop_by_signal(conn.get(), settings.table_name, temp, stop);
    }
    warnings += static_cast<std::uint64_t>(report_record_flags(counts));
  }
  counts.warnings += warnings;
  // --keys: the secondary keys, built once over the loaded rows.
  const std::string later_keys = later_keys_statement(plan, target.c_str());
  if (!failed && own_table && !later_keys.empty()) {
    if (settings.verbosity >= 2) printf("Adding the keys\n");
    if (mysql_real_query(conn.get(), later_keys.c_str(), later_keys.size()) !=
        0) {
      fprintf(stderr, "Error adding the keys to table %s!\n",
              settings.table_name.c_str());
      print_server_report(conn.get(), temp.c_str(),
                          settings.table_name.c_str());
      failed = true;
    }
  }
  if (failed && own_table) {
    discard_new_table(conn.get(), temp);
    fprintf(stderr, "Table %s was left as it was.\n",
            settings.table_name.c_str());
    counts.committed = 0;
  }

  // The new table in the place of the old one, in one step; then the old
  // one goes.
  if (!failed && own_table) {
    if (settings.verbosity >= 2) {
      printf("Putting the new table in the place of %s\n",
             settings.table_name.c_str());
    }
    const int swapped =
        swap_in_table_surely(conn.get(), settings.table_name, temp, old);
    if (swapped < 0) {
      counts.committed = 0;
      failed = true;
    }
    if (swapped == 1 && settings.verbosity >= 2) {
      printf("Dropping the replaced table, now %s\n", old.c_str());
    }
    if (swapped == 1 && drop_table_surely(conn.get(), old) != 0) {
      fprintf(stderr,
              "Warning: the replaced table, now %s, could not be dropped\n",
              old.c_str());
      print_detailed_report(conn.get());
      counts.warnings++;
    }
  }
  *out = counts;
  *report_due = true;
  return failed ? 1 : 0;
}

}  // namespace

MYSQL* connect_for_import(const import_settings& settings, bool utf8) {
  // xBase files hold single-byte code pages: latin1 gives every byte a
  // character, and the server converts it into the columns' character
  // set. The library's default would refuse any byte above 0x7F. With
  // --encoding the program converts the text itself and talks UTF-8.
  if (settings.verbosity >= 2) printf("Making connection to mySQL-server\n");
  connection_ptr conn(mysql_init(nullptr));
  if (!conn) {
    fprintf(stderr, "Couldn't get a connection with the designated host!\n");
    return nullptr;
  }
  mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME,
                utf8 ? "utf8mb4" : "latin1");
  if (settings.local_infile) {
    // The client library sends nothing for LOAD DATA LOCAL unless told.
    const unsigned int on = 1;
    mysql_options(conn.get(), MYSQL_OPT_LOCAL_INFILE, &on);
  }
  if (!connect_server(
          conn.get(), settings.connection,
          settings.server_host ? settings.server_host->c_str() : nullptr,
          "xbimport")) {
    fprintf(stderr, "Couldn't get a connection with the designated host!\n");
    print_detailed_report(conn.get());
    return nullptr;
  }
  if (settings.verbosity >= 2) {
    printf("Selecting database '%s'\n", settings.database_name.c_str());
  }
  if (mysql_select_db(conn.get(), settings.database_name.c_str()) != 0) {
    fprintf(stderr, "Couldn't select database %s.\n",
            settings.database_name.c_str());
    print_detailed_report(conn.get());
    return nullptr;
  }
  // Notes (a blank cut from a number, say) change no value: only what the
  // server warns about counts as a warning. A server without the setting
  // counts them all.
  mysql_query(conn.get(), "SET SESSION sql_notes = 0");
  return conn.release();
}

int import_file(const import_settings& given, const file_job& job,
                file_result* result) {
  *result = file_result{};
  import_settings settings = given;
  settings.table_name = job.table;
  opened_file f;
  if (open_file(&settings, job.path.c_str(), &f) != 0) {
    result->status = 1;
    return 1;
  }
  transfer_counts counts{};
  bool report_due = false;
  const bool offline = settings.dry_run || job.script;
  int status = offline ? run_offline(settings, job.path.c_str(), &f, job.script,
                                     &counts, &report_due)
                       : run_server(settings, job, &f, &counts, &report_due);
  // The script and the reject files go in place only after a whole run.
  if (status == 0 && outputs_commit() != 0) status = 1;
  // The line of counts tells what the table holds now; a run that ended
  // before its transfer prints none.
  if (report_due &&
      (settings.verbosity >= 1 || settings.report || settings.dry_run)) {
    print_report(settings, counts);
  }
  if (status == 0 && !offline && settings.verbosity >= 2) {
    printf("Closing up....\n");
  }
  result->counts = counts;
  if (status == 0) status = final_status(settings, counts);
  result->status = status;
  return status;
}

void print_report(const import_settings& settings,
                  const transfer_counts& counts) {
  // Loaded is what the run committed to the table; rows that records
  // replaced, and a load the server refused as a whole, are said where
  // they happened.
  printf("Records: %llu  Loaded: %llu  Deleted: %llu  Refused: %llu%s",
         static_cast<unsigned long long>(counts.read),
         static_cast<unsigned long long>(counts.committed),
         static_cast<unsigned long long>(counts.deleted),
         static_cast<unsigned long long>(counts.refused),
         counts.refused_whole ? " (as a whole)" : "");
  const struct {
    bool shown;
    const char* label;
    std::uint64_t value;
  } parts[] = {
      {counts.replaced != 0 || settings.mode == MODE_REPLACE, "Replaced",
       counts.replaced},
      {settings.mode == MODE_UPSERT, "Updated", counts.updated},
      {settings.mode == MODE_UPSERT, "Unchanged", counts.unchanged},
      {settings.mode == MODE_IGNORE, "Skipped", counts.skipped},
      {settings.delete_missing != 0, "Removed", counts.removed},
  };
  for (const auto& part : parts) {
    if (part.shown) {
      printf("  %s: %llu", part.label,
             static_cast<unsigned long long>(part.value));
    }
  }
  printf("  Warnings: %llu\n",
         static_cast<unsigned long long>(counts.warnings));
}

int prepare_shared_table(const import_settings& given, const file_job& first,
                         MYSQL** connection, table_shape* shape,
                         std::string* target) {
  import_settings settings = given;
  settings.table_name = first.table;
  // The first file's own run says what it finds in the file.
  settings.verbosity = 0;
  opened_file f;
  if (open_file(&settings, first.path.c_str(), &f) != 0) return -1;
  *connection = connect_for_import(settings, f.encoding.on);
  MYSQL* conn = *connection;
  if (!conn) return -1;
  std::uint64_t warnings = 0;
  column_plan plan;
  if (build_plan(settings, first.path.c_str(), f.table.get(), &f.encoding,
                 &plan, &warnings) != 0) {
    return -1;
  }
  server_room room;
  server_room_of(conn, settings.table_name, &room);
  if (do_fit_columns(settings, f.table.get(), f.encoding, room, &plan) < 0) {
    return -1;
  }
  settings.verbosity = given.verbosity;
  if (check_replaceable(conn, settings.table_name) != 0) return -1;
  remove_stale_staging(conn, settings.table_name);
  *target = temporary_table_name(settings.table_name, "new");
  if (do_create(conn, settings, plan, target->c_str()) != 0) return -1;
  mark_staging(conn, *target);
  *shape = shape_of(plan);
  shape->table = settings.table_name;
  shape->later_keys = later_keys_statement(plan, target->c_str());
  return 0;
}

int finish_shared_table(MYSQL* conn, const import_settings& settings,
                        const std::string& table, const std::string& target,
                        const table_shape& shape, bool ok) {
  if (ok && !shape.later_keys.empty() &&
      mysql_real_query(conn, shape.later_keys.c_str(),
                       shape.later_keys.size()) != 0) {
    fprintf(stderr, "Error adding the keys to table %s!\n", table.c_str());
    print_server_report(conn, target.c_str(), table.c_str());
    ok = false;
  }
  if (!ok) {
    discard_new_table(conn, target);
    fprintf(stderr, "Table %s was left as it was.\n", table.c_str());
    return -1;
  }
  const std::string old = temporary_table_name(table, "old");
  if (settings.verbosity >= 2) {
    printf("Putting the new table in the place of %s\n", table.c_str());
  }
  const int swapped = swap_in_table_surely(conn, table, target, old);
  if (swapped < 0) return -1;
  if (swapped == 1 && drop_table_surely(conn, old) != 0) {
    fprintf(stderr,
            "Warning: the replaced table, now %s, could not be dropped\n",
            old.c_str());
    print_detailed_report(conn);
  }
  return 0;
}
