// Where the records of a transfer go. The record loop (do_transfer) hands
// each live record to one sink, chosen once per run, and calls finish()
// after the last:
//
//   insert sink     one INSERT statement per record, sent at once; a record
//                   the server refuses is reported and counted, the run
//                   goes on
//   load file sink  one line per record in a temporary file, which finish()
//                   has the server read with one LOAD DATA INFILE
//   local sink      the same lines sent through the connection by LOAD DATA
//                   LOCAL INFILE, read from the table as the server asks
//   script sink     the INSERT statements written to a file (--sql)
//   count sink      nothing sent, records counted (--dry-run)
//
// add() and finish() return 0, or -1 after printing why when the run can
// not go on; the sink then has released what it held (a temporary file is
// removed).
#ifndef IMPORT_SINKS_H
#define IMPORT_SINKS_H

#include <mysql.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "common/progress.h"
#include "import/plan.h"
#include "import/rejects.h"
#include "import/settings.h"
#include "import/values.h"
#include "xbase/xbase.h"

// What a transfer did with the records of the file.
struct transfer_counts {
  std::uint64_t read;       // records read from the file, deleted ones too
  std::uint64_t deleted;    // marked deleted, not sent
  std::uint64_t sent;       // stored by the server (or written to the file)
  std::uint64_t committed;  // of those, in the table for good
  std::uint64_t replaced;   // rows that a stored record replaced
  std::uint64_t updated;    // rows --upsert changed
  std::uint64_t unchanged;  // rows --upsert found equal to their record
  std::uint64_t skipped;    // records --ignore left out for a key taken
  std::uint64_t removed;    // rows --delete-missing deleted
  std::uint64_t refused;    // refused by the server, one by one
  bool refused_whole;       // the server refused the whole load (-q)
  std::uint64_t warnings;   // the server's warnings, and the program's own
  std::uint64_t odd_flags;  // live, deletion flag neither ' ' nor '*'
  std::uint64_t damaged;    // of those, records of NUL bytes only
  std::uint32_t first_odd;  // the first of them
};

// The one record loop: the live records of the table in file order. The
// file's own counts (records read, deleted, odd deletion flags) and the
// progress meter are kept on the way. The loop of do_transfer hands each
// record to its sink; a sink that pulls records (LOAD DATA LOCAL, as the
// server asks) takes them from here itself.
struct record_source {
  xbase_table* table;
  int verbosity;             // -vv: a line every 100 records
  transfer_counts* counts;   // the sink's
  progress_meter* progress;  // null: none
  std::uint32_t next = 0;    // the next record to read
};

// Reads the next live record into *record (a view into the table's
// buffers, valid until the next read). Returns false at the end of the
// records, or where the file ends before them.
bool next_live_record(record_source* source, xbase_record* record);

class record_sink {
 public:
  virtual ~record_sink() = default;
  virtual int add(const xbase_record& record) = 0;
  virtual int finish() = 0;
  // Records in the table for good so far (committed); for a sink that
  // sends nothing, the records written.
  virtual std::uint64_t committed() const { return counts.sent; }
  // True for a sink that reads the records itself, in finish(), as the
  // server asks for them; the record loop then hands it none.
  virtual bool pulls_records() const { return false; }
  transfer_counts counts{};
  record_source* source = nullptr;  // where a sink that pulls reads
  reject_file* rejects = nullptr;   // --rejects: where refused ones go
};

// What every sink that talks to the server works with: the connection,
// the settings, the column plan, the target table's name, the xBase table
// and the value writers' context.
class server_sink : public record_sink {
 protected:
  server_sink(MYSQL* conn, const import_settings& settings,
              const column_plan& plan, const char* target, xbase_table* table,
              const value_context& context)
      : conn_(conn),
        settings_(settings),
        plan_(plan),
        target_(target),
        table_(table),
        context_(context) {}

  MYSQL* conn_;
  const import_settings& settings_;
  const column_plan& plan_;
  const char* target_;
  xbase_table* table_;
  value_context context_;
};

// A new sink of type Sink, made from args and started (Sink::start()
// returns 0, or -1 after printing why). Returns null after printing why.
template <typename Sink, typename... Args>
std::unique_ptr<record_sink> start_sink(Args&&... args) {
  std::unique_ptr<Sink> sink(new (std::nothrow)
                                 Sink(std::forward<Args>(args)...));
  if (!sink) {
    fprintf(stderr, "Memory allocation error in function do_inserts (query)\n");
    return nullptr;
  }
  if (sink->start() != 0) return nullptr;
  return sink;
}

// The two sinks, each ready for its first record. Return null after
// printing why (no memory, no temporary file).
std::unique_ptr<record_sink> make_insert_sink(
    MYSQL* conn, const import_settings& settings, const column_plan& plan,
    const char* target, xbase_table* table, const value_context& context);
std::unique_ptr<record_sink> make_local_sink(
    MYSQL* conn, const import_settings& settings, const column_plan& plan,
    const char* target, xbase_table* table, const value_context& context);
std::unique_ptr<record_sink> make_load_file_sink(
    MYSQL* conn, const import_settings& settings, const column_plan& plan,
    const char* target, xbase_table* table, const value_context& context);

// The script sink writes the statements to out; the count sink (--dry-run)
// only counts. Return null when there is no memory.
std::unique_ptr<record_sink> make_script_sink(
    FILE* out, const import_settings& settings, const column_plan& plan,
    const char* target, const xbase_table* table, const value_context& context);
std::unique_ptr<record_sink> make_count_sink();

// The LOAD DATA statement that reads file into the table target (with
// local, LOAD DATA LOCAL; with utf8, text in utf8mb4 instead of latin1;
// with ignore, IGNORE where REPLACE is the default), as
// the quick-mode file is written. Returns 0, or -1 when memory ran out.
int build_load_statement(MYSQL* conn, const char* file, const char* target,
                         bool local, bool utf8, std::string* query,
                         bool ignore = false);

// Reads the counts of the LOAD DATA statement just done on conn from its
// info text ("Records: N  Deleted: N  Skipped: N  Warnings: N") into
// counts: sent (records stored), replaced (rows deleted for them) and the
// warnings. Returns false when there is no such text.
bool take_load_counts(MYSQL* conn, transfer_counts* counts);

// Shows what the server warned about in the statement just done: at most
// a screenful of SHOW WARNINGS, then "... and N more warnings" for the
// rest of total.
void print_load_warnings(MYSQL* conn, std::uint64_t total);

// True when the last error on conn says the server could not read a file
// of this host (no FILE privilege, secure_file_priv, another host).
bool server_cannot_read_file(MYSQL* conn);

// The one sink of the run, chosen by the settings: with --dry-run the
// count sink, with script (--sql) the script sink, else into the table
// target on conn: INSERT statements, or with -q the LOAD DATA file
// (created here) or LOAD DATA LOCAL. Returns null after printing why (no
// memory, no temporary file).
std::unique_ptr<record_sink> make_sink(MYSQL* conn, FILE* script,
                                       const import_settings& settings,
                                       const column_plan& plan,
                                       const char* target, xbase_table* table,
                                       const value_context& context);

#endif  // IMPORT_SINKS_H
