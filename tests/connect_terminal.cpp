/*
 * Forks a child on a new pseudo-terminal and drives the other end from the calling process. One
 * loop waits for output, collects it and answers the prompt once; when it ends, the terminal is
 * closed and the child's exit code collected. exec_program lets such a child become another
 * program.
 */
#include "tests/connect_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

terminal_run run_on_terminal(const std::function<int()>& child,
                             const std::string& prompt,
                             const std::string& typed,
                             const std::function<void(pid_t)>& at_prompt) {
  terminal_run result{-1, ""};
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    result.screen = "forkpty failed";
    return result;
  }
  // _Exit skips the exit handlers and stream buffers inherited from the parent, which must not run
  // twice.
  if (pid == 0) std::_Exit(child());

  bool answered = false;
  while (true) {
    pollfd ready{master, POLLIN, 0};
    int n = poll(&ready, 1, 60000);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      kill(pid, SIGKILL);
      result.screen += "\n[killed: no output for a minute]";
      break;
    }
    if (n < 0) break;
    char buffer[512];
    ssize_t got = read(master, buffer, sizeof buffer);
    // Linux reports EIO once the child's side of the terminal is closed.
    if (got <= 0) break;
    result.screen.append(buffer, static_cast<std::size_t>(got));
    // The whole screen is searched, not the last piece, because a prompt may arrive split over
    // several reads.
    if (!answered && result.screen.find(prompt) != std::string::npos) {
      if (at_prompt) at_prompt(pid);
      ssize_t ignored = write(master, typed.data(), typed.size());
      (void)ignored;
      answered = true;
    }
  }
  close(master);
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

int exec_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  return 127;
}
