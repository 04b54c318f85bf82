#include "export/output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cleanup.h"
#include "common/codepage.h"
#include "common/files.h"

namespace {

// The directory part of path, with its final '/'; "" for a bare name.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// What may be at a path the run replaces (common/files.h). Returns 0 with
// *mode set to the permission bits for the new file, or -1 after printing
// why.
int check_target(const std::string& path, mode_t* mode) {
  if (output_target_mode(path, mode) == 0) return 0;
  const int why = errno;
  std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n",
               path.c_str());
  if (why == EINVAL || why == EISDIR) {
    std::fprintf(stderr, "It is not a regular file.\n");
  }
  return -1;
}

int make_temporary(const std::string& path, mode_t mode, std::string* temp) {
  return make_temporary_beside(path, ".xbexport-", mode, temp);
}

void remove_temporary(std::string* temp) {
  ::remove_temporary(*temp);
  temp->clear();
}

// Refuses a file beside the table that is the table or another of the
// run's files (the path names the memo file, say): writing one would
// destroy the other. Returns 0, or -1 after printing which clash.
int check_distinct(const export_output& out, const std::string& path,
                   const char* role) {
  // Each path is replaced, never written through: a link is itself.
  const file_identity id = file_identity_of(path, false);
  const struct {
    const std::string& other;
    const char* role;
  } others[] = {{out.path, "the table"},
                {out.memo_path, "the memo file"},
                {out.cpg_path, "the code page file"}};
  for (const auto& other : others) {
    if (other.other.empty() || &other.other == &path) continue;
    if (same_file(id, file_identity_of(other.other, false))) {
      std::fprintf(stderr,
                   "The %s %s would be %s %s: choose another output path\n",
                   role, path.c_str(), other.role, other.other.c_str());
      return -1;
    }
  }
  // The option file is read, not replaced: a link there counts as it.
  if (!out.option_file.empty() &&
      same_file(file_identity_of(path), file_identity_of(out.option_file))) {
    std::fprintf(stderr,
                 "The %s %s would be the option file %s: choose another "
                 "output path\n",
                 role, path.c_str(), out.option_file.c_str());
    return -1;
  }
  return 0;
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

// Holds an exclusive advisory lock on a folder while it lives: two runs
// that put files of one name in place take turns, so that the table, its
// memo file and its .cpg always come from one run.
struct folder_lock {
  int fd;
  explicit folder_lock(const std::string& folder)
      : fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd >= 0) {
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~folder_lock() {
    if (fd >= 0) close(fd);
  }
  folder_lock(const folder_lock&) = delete;
  folder_lock& operator=(const folder_lock&) = delete;
};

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

int export_output_begin(export_output* out, const char* path,
                        const char* option_file) {
  out->path = path;
  if (option_file) out->option_file = option_file;
  out->directory = directory_of(out->path);
  if (out->directory.empty()) out->directory = ".";
  if (check_distinct(*out, out->path, "table") != 0 ||
      check_target(out->path, &out->mode) != 0) {
    return -1;
  }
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
  if (check_distinct(*out, out->memo_path, "memo file") != 0 ||
      check_target(out->memo_path, &ignored) != 0) {
    return -1;
  }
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
  if (check_distinct(*out, out->cpg_path, "code page file") != 0 ||
      check_target(out->cpg_path, &ignored) != 0) {
    return -1;
  }
  if (make_temporary(out->cpg_path, out->mode, &out->cpg_temp_path) != 0 ||
      xbase_cpg_write(out->cpg_temp_path.c_str(), name) != 0) {
    std::fprintf(stderr, "Couldn't open xbase-file for writing: %s\n",
                 out->cpg_path.c_str());
    return -1;
  }
  return 0;
}

int export_output_mark_driver(xbase_table* table, unsigned char driver) {
  if (driver == 0) return 0;
  table->language_driver = driver;
  return xbase_write_header(table);
}

int export_output_commit(export_output* out) {
  folder_lock lock(out->directory);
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
