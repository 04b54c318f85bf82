// A TCP relay on 127.0.0.1 that holds every byte for a fixed time in each
// direction: a link with added latency, for the benchmark, on a machine
// where the kernel offers no netem queue.
//
//   delay_proxy PORT_FILE TARGET_PORT DELAY_MICROSECONDS
//
// Listens on a free port of 127.0.0.1, writes its number to PORT_FILE, and
// relays each connection to 127.0.0.1:TARGET_PORT. What one side sends is
// delivered to the other DELAY_MICROSECONDS after it arrived, so a round
// trip gains twice that. Runs until a signal ends it.
//
// Single-threaded: one ppoll loop (nanosecond timeouts) over every socket.
// Each direction keeps its bytes in arrival order with their due times;
// one direction stops reading while 16 MB wait, so a fast sender cannot
// grow the queue without bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::size_t MAX_QUEUED = 16 << 20;

struct chunk {
  clock_type::time_point due;
  std::string bytes;
  std::size_t sent = 0;
};

// Bytes from one socket on their way to another.
struct direction {
  int from = -1;
  int to = -1;
  std::deque<chunk> queue;
  std::size_t queued = 0;
  bool ended = false;  // end of file read from `from`
  bool shut = false;   // passed on to `to`
};

struct relay {
  direction up;    // client to server
  direction down;  // server to client
  bool failed = false;
  ~relay() {
    if (up.from >= 0) close(up.from);
    if (up.to >= 0) close(up.to);
  }
};

int listen_loopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Small packets are the point of the measurement: none is held back.
void no_delay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Reads what from offers into the queue. Returns -1 on a socket error.
int take(direction* d, std::chrono::microseconds delay) {
  char buffer[65536];
  ssize_t n = read(d->from, buffer, sizeof buffer);
  if (n < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : -1;
  if (n == 0) {
    d->ended = true;
    return 0;
  }
  d->queue.push_back(
      {clock_type::now() + delay, std::string(buffer, std::size_t(n)), 0});
  d->queued += std::size_t(n);
  return 0;
}

// Writes what is due. Returns -1 on a socket error.
int give(direction* d) {
  const auto now = clock_type::now();
  while (!d->queue.empty() && d->queue.front().due <= now) {
    chunk& c = d->queue.front();
    ssize_t n = send(d->to, c.bytes.data() + c.sent, c.bytes.size() - c.sent,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    c.sent += std::size_t(n);
    if (c.sent < c.bytes.size()) return 0;
    d->queued -= c.bytes.size();
    d->queue.pop_front();
  }
  if (d->ended && d->queue.empty() && !d->shut) {
    shutdown(d->to, SHUT_WR);
    d->shut = true;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: delay_proxy PORT_FILE TARGET_PORT "
                 "DELAY_MICROSECONDS\n");
    return 2;
  }
  const int target = std::atoi(argv[2]);
  const std::chrono::microseconds delay(std::atol(argv[3]));
  signal(SIGPIPE, SIG_IGN);
  // The kernel may otherwise wake the loop up to 50 us late, a tenth of
  // the delay itself.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  int port = 0;
  const int listener = listen_loopback(&port);
  if (listener < 0) {
    std::perror("delay_proxy: listen");
    return 1;
  }
  {
    // Written whole, then renamed: a reader never sees half a number.
    const std::string temporary = std::string(argv[1]) + ".new";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file || std::fprintf(file, "%d\n", port) < 0 ||
        std::fclose(file) != 0 ||
        std::rename(temporary.c_str(), argv[1]) != 0) {
      std::perror("delay_proxy: port file");
      return 1;
    }
  }

  std::vector<std::unique_ptr<relay>> relays;
  std::vector<pollfd> fds;
  while (true) {
    fds.clear();
    fds.push_back({listener, POLLIN, 0});
    auto next_due = clock_type::time_point::max();
    for (const auto& r : relays) {
      for (const direction* d : {&r->up, &r->down}) {
        short events = 0;
        if (!d->ended && d->queued < MAX_QUEUED) events |= POLLIN;
        fds.push_back({d->from, events, 0});
        if (!d->queue.empty()) {
          if (d->queue.front().due <= clock_type::now()) {
            // Due but the socket was full: wait until it takes more.
            fds.push_back({d->to, POLLOUT, 0});
          } else if (d->queue.front().due < next_due) {
            next_due = d->queue.front().due;
          }
        }
      }
    }
    timespec wait{};
    timespec* timeout = nullptr;
    if (next_due != clock_type::time_point::max()) {
      const auto left =
          std::max(clock_type::duration::zero(), next_due - clock_type::now());
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = ns / 1000000000;
      wait.tv_nsec = ns % 1000000000;
      timeout = &wait;
    }
    if (ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) {
      std::perror("delay_proxy: ppoll");
      return 1;
    }

    if (fds[0].revents & POLLIN) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = connect_loopback(target);
        if (server < 0) {
          close(client);
        } else {
          no_delay(client);
          no_delay(server);
          auto r = std::make_unique<relay>();
          r->up.from = client;
          r->up.to = server;
          r->down.from = server;
          r->down.to = client;
          relays.push_back(std::move(r));
        }
      }
    }
    // Reads where ppoll saw input, then every delivery that is due.
    for (std::size_t i = 1; i < fds.size(); i++) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (!(fds[i].events & POLLIN)) continue;
      for (auto& r : relays) {
        for (direction* d : {&r->up, &r->down}) {
          if (d->from == fds[i].fd && !d->ended && take(d, delay) != 0) {
            r->failed = true;
          }
        }
      }
    }
    for (auto& r : relays) {
      if (give(&r->up) != 0 || give(&r->down) != 0) r->failed = true;
    }
    std::erase_if(relays, [](const std::unique_ptr<relay>& r) {
      return r->failed || (r->up.shut && r->down.shut);
    });
  }
}
