// A file in memory for the fuzz targets: the library opens tables by path,
// so the bytes go into a memfd that is reached through /proc/self/fd.
#ifndef TESTS_FUZZ_FUZZ_FILE_H
#define TESTS_FUZZ_FUZZ_FILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

// Ends the run with a message: libFuzzer and the corpus runner both count an
// abort as a finding and keep the input.
[[noreturn]] inline void fuzz_fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void fuzz_check(bool ok, const char* what) {
  if (!ok) fuzz_fail(what);
}

// Owns one memfd; path opens it again like a file.
struct memory_file {
  int fd;
  std::string path;
  memory_file() : fd(memfd_create("xbase_fuzz", 0)) {
    if (fd < 0) fuzz_fail("memfd_create");
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~memory_file() { close(fd); }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;

  void write_all(const unsigned char* data, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
      ssize_t put =
          pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (put <= 0) fuzz_fail("pwrite");
      done += static_cast<std::size_t>(put);
    }
  }

  std::string contents() const {
    std::string out;
    char buffer[65536];
    off_t pos = 0;
    for (;;) {
      ssize_t got = pread(fd, buffer, sizeof buffer, pos);
      if (got < 0) fuzz_fail("pread");
      if (got == 0) return out;
      out.append(buffer, static_cast<std::size_t>(got));
      pos += got;
    }
  }
};

#endif  // TESTS_FUZZ_FUZZ_FILE_H
