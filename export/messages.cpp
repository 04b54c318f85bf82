/*
 * Chooses, per thread, where an export's lines go: the standard streams, or memory buffers between
 * capture_begin and capture_print. The mutex is held just for printing, so threads fill their
 * buffers without waiting for each other.
 */
#include "export/messages.h"

#include <cstdlib>
#include <mutex>

namespace {

thread_local FILE* thread_out = nullptr;
thread_local FILE* thread_err = nullptr;

// Held while one capture's lines go out.
std::mutex print_mutex;

void end_streams(message_capture* capture) {
  if (capture->out) std::fclose(capture->out);
  if (capture->err) std::fclose(capture->err);
  capture->out = nullptr;
  capture->err = nullptr;
  if (thread_out != nullptr) {
    thread_out = nullptr;
    thread_err = nullptr;
  }
}

}  // namespace

FILE* export_out() { return thread_out ? thread_out : stdout; }

FILE* export_err() { return thread_err ? thread_err : stderr; }

message_capture::~message_capture() {
  end_streams(this);
  std::free(out_text);
  std::free(err_text);
}

int capture_begin(message_capture* capture) {
  capture->out = open_memstream(&capture->out_text, &capture->out_size);
  capture->err = open_memstream(&capture->err_text, &capture->err_size);
  // The thread's streams are switched after both buffers are open, so a failure closes whichever
  // one opened and leaves nothing half redirected.
  if (!capture->out || !capture->err) {
    end_streams(capture);
    return -1;
  }
  thread_out = capture->out;
  thread_err = capture->err;
  return 0;
}

void capture_print(message_capture* capture) {
  // Closing the streams first brings the texts and sizes up to date; the texts stay allocated
  // until the destructor frees them.
  end_streams(capture);
  const std::lock_guard<std::mutex> lock(print_mutex);
  if (capture->out_size) {
    std::fwrite(capture->out_text, 1, capture->out_size, stdout);
  }
  std::fflush(stdout);
  if (capture->err_size) {
    std::fwrite(capture->err_text, 1, capture->err_size, stderr);
  }
  std::fflush(stderr);
}
