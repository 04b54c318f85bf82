// Files to remove when a signal ends the program: a run that is stopped
// with SIGINT, SIGTERM or SIGHUP must not leave its unfinished or temporary
// files behind.
//
// The handler removes every registered path, restores the signal's default
// action and raises the signal again, so the program ends as that signal
// ends it (a shell reports 128 + the signal number). It calls nothing but
// unlink, sigaction and raise, which may be called from a signal handler.
// A signal that the program inherited as ignored stays ignored.
//
// Several threads may register and forget paths at the same time: a mutex
// orders them, and each slot's flag is a lock-free atomic that is set only
// once its path is complete, so the handler (which takes no lock) sees
// whole paths, whichever thread it interrupts.
#ifndef COMMON_CLEANUP_H
#define COMMON_CLEANUP_H

// Paths that can be registered at the same time: a run that writes several
// tables at once keeps up to four for each.
constexpr int CLEANUP_SLOTS = 80;
// Longest path that can be registered, terminating NUL included.
constexpr int CLEANUP_PATH_SIZE = 4096;

// Installs the handler for SIGINT, SIGTERM and SIGHUP.
void cleanup_install_handlers();

// Remembers a copy of path, to be removed if one of the signals arrives.
// Returns 0, or -1 when every slot is taken or the path is too long.
int cleanup_register(const char* path);

// Forgets path (compared byte for byte); a path not registered is ignored.
void cleanup_forget(const char* path);

// While on, the first of the three signals only notes itself: a load that
// must clean up on the server (roll back, drop the table it was filling)
// asks cleanup_stop_requested at each statement boundary and stops there.
// A second signal ends the program at once, as when deferral is off.
// Turning deferral off with a signal noted ends the program by it.
void cleanup_defer_signals(bool on);

// The signal noted while deferral was on, or 0.
int cleanup_stop_requested();

// Removes the registered files and ends the program as signal_number ends
// it (the default action), whatever the signal's handler.
[[noreturn]] void cleanup_reraise(int signal_number);

#endif  // COMMON_CLEANUP_H
