// Running code on a terminal of its own, for the password prompt: a new
// pseudo-terminal is the child's controlling terminal, standard input and
// both outputs, so /dev/tty is that terminal and the test types on it.
#ifndef TESTS_CONNECT_TERMINAL_H
#define TESTS_CONNECT_TERMINAL_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// What the child left: its exit code (-1 after a signal), and every byte it
// wrote on the terminal, the terminal's own echo included.
struct terminal_run {
  int status;
  std::string screen;
};

// Runs child() in a new process on a new pseudo-terminal. Once prompt has
// appeared on the terminal, calls at_prompt (if any) with the child's pid
// and types typed. A child that writes nothing for a minute is killed, so a
// broken prompt fails the test instead of hanging it.
terminal_run run_on_terminal(const std::function<int()>& child,
                             const std::string& prompt,
                             const std::string& typed,
                             const std::function<void(pid_t)>& at_prompt = {});

// Executes argv[0] with argv; for run_on_terminal. Returns 127 when the
// program cannot be executed.
int exec_program(const std::vector<std::string>& argv);

#endif  // TESTS_CONNECT_TERMINAL_H
