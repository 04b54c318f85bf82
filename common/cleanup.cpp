#include "common/cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// A slot's path is complete before its flag is set and is not touched
// again until the flag is cleared, so the handler never reads a path that
// is being written. The flags are atomics of their own (a store in one
// thread is seen by a handler running in another); registering and
// forgetting hold slots_mutex, so two threads never take one slot.
char registered_path[CLEANUP_SLOTS][CLEANUP_PATH_SIZE];
std::atomic<bool> slot_used[CLEANUP_SLOTS];
static_assert(std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the flags");
std::mutex slots_mutex;

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t stop_signal = 0;

void remove_and_reraise(int signal_number) {
  for (int i = 0; i < CLEANUP_SLOTS; i++) {
    if (slot_used[i].load(std::memory_order_acquire)) {
      unlink(registered_path[i]);
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  // The signal is blocked while its handler runs: the raised one is
  // delivered, with the default action, as soon as the handler returns.
  raise(signal_number);
}

void handle_signal(int signal_number) {
  if (deferring && stop_signal == 0) {
    stop_signal = signal_number;
    return;
  }
  remove_and_reraise(signal_number);
}

}  // namespace

void cleanup_install_handlers() {
  for (int signal_number : SIGNALS) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) != 0) continue;
    // A program started with the signal ignored (nohup, a background job of
    // a shell without job control) is meant to survive it.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = handle_signal;
    // A noted signal lets the interrupted call go on: a statement that is
    // waiting for the server's answer finishes, and the load stops after it.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Every one of the three waits while the handler removes the files.
    for (int other : SIGNALS) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}

int cleanup_register(const char* path) {
  const std::size_t size = std::strlen(path) + 1;
  if (size > CLEANUP_PATH_SIZE) return -1;
  const std::lock_guard<std::mutex> lock(slots_mutex);
  for (int i = 0; i < CLEANUP_SLOTS; i++) {
    if (slot_used[i].load(std::memory_order_relaxed)) continue;
    std::memcpy(registered_path[i], path, size);
    // The copy must be complete before the flag says so.
    slot_used[i].store(true, std::memory_order_release);
    return 0;
  }
  return -1;
}

void cleanup_forget(const char* path) {
  const std::lock_guard<std::mutex> lock(slots_mutex);
  for (int i = 0; i < CLEANUP_SLOTS; i++) {
    if (slot_used[i].load(std::memory_order_relaxed) &&
        std::strcmp(registered_path[i], path) == 0) {
      slot_used[i].store(false, std::memory_order_release);
    }
  }
}

void cleanup_defer_signals(bool on) {
  deferring = on ? 1 : 0;
  if (!on && stop_signal != 0) cleanup_reraise(stop_signal);
}

int cleanup_stop_requested() { return stop_signal; }

void cleanup_reraise(int signal_number) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int each : SIGNALS) sigaddset(&signals, each);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  remove_and_reraise(signal_number);
  sigprocmask(SIG_UNBLOCK, &signals, nullptr);
  // Unreachable unless the signal is ignored by default; end all the same.
  _exit(128 + signal_number);
}
