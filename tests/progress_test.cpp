// The progress display away from a terminal (the test's error stream is a
// file): plain lines at the meter's pace, the rate only after a sample of
// a second, the time left from the total, the wait for the server.
#include "common/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr std::int64_t SECOND = 1000000000;

}  // namespace

TEST(Progress, WritesPlainLinesWhenNotOnATerminal) {
  ASSERT_EQ(0, isatty(STDERR_FILENO));
  struct step {
    std::uint64_t done;
    std::int64_t at;  // nanoseconds after the start
    const char* line;
  };
  struct {
    const char* name;
    std::uint64_t total;
    std::uint64_t estimate;
    std::vector<step> steps;
  } const cases[] = {
      {"known total",
       10000,
       0,
       {
           // The first look draws the count; a rate of 0.2 s would say
           // 10000 records/s for what only filled a buffer.
           {2048, SECOND / 5, "2048 of 10000 records (20%)\n"},
           // Within the pace of plain lines: nothing.
           {4096, SECOND * 2, ""},
           {6000, SECOND * 6,
            "6000 of 10000 records (60%), 1000 records/s, "
            "0:04 left\n"},
       }},
      {"no total",
       0,
       0,
       {
           {2048, SECOND / 2, "2048 records\n"},
           {9000, SECOND * 6, "9000 records, 1500 records/s\n"},
       }},
      {"the server's estimate, passed",
       0,
       8000,
       {
           {6000, SECOND * 6,
            "6000 of about 8000 records (75%), 1000 "
            "records/s, 0:02 left\n"},
           {9000, SECOND * 12, "9000 records, 750 records/s\n"},
       }},
      {"hours left",
       10000000,
       0,
       {
           {1000, SECOND,
            "1000 of 10000000 records (0%), 1000 records/s, "
            "2:46:39 left\n"},
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    progress_meter meter;
    progress_start(&meter, PROGRESS_ON, c.total);
    if (c.estimate) progress_estimate(&meter, c.estimate);
    for (const step& s : c.steps) {
      SCOPED_TRACE(s.done);
      testing::internal::CaptureStderr();
      progress_tick(&meter, s.done, meter.start_ns + s.at);
      EXPECT_EQ(s.line, testing::internal::GetCapturedStderr());
    }
    // The wait is said at once, with the count it stands at; no erasure
    // follows on a file.
    testing::internal::CaptureStderr();
    progress_waiting(&meter);
    progress_finish(&meter);
    const std::string last = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, last.find(", waiting for the server\n"))
        << last;
    EXPECT_EQ(std::string::npos, last.find_first_of("\r\033")) << last;
  }
}

TEST(Progress, ShowsNothingUnlessAskedOrBeforeAnyLine) {
  progress_meter meter;
  // Automatic, on a file: nothing at all.
  progress_start(&meter, PROGRESS_AUTO, 100);
  testing::internal::CaptureStderr();
  progress_tick(&meter, 50, meter.start_ns + 2 * SECOND);
  progress_waiting(&meter);
  progress_finish(&meter);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  // Asked for, but a run too short to show a line has no wait to tell.
  progress_start(&meter, PROGRESS_ON, 100);
  testing::internal::CaptureStderr();
  progress_waiting(&meter);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}
