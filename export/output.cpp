#include "export/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cleanup.h"
#include "common/codepage.h"

namespace {

// The directory part of path, with its final '/'; "" for a bare name.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// What may be at a path the run replaces: nothing, a regular file the user
// may write, or a symbolic link (replaced itself, its target untouched).
// Returns 0 with *mode set to the permission bits for the new file, or -1
// after printing why.
int check_target(const std::string& path, mode_t* mode) {
  const mode_t mask = umask(0);
  umask(mask);
  *mode = 0644 & ~mask;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n",
                 path.c_str());
    return -1;
  }
  if (S_ISLNK(st.st_mode)) return 0;
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n",
                 path.c_str());
    std::fprintf(stderr, "It is not a regular file.\n");
    return -1;
  }
  // The file is replaced, not written: a file the user may not write must
  // stay as it is all the same, as when it was opened for writing.
  if (access(path.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n",
                 path.c_str());
    return -1;
  }
  *mode = st.st_mode & 07777;
  return 0;
}

// Makes an empty file of a new name in the directory of path, with mode,
// and registers it for removal on a signal. The three signals wait while
// the file is made and registered, so none can leave it behind unnoticed.
// Returns 0 with *temp set, or -1.
int make_temporary(const std::string& path, mode_t mode, std::string* temp) {
  std::string name = directory_of(path) + ".xbexport-XXXXXX";
  sigset_t signals, old;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, &old);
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
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (result == 0) *temp = name;
  return result;
}

void remove_temporary(std::string* temp) {
  if (temp->empty()) return;
  unlink(temp->c_str());
  cleanup_forget(temp->c_str());
  temp->clear();
}

// Writes text as the whole content of the empty file at path.
bool write_whole(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) ==
                           static_cast<ssize_t>(text.size()) &&
                       fsync(fd) == 0;
  return close(fd) == 0 && written;
}

// Renames the temporary file *temp (none when empty) onto path.
int put_in_place(std::string* temp, const std::string& path) {
  if (temp->empty()) return 0;
  if (rename(temp->c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "Error writing xbase-file %s\n", path.c_str());
    return -1;
  }
  cleanup_forget(temp->c_str());
  temp->clear();
  return 0;
}

}  // namespace

export_output::~export_output() {
  remove_temporary(&memo_temp_path);
  remove_temporary(&cpg_temp_path);
  remove_temporary(&temp_path);
}

std::string export_memo_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot <= base) return path + ".dbt";
  bool capitals = dot + 1 < path.size();
  for (std::size_t i = dot + 1; i < path.size(); i++) {
    if (path[i] >= 'a' && path[i] <= 'z') capitals = false;
  }
  return path.substr(0, dot) + (capitals ? ".DBT" : ".dbt");
}

int export_output_begin(export_output* out, const char* path) {
  out->path = path;
  out->directory = directory_of(out->path);
  if (out->directory.empty()) out->directory = ".";
  if (check_target(out->path, &out->mode) != 0) return -1;
  if (make_temporary(out->path, out->mode, &out->temp_path) != 0) {
    std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n", path);
    return -1;
  }
  return 0;
}

int export_output_renew(export_output* out, std::string* old) {
  std::string temp;
  if (make_temporary(out->path, out->mode, &temp) != 0) {
    std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n",
                 out->path.c_str());
    return -1;
  }
  *old = out->temp_path;
  out->temp_path = temp;
  return 0;
}

void export_output_remove(std::string* temp) { remove_temporary(temp); }

int export_output_add_memo(export_output* out) {
  out->memo_path = export_memo_path(out->path);
  mode_t ignored;
  if (check_target(out->memo_path, &ignored) != 0) return -1;
  if (make_temporary(out->memo_path, out->mode, &out->memo_temp_path) != 0) {
    std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n",
                 out->memo_path.c_str());
    return -1;
  }
  return 0;
}

int export_output_add_cpg(export_output* out, const std::string& name) {
  out->cpg_path = codepage_cpg_path(out->path);
  mode_t ignored;
  if (check_target(out->cpg_path, &ignored) != 0) return -1;
  if (make_temporary(out->cpg_path, out->mode, &out->cpg_temp_path) != 0 ||
      !write_whole(out->cpg_temp_path, name)) {
    std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n",
                 out->cpg_path.c_str());
    return -1;
  }
  return 0;
}

int export_output_mark_driver(int fd, unsigned char driver) {
  if (driver == 0) return 0;
  return pwrite(fd, &driver, 1, CODEPAGE_DRIVER_OFFSET) == 1 ? 0 : -1;
}

int export_output_commit(export_output* out) {
  if (put_in_place(&out->memo_temp_path, out->memo_path) != 0 ||
      put_in_place(&out->cpg_temp_path, out->cpg_path) != 0 ||
      put_in_place(&out->temp_path, out->path) != 0) {
    return -1;
  }
  for (const std::string& other : codepage_list_cpg(out->path.c_str())) {
    if (other == out->cpg_path) continue;
    if (unlink(other.c_str()) != 0) {
      std::fprintf(stderr,
                   "Couldn't remove %s, which may name another code page "
                   "than the table's.\n",
                   other.c_str());
      return -1;
    }
  }
  return 0;
}
