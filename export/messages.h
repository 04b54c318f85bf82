// Where the steps of an export print their lines.
//
// By default the standard output and the error stream, as they come. A
// thread that writes one of several tables at once points its own two
// streams at buffers (message_capture) and prints them whole when the table
// ends, one table after another, so that the lines of two tables never
// mix. The choice belongs to the thread: every other thread keeps its own.
#ifndef EXPORT_MESSAGES_H
#define EXPORT_MESSAGES_H

#include <cstddef>
#include <cstdio>

// The stream for this thread's progress and report lines (stdout unless a
// capture is running).
FILE* export_out();

// The stream for this thread's errors and warnings (stderr unless a capture
// is running).
FILE* export_err();

// The lines of one table, held until it ends.
struct message_capture {
  char* out_text = nullptr;
  std::size_t out_size = 0;
  char* err_text = nullptr;
  std::size_t err_size = 0;
  FILE* out = nullptr;
  FILE* err = nullptr;

  message_capture() = default;
  // Ends a capture still running without printing it.
  ~message_capture();
  message_capture(const message_capture&) = delete;
  message_capture& operator=(const message_capture&) = delete;
};

// Points this thread's streams at capture's buffers. Returns 0, or -1 (no
// memory) with the streams as they were.
int capture_begin(message_capture* capture);

// Points this thread's streams back at stdout and stderr and prints what
// the capture holds, its standard output lines first, while no other
// capture prints.
void capture_print(message_capture* capture);

#endif  // EXPORT_MESSAGES_H
