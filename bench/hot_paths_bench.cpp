// Per-record costs of the library: reading one record into slots and
// writing one record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "xbase/xbase.h"

namespace {

constexpr int RECORDS = 10000;

// A table of the benchmark's eight fields, written once per process.
std::string sample_table() {
  static std::string path;
  if (!path.empty()) return path;
  char name[] = "/tmp/xbbenchXXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return path;
  close(fd);
  xbase_table* t = xbase_create(name, O_WRONLY | O_TRUNC);
  xbase_add_field(t, "ID", 'N', 8, 0);
  xbase_add_field(t, "NAME", 'C', 30, 0);
  xbase_add_field(t, "CITY", 'C', 20, 0);
  xbase_add_field(t, "AMOUNT", 'N', 12, 2);
  xbase_add_field(t, "QTY", 'N', 6, 0);
  xbase_add_field(t, "CODE", 'C', 4, 0);
  xbase_add_field(t, "PAID", 'L', 1, 0);
  xbase_add_field(t, "BORN", 'D', 8, 0);
  xbase_write_header(t);
  xbase_write_fields(t);
  for (int n = 0; n < RECORDS; n++) {
    xbase_value* s = xbase_alloc_record(t);
    std::snprintf(s[0].value, 9, "%d", n);
    std::strcpy(s[1].value, "Anna O'Brien");
    std::strcpy(s[2].value, "Berlin");
    std::strcpy(s[3].value, "12345.67");
    std::strcpy(s[4].value, "42");
    std::strcpy(s[5].value, "AB12");
    std::strcpy(s[6].value, "T");
    std::strcpy(s[7].value, "19700101");
    xbase_write_record(t, s, t->record_count + 1);
    xbase_free_record(t, s);
  }
  xbase_write_header(t);
  xbase_close(t);
  path = name;
  return path;
}

void BM_ReadRecord(benchmark::State& state) {
  xbase_table* t = xbase_open(sample_table().c_str(), O_RDONLY);
  if (t == xbase_fail<xbase_table>()) {
    state.SkipWithError("cannot open the sample table");
    return;
  }
  std::uint32_t n = 0;
  for (auto _ : state) {
    xbase_value* s = xbase_alloc_record(t);
    benchmark::DoNotOptimize(xbase_read_record(t, s, n));
    xbase_free_record(t, s);
    n = (n + 1) % RECORDS;
  }
  xbase_close(t);
}
BENCHMARK(BM_ReadRecord);

void BM_WriteRecord(benchmark::State& state) {
  char name[] = "/tmp/xbbenchXXXXXX";
  int fd = mkstemp(name);
  close(fd);
  xbase_table* t = xbase_create(name, O_WRONLY | O_TRUNC);
  xbase_add_field(t, "ID", 'N', 8, 0);
  xbase_add_field(t, "NAME", 'C', 30, 0);
  xbase_add_field(t, "AMOUNT", 'N', 12, 2);
  xbase_write_header(t);
  xbase_write_fields(t);
  for (auto _ : state) {
    xbase_value* s = xbase_alloc_record(t);
    std::strcpy(s[0].value, "12345");
    std::strcpy(s[1].value, "Anna O'Brien");
    std::strcpy(s[2].value, "12345.67");
    xbase_write_record(t, s, t->record_count + 1);
    xbase_free_record(t, s);
  }
  xbase_write_header(t);
  xbase_close(t);
  unlink(name);
}
BENCHMARK(BM_WriteRecord);

}  // namespace
