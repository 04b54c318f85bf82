// Files to remove when a signal ends the program: a run that is stopped
// with SIGINT, SIGTERM or SIGHUP must not leave its unfinished or temporary
// files behind.
//
// The handler removes every registered path, restores the signal's default
// action and raises the signal again, so the program ends as that signal
// ends it (a shell reports 128 + the signal number). It calls nothing but
// unlink, sigaction and raise, which may be called from a signal handler.
// A signal that the program inherited as ignored stays ignored.
#ifndef COMMON_CLEANUP_H
#define COMMON_CLEANUP_H

// Paths that can be registered at the same time.
constexpr int CLEANUP_SLOTS = 4;
// Longest path that can be registered, terminating NUL included.
constexpr int CLEANUP_PATH_SIZE = 4096;

// Installs the handler for SIGINT, SIGTERM and SIGHUP.
void cleanup_install_handlers();

// Remembers a copy of path, to be removed if one of the signals arrives.
// Returns 0, or -1 when every slot is taken or the path is too long.
int cleanup_register(const char* path);

// Forgets path (compared byte for byte); a path not registered is ignored.
void cleanup_forget(const char* path);

#endif  // COMMON_CLEANUP_H
