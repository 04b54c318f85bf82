#include "common/progress.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Writes all of text to the error stream without the stdio buffer, so that
// the line appears at once and never mixes into a half-written message.
void put_error(const char* text, std::size_t size) {
  while (size > 0) {
    ssize_t put = write(STDERR_FILENO, text, size);
    if (put <= 0) return;
    text += put;
    size -= static_cast<std::size_t>(put);
  }
}

using ull = unsigned long long;

// Appends the formatted text to line (capacity bytes, *size used), cut at
// its end.
__attribute__((format(printf, 4, 5))) void append(char* line,
                                                  std::size_t capacity,
                                                  std::size_t* size,
                                                  const char* format, ...) {
  if (*size + 1 >= capacity) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line + *size, capacity - *size, format, args);
  va_end(args);
  if (n > 0) *size += static_cast<std::size_t>(n);
  if (*size >= capacity) *size = capacity - 1;
}

void draw(progress_meter* meter, std::int64_t now, const char* state) {
  const std::uint64_t done = meter->done;
  const std::int64_t elapsed = now - meter->start_ns;
  const bool measured = elapsed >= PROGRESS_SAMPLE_NS;
  const std::uint64_t rate =
      measured ? static_cast<std::uint64_t>(static_cast<double>(done) * 1e9 /
                                            static_cast<double>(elapsed))
               : 0;
  char line[200];
  std::size_t size = 0;
  // "\r" returns to the start of the line on a terminal.
  if (meter->terminal) append(line, sizeof line, &size, "\r");
  const bool share = meter->total != 0 && done <= meter->total;
  if (share) {
    append(line, sizeof line, &size, "%llu of %s%llu records (%llu%%)",
           static_cast<ull>(done), meter->about ? "about " : "",
           static_cast<ull>(meter->total),
           static_cast<ull>(done * 100 / meter->total));
  } else {
    append(line, sizeof line, &size, "%llu records", static_cast<ull>(done));
  }
  if (state) {
    append(line, sizeof line, &size, ", %s", state);
  } else if (measured) {
    append(line, sizeof line, &size, ", %llu records/s",
           static_cast<ull>(rate));
    if (share && rate != 0) {
      const std::uint64_t left = (meter->total - done + rate - 1) / rate;
      if (left >= 3600) {
        append(line, sizeof line, &size, ", %llu:%02llu:%02llu left",
               static_cast<ull>(left / 3600), static_cast<ull>(left / 60 % 60),
               static_cast<ull>(left % 60));
      } else {
        append(line, sizeof line, &size, ", %llu:%02llu left",
               static_cast<ull>(left / 60), static_cast<ull>(left % 60));
      }
    }
  }
  // ESC [ K clears what an earlier, longer line left; elsewhere each
  // line is a line of its own.
  append(line, sizeof line, &size, meter->terminal ? "\033[K" : "\n");
  put_error(line, size);
  meter->drawn = meter->terminal;
  meter->last_draw_ns = now;
}

}  // namespace

void progress_start(progress_meter* meter, progress_mode mode,
                    std::uint64_t total) {
  *meter = progress_meter{};
  meter->terminal = isatty(STDERR_FILENO) == 1;
  meter->active =
      mode == PROGRESS_ON || (mode == PROGRESS_AUTO && meter->terminal);
  meter->total = total;
  meter->start_ns = now_ns();
  // The first look at the clock draws at once: a run that is still going
  // after PROGRESS_CHECK_CALLS records shows where it stands.
  meter->last_draw_ns = meter->start_ns - PROGRESS_LINE_NS;
}

void progress_estimate(progress_meter* meter, std::uint64_t total) {
  meter->total = total;
  meter->about = total != 0;
}

void progress_update(progress_meter* meter, std::uint64_t done) {
  if (!meter->active) return;
  meter->done = done;
  if (++meter->calls < PROGRESS_CHECK_CALLS) return;
  meter->calls = 0;
  progress_tick(meter, done, now_ns());
}

void progress_tick(progress_meter* meter, std::uint64_t done,
                   std::int64_t now_ns) {
  if (!meter->active) return;
  meter->done = done;
  const std::int64_t every =
      meter->terminal ? PROGRESS_REDRAW_NS : PROGRESS_LINE_NS;
  if (now_ns - meter->last_draw_ns < every) return;
  draw(meter, now_ns, nullptr);
}

void progress_waiting(progress_meter* meter) {
  // A run too short to have shown a line needs none now.
  if (!meter->active || meter->last_draw_ns < meter->start_ns) return;
  draw(meter, now_ns(), "waiting for the server");
}

void progress_finish(progress_meter* meter) {
  if (meter->drawn) put_error("\r\033[K", 4);
  meter->drawn = false;
  meter->active = false;
}
