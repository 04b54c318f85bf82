#include "common/progress.h"

#include <unistd.h>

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

void draw(progress_meter* meter, std::uint64_t done, std::int64_t now) {
  const double seconds = static_cast<double>(now - meter->start_ns) / 1e9;
  const std::uint64_t rate =
      seconds > 0
          ? static_cast<std::uint64_t>(static_cast<double>(done) / seconds)
          : 0;
  char line[160];
  int size;
  if (meter->total != 0 && done <= meter->total) {
    std::uint64_t left = 0;
    if (rate != 0) left = (meter->total - done + rate - 1) / rate;
    // "\r" returns to the start of the line, ESC [ K clears what an earlier,
    // longer line left.
    size = std::snprintf(
        line, sizeof line,
        "\r%llu of %llu records (%llu%%), %llu records/s, %llu:%02llu left"
        "\033[K",
        static_cast<unsigned long long>(done),
        static_cast<unsigned long long>(meter->total),
        static_cast<unsigned long long>(done * 100 / meter->total),
        static_cast<unsigned long long>(rate),
        static_cast<unsigned long long>(left / 60),
        static_cast<unsigned long long>(left % 60));
  } else {
    size =
        std::snprintf(line, sizeof line, "\r%llu records, %llu records/s\033[K",
                      static_cast<unsigned long long>(done),
                      static_cast<unsigned long long>(rate));
  }
  if (size <= 0) return;
  if (static_cast<std::size_t>(size) >= sizeof line) size = sizeof line - 1;
  put_error(line, static_cast<std::size_t>(size));
  meter->drawn = true;
  meter->last_draw_ns = now;
}

}  // namespace

void progress_start(progress_meter* meter, progress_mode mode,
                    std::uint64_t total) {
  *meter = progress_meter{};
  meter->active = mode == PROGRESS_ON ||
                  (mode == PROGRESS_AUTO && isatty(STDERR_FILENO) == 1);
  meter->total = total;
  meter->start_ns = now_ns();
  // The first look at the clock draws at once: a run that is still going
  // after PROGRESS_CHECK_CALLS records shows where it stands.
  meter->last_draw_ns = meter->start_ns - PROGRESS_REDRAW_NS;
}

void progress_update(progress_meter* meter, std::uint64_t done) {
  if (!meter->active) return;
  if (++meter->calls < PROGRESS_CHECK_CALLS) return;
  meter->calls = 0;
  const std::int64_t now = now_ns();
  if (now - meter->last_draw_ns < PROGRESS_REDRAW_NS) return;
  draw(meter, done, now);
}

void progress_finish(progress_meter* meter) {
  if (meter->drawn) put_error("\r\033[K", 4);
  meter->drawn = false;
  meter->active = false;
}
