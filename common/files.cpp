/*
 * Checks input files and replaces output files whole, through temporary files. For an output,
 * output_begin takes the mode from output_target_mode, has make_temporary_beside create the file,
 * and adds the pair of names to one process-wide list. The caller fills the temporary file by its
 * name; outputs_commit or outputs_discard then empties the list. Each temporary file is also
 * registered for cleanup from its creation until it is renamed or removed.
 */
#include "common/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/cleanup.h"

namespace {

// The folder part of path with its final '/'; "" for a bare name.
std::string folder_of(const std::string& path) {
  // The slash stays, so a prefix can be appended directly: "out/a.sql" gives "out/", and "/a.sql"
  // gives "/".
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The temporary files of output_begin and the paths they go to.
std::vector<std::pair<std::string, std::string>>& pending_outputs() {
  static std::vector<std::pair<std::string, std::string>> pending;
  return pending;
}

}  // namespace

bool is_regular_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return true;
  struct stat info;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  return regular;
}

int open_regular_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  // O_NONBLOCK serves only the open; clearing that one bit keeps the descriptor's other status
  // flags.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    // Set after close, which may itself change errno.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

file_identity file_identity_of(const std::string& path, bool follow_links) {
  file_identity id;
  struct stat info;
  if ((follow_links ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) ==
      0) {
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string last =
      slash == std::string::npos ? path : path.substr(slash + 1);
  char real[PATH_MAX];
  if (realpath(folder.c_str(), real)) {
    id.name = std::string(real) + "/" + last;
  } else {
    id.name = path;
  }
  return id;
}

bool same_file(const file_identity& a, const file_identity& b) {
  // If either is missing there is no inode pair to compare, so an output not yet created can match
  // only by name.
  if (a.exists && b.exists) {
    return a.device == b.device && a.inode == b.inode;
  }
  return a.name == b.name;
}

int output_target_mode(const std::string& path, mode_t* mode) {
  // umask can be read only by setting it, so it is put back at once. A mask of 077 turns 0644 into
  // 0600.
  const mode_t mask = umask(0);
  umask(mask);
  *mode = 0644 & ~mask;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  if (S_ISLNK(st.st_mode)) return 0;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // The file is replaced, not written: a file the user may not write must
  // stay as it is all the same, as when it was opened for writing.
  if (access(path.c_str(), W_OK) != 0) return -1;
  *mode = st.st_mode & 07777;
  return 0;
}

int make_temporary_beside(const std::string& path, const char* prefix,
                          mode_t mode, std::string* temp) {
  std::string name = folder_of(path) + prefix + "XXXXXX";
  sigset_t signals, old;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, &old);
  // mkstemp writes the chosen characters into name itself and creates the file for its owner
  // alone; fchmod then sets the exact bits, unaffected by the umask.
  const int fd = mkstemp(name.data());
  int result = -1;
  if (fd >= 0) {
    if (cleanup_register(name.c_str()) == 0 && fchmod(fd, mode) == 0) {
      result = 0;
    } else {
      cleanup_forget(name.c_str());
      unlink(name.c_str());
    }
    close(fd);
  }
  // Restores the caller's mask rather than unblocking, so signals it had already blocked stay
  // blocked.
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (result == 0) *temp = name;
  return result;
}

int rename_into_place(const std::string& temp, const std::string& path) {
  // On disk before the name says it is there: a crash right after the
  // rename must not leave an empty file in place of the old one.
  const int fd = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (!synced || rename(temp.c_str(), path.c_str()) != 0) return -1;
  // Only after the rename: on failure temp stays registered, and the caller must still remove it.
  cleanup_forget(temp.c_str());
  return 0;
}

void remove_temporary(const std::string& temp) {
  if (temp.empty()) return;
  // Unlinked before it is forgotten, so a signal between the two steps still finds it registered.
  unlink(temp.c_str());
  cleanup_forget(temp.c_str());
}

int output_begin(const std::string& path, std::string* temp) {
  mode_t mode;
  if (output_target_mode(path, &mode) != 0) return -1;
  std::string made;
  if (make_temporary_beside(path, ".xbimport-", mode, &made) != 0) return -1;
  pending_outputs().emplace_back(made, path);
  *temp = made;
  return 0;
}

int outputs_commit() {
  auto& pending = pending_outputs();
  int status = 0;
  for (const auto& [temp, path] : pending) {
    // The first failure stops all later renames: if the second of three fails, the first stays in
    // place and the other two are removed.
    if (status == 0 && rename_into_place(temp, path) != 0) {
      std::fprintf(stderr, "Couldn't put %s in place\n", path.c_str());
      status = -1;
    }
    if (status != 0) remove_temporary(temp);
  }
  // Leaves nothing for a later outputs_discard, such as the one outputs_guard makes.
  pending.clear();
  return status;
}

void outputs_discard() {
  auto& pending = pending_outputs();
  for (const auto& entry : pending) remove_temporary(entry.first);
  pending.clear();
}
