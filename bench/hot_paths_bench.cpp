// Per-record costs of the two programs, one Google Benchmark each:
//
//   BM_ReadRecord       xbase_read_view of one record and the value of each
//                       of its fields, as xbimport reads
//   BM_InsertStatement  the values of one INSERT statement, escaping
//                       included (xbimport without -q)
//   BM_QuickLine        one line of the quick-mode file, written through a
//                       1 MiB stdio buffer to /dev/null (xbimport -q)
//   BM_WriteRecord      one record filled from slots and appended, as
//                       xbexport writes (numbers placed as text, decimals 0)
//
// The records are those of the benchmark table (bench/gen_dbf): varied
// names with quotes, backslashes and bytes above 0x7F, so that neither the
// trimming nor the escaping sees the same value twice in a row.
//
// The escaping of an INSERT is the connection's own. When MYSQL_UNIX_PORT
// names a running server (bench/run.sh sets it) the handle connects with
// latin1, as xbimport does; without a server the handle stays unconnected
// and escapes for the client library's default character set (utf8mb4),
// which costs a little more per byte above 0x7F; the label says which.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mysql.h>
#include <unistd.h>

#include <cerrno>  // program_invocation_name (glibc)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "import/plan.h"
#include "import/settings.h"
#include "import/values.h"
#include "xbase/xbase.h"

namespace {

constexpr std::uint32_t RECORDS = 10000;

// Removes the sample table when the process ends.
struct sample_file {
  std::string path;
  ~sample_file() {
    if (!path.empty()) unlink(path.c_str());
  }
};

// The benchmark table of RECORDS records, written by the project's own
// generator (beside this program) once per process.
std::string sample_table() {
  static sample_file file;
  std::string& path = file.path;
  if (!path.empty()) return path;
  char name[] = "/tmp/xbbenchXXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return path;
  close(fd);
  const std::string self = std::string(program_invocation_name);
  const std::string dir = self.substr(0, self.rfind('/') + 1);
  const std::string command =
      dir + "gen_dbf " + std::to_string(RECORDS) + " " + name + " >/dev/null";
  if (std::system(command.c_str()) != 0) return path;
  unlink((std::string(name) + ".load").c_str());
  unlink((std::string(name) + ".sql").c_str());
  path = name;
  return path;
}

// Every live record of the sample table, each in its own slot array.
struct sample_records {
  xbase_table* table = nullptr;
  std::vector<xbase_value*> records;

  bool load() {
    const std::string path = sample_table();
    if (path.empty()) return false;
    table = xbase_open(path.c_str(), O_RDONLY);
    if (table == xbase_fail<xbase_table>()) return false;
    for (std::uint32_t n = 0; n < table->record_count; n++) {
      xbase_value* slots = xbase_alloc_record(table);
      if (slots == xbase_fail<xbase_value>()) return false;
      if (xbase_read_record(table, slots, n) == XBASE_VALID) {
        records.push_back(slots);
      } else {
        xbase_free_record(table, slots);
      }
    }
    return true;
  }
  ~sample_records() {
    if (!table || table == xbase_fail<xbase_table>()) return;
    for (xbase_value* slots : records) xbase_free_record(table, slots);
    xbase_close(table);
  }
};

// The bytes of every live record of the sample, for the value writers.
std::vector<std::vector<unsigned char>> record_bytes(
    const sample_records& sample) {
  std::vector<std::vector<unsigned char>> out;
  for (std::uint32_t n = 0; n < sample.table->record_count; n++) {
    xbase_record record;
    if (xbase_read_view(sample.table, n, &record) != XBASE_VALID) continue;
    out.emplace_back(record.bytes, record.bytes + sample.table->record_length);
  }
  return out;
}

// A connection for the escaping; see the file comment.
MYSQL* escaping_handle(bool* connected) {
  MYSQL* conn = mysql_init(nullptr);
  if (!conn) return nullptr;
  mysql_options(conn, MYSQL_SET_CHARSET_NAME, "latin1");
  *connected = std::getenv("MYSQL_UNIX_PORT") != nullptr &&
               mysql_real_connect(conn, nullptr, nullptr, nullptr, nullptr, 0,
                                  nullptr, 0) != nullptr;
  if (!*connected) {
    mysql_close(conn);
    conn = mysql_init(nullptr);
  }
  return conn;
}

void BM_ReadRecord(benchmark::State& state) {
  xbase_table* t = xbase_open(sample_table().c_str(), O_RDONLY);
  if (t == xbase_fail<xbase_table>()) {
    state.SkipWithError("cannot open the sample table");
    return;
  }
  std::uint32_t n = 0;
  for (auto _ : state) {
    xbase_record record;
    benchmark::DoNotOptimize(xbase_read_view(t, n, &record));
    for (std::size_t i = 0; i < t->field_count; i++) {
      benchmark::DoNotOptimize(xbase_field_value(t, record, i));
    }
    n = n + 1 == t->record_count ? 0 : n + 1;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          t->record_length);
  xbase_close(t);
}
BENCHMARK(BM_ReadRecord);

// Runs write_record_values over the sample records, one per iteration,
// in the mode given; after_values finishes a statement or a line.
template <typename Finish>
void write_values_loop(benchmark::State& state, bool quick, MYSQL* conn,
                       Finish after_values) {
  sample_records sample;
  if (!sample.load()) {
    state.SkipWithError("cannot read the sample table");
    return;
  }
  const std::vector<std::vector<unsigned char>> records = record_bytes(sample);
  import_settings settings;
  settings.quick_mode = quick ? 1 : 0;
  column_plan plan;
  plan_init(sample.table, &plan);
  plan_finish(settings, sample.table, &plan);
  conversion cvt;
  init_conversion(&cvt);
  const value_context context = make_value_context(settings, conn, &cvt);
  // Room for any record: every byte escaped, quotes and commas.
  std::unique_ptr<char[]> buffer(
      new char[4 * sample.table->record_length + 64]);
  char* start = buffer.get();
  if (!quick) {
    constexpr char HEAD[] = "INSERT INTO t VALUES (";
    std::memcpy(start, HEAD, sizeof HEAD - 1);
    start += sizeof HEAD - 1;
  }
  std::size_t r = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const xbase_record record{records[r].data(), static_cast<std::uint32_t>(r)};
    char* end = write_record_values(context, plan, sample.table, record, start);
    end = after_values(buffer.get(), end);
    bytes += end - buffer.get();
    benchmark::DoNotOptimize(buffer.get());
    r = r + 1 == records.size() ? 0 : r + 1;
  }
  state.SetBytesProcessed(bytes);
}

void BM_InsertStatement(benchmark::State& state) {
  bool connected = false;
  MYSQL* conn = escaping_handle(&connected);
  if (!conn) {
    state.SkipWithError("no client library handle");
    return;
  }
  state.SetLabel(connected ? "escaping: connected, latin1"
                           : "escaping: unconnected handle, utf8mb4");
  write_values_loop(state, false, conn, [](char*, char* end) {
    *end++ = ')';
    *end = '\0';
    return end;
  });
  mysql_close(conn);
}
BENCHMARK(BM_InsertStatement);

void BM_QuickLine(benchmark::State& state) {
  FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  std::unique_ptr<char[]> file_buffer(new char[1 << 20]);
  setvbuf(sink, file_buffer.get(), _IOFBF, 1 << 20);
  write_values_loop(state, true, nullptr, [sink](char* line, char* end) {
    *end = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(end - line) + 1, sink);
    return end + 1;
  });
  std::fclose(sink);
}
BENCHMARK(BM_QuickLine);

void BM_WriteRecord(benchmark::State& state) {
  sample_records sample;
  if (!sample.load()) {
    state.SkipWithError("cannot read the sample table");
    return;
  }
  char name[] = "/tmp/xbbenchXXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) {
    state.SkipWithError("cannot make a temporary file");
    return;
  }
  close(fd);
  xbase_table* t = xbase_create(name, O_WRONLY | O_TRUNC);
  for (int i = 0; i < sample.table->field_count; i++) {
    const xbase_field& f = sample.table->fields[i];
    xbase_add_field(t, f.name, f.type, f.length, f.decimals);
  }
  xbase_write_header(t);
  xbase_write_fields(t);
  std::size_t r = 0;
  for (auto _ : state) {
    xbase_value* s = xbase_alloc_record(t);
    // xbexport copies each value into its slot and sets decimals to 0:
    // the server's text of a number already has the column's decimals, so
    // the writer only places it. So does this loop.
    for (int i = 0; i < t->field_count; i++) {
      s[i].decimals = 0;
      std::strcpy(s[i].value, sample.records[r][i].value);
    }
    benchmark::DoNotOptimize(xbase_write_record(t, s, t->record_count + 1));
    xbase_free_record(t, s);
    r = r + 1 == sample.records.size() ? 0 : r + 1;
    // The file starts over now and then, so a long run stays small; the
    // waiting records are written first, as a header write would.
    if (t->record_count == 100000) {
      xbase_flush(t);
      t->record_count = 0;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          t->record_length);
  xbase_write_header(t);
  xbase_close(t);
  unlink(name);
}
BENCHMARK(BM_WriteRecord);

}  // namespace
