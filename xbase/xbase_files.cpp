// The bytes of table-family files and the files that stand beside a table:
// whole reads and writes, the search for a table's memo, index and
// code-page files, and the code-page file's text.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "xbase/xbase.h"

namespace {

// Extensions of the index files of the family: dBASE IV and later keep a
// production index in .mdx, FoxPro in .cdx; .ndx (dBASE III), .ntx
// (Clipper) and .idx (FoxPro) hold one index each.
constexpr const char* INDEX_EXTENSIONS[] = {"mdx", "cdx", "ndx", "ntx", "idx"};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

// The size bytes of a and b are the same letters, ASCII case ignored.
bool same_ignoring_case(const char* a, const char* b, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The parts of a table's path: its folder with the final '/' ("" for a
// bare name), its stem and where its extension's dot stands in the path
// (npos: none).
struct path_parts {
  std::string dir;
  std::string stem;
  std::size_t dot;
};

path_parts parts_of(const char* table_path) {
  const std::string path = table_path;
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot <= base) dot = std::string::npos;
  const std::size_t end = dot == std::string::npos ? path.size() : dot;
  return {path.substr(0, base), path.substr(base, end - base), dot};
}

}  // namespace

ssize_t xbase_pread_full(int fd, void* buffer, std::size_t size,
                         std::int64_t pos) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        pread(fd, bytes + done, size - done,
              static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

int xbase_pwrite_full(int fd, const void* buffer, std::size_t size,
                      std::int64_t pos) {
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put =
        pwrite(fd, bytes + done, size - done,
               static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

std::vector<std::string> xbase_sibling_paths(const char* table_path,
                                             const char* ext,
                                             xbase_stem_match stem) {
  std::vector<std::string> exact, other;
  const path_parts parts = parts_of(table_path);
  const std::size_t ext_size = std::strlen(ext);
  const std::size_t size = parts.stem.size() + 1 + ext_size;
  // A path that ends in its folder names no table.
  if (parts.stem.empty()) return exact;
  DIR* folder = opendir(parts.dir.empty() ? "." : parts.dir.c_str());
  if (!folder) return exact;
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (std::strlen(name) != size || name[parts.stem.size()] != '.' ||
        !same_ignoring_case(name + parts.stem.size() + 1, ext, ext_size)) {
      continue;
    }
    if (std::memcmp(name, parts.stem.data(), parts.stem.size()) == 0) {
      exact.push_back(parts.dir + name);
    } else if (stem == XBASE_STEM_ANY_CASE &&
               same_ignoring_case(name, parts.stem.data(), parts.stem.size())) {
      other.push_back(parts.dir + name);
    }
  }
  closedir(folder);
  std::sort(exact.begin(), exact.end());
  std::sort(other.begin(), other.end());
  exact.insert(exact.end(), other.begin(), other.end());
  return exact;
}

std::string xbase_sibling_path(const char* table_path, const char* ext,
                               xbase_stem_match stem) {
  std::vector<std::string> found = xbase_sibling_paths(table_path, ext, stem);
  return found.empty() ? std::string() : found[0];
}

std::string xbase_sibling_name(const char* table_path, const char* ext) {
  const path_parts parts = parts_of(table_path);
  bool upper = false;
  if (parts.dot != std::string::npos) {
    for (const char* c = table_path + parts.dot + 1; *c; c++) {
      if (*c >= 'A' && *c <= 'Z') upper = true;
    }
  }
  std::string name = parts.dir + parts.stem + ".";
  for (const char* c = ext; *c; c++) {
    name += upper && *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 0x20) : *c;
  }
  return name;
}

std::vector<std::string> xbase_index_paths(const char* table_path) {
  std::vector<std::string> found;
  for (const char* ext : INDEX_EXTENSIONS) {
    for (std::string& path : xbase_sibling_paths(table_path, ext)) {
      found.push_back(std::move(path));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

int xbase_cpg_read(const char* path, std::size_t size, std::string* text) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  std::string bytes(size, '\0');
  ssize_t got = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    got = xbase_pread_full(fd, bytes.data(), size, 0);
  }
  close(fd);
  if (got < 0) return -1;
  bytes.resize(static_cast<std::size_t>(got));
  *text = std::move(bytes);
  return 0;
}

int xbase_cpg_write(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool written =
      xbase_pwrite_full(fd, text.data(), text.size(), 0) == 0 && fsync(fd) == 0;
  return close(fd) == 0 && written ? 0 : -1;
}
