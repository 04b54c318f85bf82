#include "export/tables.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/owners.h"
#include "common/sqlnames.h"
#include "common/visible.h"
#include "export/encoding.h"
#include "export/messages.h"
#include "export/run.h"

namespace {

// How a table of the run ended.
enum table_state { TABLE_SKIPPED, TABLE_OK, TABLE_FAILED };
constexpr const char* STATE_NAMES[] = {"skipped", "ok", "failed"};

struct table_work {
  std::string name;       // as given with -t, or as the server names it
  std::string statement;  // SELECT * FROM the name, quoted
  std::string query;      // the statement, in the connection's character set
  std::uint64_t rows = 0;
  double seconds = 0;
  table_state state = TABLE_SKIPPED;
};

// What the workers share; the tables are taken in order, one at a time.
struct shared_run {
  const export_settings* settings;
  std::string dir;  // with its final '/'
  std::vector<table_work>* tables;
  bool capture;  // several workers: each table's lines held until it ends
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};  // --stop-on-error after a failure
};

// A worker's own connection and the run it works for.
struct worker_start {
  MYSQL* conn;
  shared_run* run;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Writes one table into its file. Returns 0, or -1 after printing why
// (also when --strict finds values cut or changed).
int export_one(MYSQL* conn, const shared_run& run, table_work* work) {
  export_settings settings = *run.settings;
  settings.tables.clear();
  settings.all_tables = false;
  settings.table_name = work->name;
  settings.query_text = work->statement;
  // One line on the terminal cannot show several tables at once.
  if (run.capture) settings.progress = PROGRESS_OFF;

  const std::string path = run.dir + work->name + ".dbf";
  if (settings.verbosity >= 1) {
    std::fprintf(export_out(), "Table %s into %s\n",
                 visible_text(work->name.c_str()).c_str(),
                 visible_text(path.c_str()).c_str());
  }
  export_job job;
  if (export_begin(settings, path.c_str(), &job) != 0) return -1;
  export_counts counts{};
  if (export_query(conn, settings, work->query, &job, &counts) != 0) {
    return -1;
  }
  work->rows = counts.rows;
  if (settings.verbosity >= 1 || settings.report) {
    std::fprintf(export_out(), "Rows: %llu  Fields: %u  Cut: %llu\n",
                 static_cast<unsigned long long>(counts.rows), counts.fields,
                 static_cast<unsigned long long>(counts.cut));
  }
  if (settings.strict &&
      (counts.cut != 0 || counts.replaced != 0 || counts.left_out != 0)) {
    return -1;
  }
  return 0;
}

void* work_tables(void* arg) {
  const worker_start* start = static_cast<const worker_start*>(arg);
  shared_run* run = start->run;
  // Every thread that uses the client library has its thread state set up.
  mysql_thread_init();
  for (;;) {
    if (run->stop.load()) break;
    const std::size_t i = run->next.fetch_add(1);
    if (i >= run->tables->size()) break;
    table_work* work = &(*run->tables)[i];
    message_capture capture;
    const bool captured = run->capture && capture_begin(&capture) == 0;
    const auto began = std::chrono::steady_clock::now();
    const int status = export_one(start->conn, *run, work);
    if (status != 0) {
      std::fprintf(export_err(), "Table %s was not written.\n",
                   visible_text(work->name.c_str()).c_str());
    }
    work->seconds = seconds_since(began);
    work->state = status == 0 ? TABLE_OK : TABLE_FAILED;
    if (captured) capture_print(&capture);
    if (status != 0 && run->settings->stop_on_error) run->stop.store(true);
  }
  mysql_thread_end();
  return nullptr;
}

// The base tables of the selected database, in byte order of their names.
// Returns 0, or -1 after printing why.
int list_tables(MYSQL* conn, const export_settings& settings,
                std::vector<table_work>* tables) {
  static const char QUERY[] =
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA "
      "= DATABASE() AND TABLE_TYPE = 'BASE TABLE'";
  if (mysql_query(conn, QUERY) != 0) {
    std::fprintf(stderr, "Couldn't list the tables of database %s.\n",
                 settings.database_name->c_str());
    print_detailed_report(conn);
    return -1;
  }
  result_ptr result(take_result(conn, false));
  if (!result) return -1;
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    if (!row[0]) continue;
    table_work work;
    work.name = row[0];
    tables->push_back(work);
  }
  std::sort(tables->begin(), tables->end(),
            [](const table_work& a, const table_work& b) {
              return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
            });
  return 0;
}

// Each statement, for the names as the server has them (--all-tables: one
// identifier each, already in the connection's character set) or as given
// with -t (database.table allowed, as with a single -t; in the locale's
// character set). Returns 0, or -1 after printing why.
int make_queries(std::vector<table_work>* tables, bool from_server) {
  for (table_work& work : *tables) {
    const char* name = work.name.c_str();
    std::string quoted(from_server ? put_identifier(nullptr, name)
                                   : put_table_name(nullptr, name),
                       '\0');
    if (from_server) {
      put_identifier(quoted.data(), name);
    } else {
      put_table_name(quoted.data(), name);
    }
    work.statement = "SELECT * FROM " + quoted;
    if (from_server) {
      work.query = work.statement;
    } else if (locale_text_for_connection(work.statement, "-t", &work.query) !=
               0) {
      return -1;
    }
  }
  return 0;
}

// Refuses, before anything is written, every name that cannot be a file
// name in the directory. Returns 0, or -1 after printing which.
int check_file_names(const std::vector<table_work>& tables) {
  int status = 0;
  for (const table_work& work : tables) {
    if (table_file_name_ok(work.name)) continue;
    std::fprintf(stderr,
                 "Table name %s cannot be a file name (it is empty, holds a "
                 "'/' or begins with '.'): nothing was written.\n",
                 visible_text(work.name.c_str()).c_str());
    status = -1;
  }
  return status;
}

void print_summary(const std::vector<table_work>& tables, double seconds) {
  int width = 5;
  for (const table_work& work : tables) {
    width = std::max(width,
                     static_cast<int>(visible_text(work.name.c_str()).size()));
  }
  std::printf("%-*s %12s %9s  %s\n", width, "Table", "Records", "Seconds",
              "Status");
  std::uint64_t rows = 0;
  std::size_t counts[3] = {0, 0, 0};
  for (const table_work& work : tables) {
    std::printf("%-*s %12llu %9.2f  %s\n", width,
                visible_text(work.name.c_str()).c_str(),
                static_cast<unsigned long long>(work.rows), work.seconds,
                STATE_NAMES[work.state]);
    rows += work.rows;
    counts[work.state]++;
  }
  std::printf(
      "Total: %zu tables, %zu ok, %zu failed, %zu skipped; %llu records in "
      "%.2f seconds\n",
      tables.size(), counts[TABLE_OK], counts[TABLE_FAILED],
      counts[TABLE_SKIPPED], static_cast<unsigned long long>(rows), seconds);
}

}  // namespace

bool table_file_name_ok(const std::string& name) {
  return !name.empty() && name[0] != '.' &&
         name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

int export_tables(const export_settings& settings, const std::string& database,
                  const char* dir) {
  const auto began = std::chrono::steady_clock::now();
  struct stat st {};
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr,
                 "%s is no directory: several tables are written into an "
                 "existing directory, one file each.\n",
                 dir);
    return 1;
  }
  shared_run run;
  run.settings = &settings;
  run.dir = dir;
  while (run.dir.size() > 1 && run.dir.back() == '/') run.dir.pop_back();
  if (run.dir != "/") run.dir += '/';

  std::vector<table_work> tables;
  for (const std::string& name : settings.tables) {
    table_work work;
    work.name = name;
    tables.push_back(work);
  }
  if (check_file_names(tables) != 0 || make_queries(&tables, false) != 0) {
    return 1;
  }
  // An unknown code page is told once, before any connection.
  {
    export_encoding encoding;
    if (export_encoding_open(settings, &encoding) != 0) return 1;
  }

  // The connections, one after another in this thread, every one with the
  // same password. The first also lists the tables.
  std::vector<connection_ptr> conns;
  conns.emplace_back(export_connect(settings, database));
  if (!conns.back()) return 1;
  if (settings.all_tables) {
    if (list_tables(conns[0].get(), settings, &tables) != 0 ||
        check_file_names(tables) != 0 || make_queries(&tables, true) != 0) {
      return 1;
    }
    if (tables.empty()) {
      std::printf("Database %s has no tables: nothing was written.\n",
                  settings.database_name->c_str());
      return 0;
    }
  }
  const std::size_t wanted =
      std::min(static_cast<std::size_t>(settings.threads), tables.size());
  while (conns.size() < wanted) {
    connection_ptr conn(export_connect(settings, database));
    // The server may take no more connections (max_connections), or take
    // the first one only: the connections made write every table.
    if (!conn) {
      std::fprintf(stderr,
                   "Warning: %zu of %zu connections made: the tables are "
                   "written %zu at a time.\n",
                   conns.size(), wanted, conns.size());
      break;
    }
    conns.push_back(std::move(conn));
  }
  const std::size_t workers = conns.size();

  run.tables = &tables;
  run.capture = workers > 1;
  std::vector<worker_start> starts;
  for (const connection_ptr& conn : conns) starts.push_back({conn.get(), &run});
  if (workers == 1) {
    work_tables(&starts[0]);
  } else {
    // The workers block the three signals of common/cleanup.h: this thread
    // takes them, removes every registered file and ends the run.
    sigset_t signals, old;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, &old);
    std::vector<pthread_t> threads;
    for (worker_start& start : starts) {
      pthread_t thread;
      // A thread that cannot be had leaves its tables to the others.
      if (pthread_create(&thread, nullptr, work_tables, &start) == 0) {
        threads.push_back(thread);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (threads.empty()) work_tables(&starts[0]);
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
  }

  bool all_ok = true;
  for (const table_work& work : tables) all_ok &= work.state == TABLE_OK;
  if (tables.size() > 1) print_summary(tables, seconds_since(began));
  return all_ok ? 0 : 1;
}
