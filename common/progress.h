// A progress display on the error stream for long runs: records done of
// the total, records per second and the time left.
//
// On a terminal it is one line, redrawn a few times a second over itself
// and erased at the end. Anywhere else (--progress 2>file) it is plain
// lines, one every few seconds, without carriage returns or escape
// sequences. The rate and the time left appear only once the run has gone
// on long enough to measure them; before that the line shows the count.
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
// Nanoseconds between two redraws on a terminal.
constexpr std::int64_t PROGRESS_REDRAW_NS = 250000000;
// Nanoseconds between two plain lines elsewhere.
constexpr std::int64_t PROGRESS_LINE_NS = 5000000000;
// Nanoseconds of run before a rate is shown: the first records only fill
// buffers, and a rate taken from them would be many times too high.
constexpr std::int64_t PROGRESS_SAMPLE_NS = 1000000000;

struct progress_meter {
  bool active;                // the line may be drawn
  bool terminal;              // redraw one line; else plain lines
  bool drawn;                 // a line is on the terminal
  bool about;                 // total is an estimate
  std::uint64_t total;        // 0: not known, no share and no time left
  std::uint64_t done;         // the last count given
  std::uint32_t calls;        // since the last look at the clock
  std::int64_t start_ns;      // monotonic clock at progress_start
  std::int64_t last_draw_ns;  // monotonic clock at the last redraw
};

// Starts a meter for total records (0 when the total is not known).
void progress_start(progress_meter* meter, progress_mode mode,
                    std::uint64_t total);

// Gives the meter an estimate of the total ("of about N"); a count that
// passes it is shown without a total.
void progress_estimate(progress_meter* meter, std::uint64_t total);

// Notes that done records are finished; redraws the line when it is due.
void progress_update(progress_meter* meter, std::uint64_t done);

// Notes done at the monotonic time now_ns and draws when it is due; what
// progress_update does when it looks at the clock.
void progress_tick(progress_meter* meter, std::uint64_t done,
                   std::int64_t now_ns);

// Draws at once that the records so far wait for the server, so that the
// line does not stand still on a share while the server works; nothing
// when no line was shown before.
void progress_waiting(progress_meter* meter);

// Erases the line, if one was drawn; the meter draws nothing afterwards.
void progress_finish(progress_meter* meter);

#endif  // COMMON_PROGRESS_H
