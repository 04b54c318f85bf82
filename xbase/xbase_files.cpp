// The files that stand beside a table: its index files.
#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "xbase/xbase.h"

namespace {

// Extensions of the index files of the family: dBASE IV and later keep a
// production index in .mdx, FoxPro in .cdx; .ndx (dBASE III), .ntx
// (Clipper) and .idx (FoxPro) hold one index each.
constexpr const char* INDEX_EXTENSIONS[] = {"mdx", "cdx", "ndx", "ntx", "idx"};

}  // namespace

std::vector<std::string> xbase_index_paths(const char* table_path) {
  std::vector<std::string> found;
  const char* slash = std::strrchr(table_path, '/');
  const char* base = slash ? slash + 1 : table_path;
  const char* dot = std::strrchr(base, '.');
  const std::string stem(
      base, dot ? static_cast<std::size_t>(dot - base) : std::strlen(base));
  // A leading dot starts a hidden name, not an extension.
  if (stem.empty()) return found;
  const std::string dir =
      slash ? std::string(table_path,
                          static_cast<std::size_t>(slash - table_path) + 1)
            : std::string();
  DIR* folder = opendir(dir.empty() ? "." : dir.c_str());
  if (!folder) return found;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.size() != stem.size() + 4 || name.compare(0, stem.size(), stem) ||
        name[stem.size()] != '.') {
      continue;
    }
    for (const char* ext : INDEX_EXTENSIONS) {
      if (strcasecmp(name.c_str() + stem.size() + 1, ext) == 0) {
        found.push_back(dir + name);
      }
    }
  }
  closedir(folder);
  std::sort(found.begin(), found.end());
  return found;
}
