// A one-line progress display on the error stream for long runs: records
// done of the total, records per second and the time left, redrawn a few
// times a second over itself and erased at the end.
//
// progress_update is meant for every record: it counts calls and looks at
// the clock only every PROGRESS_CHECK_CALLS of them, so that a run that
// never shows the line pays one increment and one compare per record.
#ifndef COMMON_PROGRESS_H
#define COMMON_PROGRESS_H

#include <cstdint>

// When the line is shown: AUTO only when the error stream is a terminal,
// ON always (--progress), OFF never (--no-progress).
enum progress_mode { PROGRESS_AUTO, PROGRESS_ON, PROGRESS_OFF };

// Calls between two looks at the clock.
constexpr std::uint32_t PROGRESS_CHECK_CALLS = 2048;
// Nanoseconds between two redraws.
constexpr std::int64_t PROGRESS_REDRAW_NS = 250000000;

struct progress_meter {
  bool active;                // the line may be drawn
  bool drawn;                 // a line is on the screen
  std::uint64_t total;        // 0: not known, no share and no time left
  std::uint32_t calls;        // since the last look at the clock
  std::int64_t start_ns;      // monotonic clock at progress_start
  std::int64_t last_draw_ns;  // monotonic clock at the last redraw
};

// Starts a meter for total records (0 when the total is not known).
void progress_start(progress_meter* meter, progress_mode mode,
                    std::uint64_t total);

// Notes that done records are finished; redraws the line when it is due.
void progress_update(progress_meter* meter, std::uint64_t done);

// Erases the line, if one was drawn; the meter draws nothing afterwards.
void progress_finish(progress_meter* meter);

#endif  // COMMON_PROGRESS_H
