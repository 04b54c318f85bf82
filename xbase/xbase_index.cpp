#include "xbase/xbase_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t NODE_SIZE = 512;
// Tags a .cdx or .mdx can list: an .mdx has 48 slots; a .cdx directory is
// bounded by its file, but a directory of more tags than this is no
// table's.
constexpr std::size_t MAX_TAGS = 1024;
// Levels of a directory tree: far more than any file of 4 GB can need.
constexpr int MAX_DEPTH = 64;

// Owns a file descriptor; closes it with the scope.
struct fd_guard {
  int fd;
  explicit fd_guard(int f) : fd(f) {}
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
};

// The open file and its size: every block read is checked against it.
struct source {
  int fd;
  std::uint64_t size;
};

// Reads size bytes at offset. Returns 0, or -1 when the file does not hold
// them all (or the read fails).
int read_block(const source& s, std::uint64_t offset, unsigned char* bytes,
               std::size_t size) {
  if (offset > s.size || size > s.size - offset) return -1;
  const ssize_t got =
      xbase_pread_full(s.fd, bytes, size, static_cast<std::int64_t>(offset));
  return got == static_cast<ssize_t>(size) ? 0 : -1;
}

std::uint32_t get_be32(const unsigned char* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
         std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
}

std::uint16_t get_u16(const unsigned char* b) {
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

// Copies the text of bytes (at most size of them, up to the first NUL)
// into out (room for XBASE_EXPRESSION_SIZE + 1 or XBASE_TAG_NAME_SIZE + 1,
// given as room), without trailing blanks and control bytes.
void copy_text(const unsigned char* bytes, std::size_t size, char* out,
               std::size_t room) {
  std::size_t n = 0;
  while (n < size && bytes[n] != 0) n++;
  if (n > room - 1) n = room - 1;
  while (n > 0 && bytes[n - 1] <= 0x20) n--;
  std::size_t start = 0;
  while (start < n && bytes[start] <= 0x20) start++;
  std::memcpy(out, bytes + start, n - start);
  out[n - start] = '\0';
}

void copy_name(const char* name, xbase_tag* tag) {
  copy_text(reinterpret_cast<const unsigned char*>(name), std::strlen(name),
            tag->name, sizeof tag->name);
}

// The tags read so far; moved into the index at the end.
using tag_list = std::vector<xbase_tag>;

int add_tag(tag_list* tags, const xbase_tag& tag) {
  if (tags->size() >= MAX_TAGS) return -1;
  tags->push_back(tag);
  return 0;
}

int read_ndx(const source& s, const char* name, tag_list* tags) {
  unsigned char header[NODE_SIZE];
  if (read_block(s, 0, header, sizeof header) != 0) return -1;
  xbase_tag tag{};
  copy_name(name, &tag);
  copy_text(header + 24, NODE_SIZE - 24, tag.key, sizeof tag.key);
  tag.unique = header[23] != 0;
  if (tag.key[0] == '\0') return -1;
  return add_tag(tags, tag);
}

int read_ntx(const source& s, const char* name, tag_list* tags) {
  unsigned char header[1024];
  if (read_block(s, 0, header, sizeof header) != 0) return -1;
  xbase_tag tag{};
  copy_text(header + 538, 12, tag.name, sizeof tag.name);
  if (tag.name[0] == '\0') copy_name(name, &tag);
  copy_text(header + 22, 256, tag.key, sizeof tag.key);
  copy_text(header + 282, 256, tag.filter, sizeof tag.filter);
  tag.unique = header[278] != 0;
  tag.descending = header[280] != 0;
  if (tag.key[0] == '\0') return -1;
  return add_tag(tags, tag);
}

// The key and FOR expressions of a compact header (1024 bytes): both in
// the pool of its second half, one after the other.
void compact_expressions(const unsigned char* header, xbase_tag* tag) {
  const unsigned char* pool = header + 512;
  std::size_t key_end = 0;
  while (key_end < 512 && pool[key_end] != 0) key_end++;
  copy_text(pool, key_end, tag->key, sizeof tag->key);
  if (key_end + 1 < 512) {
    copy_text(pool + key_end + 1, 512 - key_end - 1, tag->filter,
              sizeof tag->filter);
  }
}

// The flags of an .idx or .cdx options byte and order word.
void compact_flags(const unsigned char* header, xbase_tag* tag) {
  tag->unique = (header[14] & 0x01) != 0;
  tag->candidate = (header[14] & 0x04) != 0;
  tag->descending = get_u16(header + 502) != 0;
}

int read_idx(const source& s, const char* name, tag_list* tags) {
  unsigned char header[1024];
  if (read_block(s, 0, header, 512) != 0) return -1;
  xbase_tag tag{};
  copy_name(name, &tag);
  if (header[14] & 0x20) {
    if (read_block(s, 512, header + 512, 512) != 0) return -1;
    compact_expressions(header, &tag);
  } else {
    copy_text(header + 16, 220, tag.key, sizeof tag.key);
    copy_text(header + 236, 220, tag.filter, sizeof tag.filter);
  }
  tag.unique = (header[14] & 0x01) != 0;
  tag.descending = get_u16(header + 502) != 0;
  if (tag.key[0] == '\0') return -1;
  return add_tag(tags, tag);
}

// Decodes the keys of a compact leaf node of keys key_length bytes wide
// and calls found(key, its length, record number) for each. Returns 0, or
// -1 when the node's numbers do not fit it.
template <typename F>
int leaf_keys(const unsigned char* node, std::size_t key_length, F found) {
  const std::size_t count = get_u16(node + 2);
  const unsigned record_bits = node[20];
  const unsigned duplicate_bits = node[21];
  const unsigned trail_bits = node[22];
  const std::size_t entry = node[23];
  // An entry holds the three numbers, at most 8 bytes of them.
  if (entry == 0 || entry > 8) return -1;
  if (record_bits + duplicate_bits + trail_bits > entry * 8) return -1;
  if (record_bits > 32 || duplicate_bits > 16 || trail_bits > 16) return -1;
  if (24 + count * entry > NODE_SIZE) return -1;
  unsigned char key[NODE_SIZE];
  std::size_t end = NODE_SIZE;  // the keys' bytes run backwards from here
  const std::size_t first_byte = 24 + count * entry;
  for (std::size_t i = 0; i < count; i++) {
    std::uint64_t bits = 0;
    for (std::size_t b = 0; b < entry; b++) {
      bits |= std::uint64_t{node[24 + i * entry + b]} << (8 * b);
    }
    const std::uint64_t record = bits & ((std::uint64_t{1} << record_bits) - 1);
    const std::size_t duplicates =
        (bits >> record_bits) & ((std::uint64_t{1} << duplicate_bits) - 1);
    const std::size_t trail = (bits >> (record_bits + duplicate_bits)) &
                              ((std::uint64_t{1} << trail_bits) - 1);
    // Leading bytes come from the key before (none for the first); the
    // trailing blanks are not stored.
    if (duplicates + trail > key_length) return -1;
    if (i == 0 && duplicates != 0) return -1;
    const std::size_t own = key_length - duplicates - trail;
    if (own > end - first_byte) return -1;
    end -= own;
    std::memcpy(key + duplicates, node + end, own);
    std::memset(key + duplicates + own, ' ', trail);
    found(key, key_length, record);
  }
  return 0;
}

int read_cdx(const source& s, tag_list* tags) {
  unsigned char header[1024];
  if (read_block(s, 0, header, sizeof header) != 0) return -1;
  const std::size_t key_length = get_u16(header + 12);
  // A directory key is a tag name; interior entries add 8 bytes to it.
  if (key_length == 0 || key_length > NODE_SIZE - 24 - 8) return -1;
  const std::uint64_t blocks = s.size / NODE_SIZE;

  // Down the left edge of the tree to the first leaf.
  std::uint64_t at = get_le32(header);
  unsigned char node[NODE_SIZE];
  for (int depth = 0;; depth++) {
    if (depth >= MAX_DEPTH) return -1;
    if (read_block(s, at, node, sizeof node) != 0) return -1;
    if (node[0] & 0x02) break;
    if (get_u16(node + 2) == 0) return -1;
    at = get_be32(node + 12 + key_length + 4);
  }

  // Along the leaves by their right siblings; no file has more leaves
  // than blocks.
  for (std::uint64_t visited = 0;; visited++) {
    if (visited > blocks) return -1;
    std::vector<std::pair<std::string, std::uint64_t>> found;
    if (leaf_keys(
            node, key_length,
            [&](const unsigned char* key, std::size_t n, std::uint64_t record) {
              found.emplace_back(
                  std::string(reinterpret_cast<const char*>(key), n), record);
            }) != 0) {
      return -1;
    }
    for (const auto& [name, offset] : found) {
      unsigned char tag_header[1024];
      if (read_block(s, offset, tag_header, sizeof tag_header) != 0) {
        return -1;
      }
      xbase_tag tag{};
      copy_text(reinterpret_cast<const unsigned char*>(name.data()),
                name.size(), tag.name, sizeof tag.name);
      compact_expressions(tag_header, &tag);
      compact_flags(tag_header, &tag);
      if (tag.name[0] == '\0' || tag.key[0] == '\0') return -1;
      if (add_tag(tags, tag) != 0) return -1;
    }
    const std::uint32_t right = get_le32(node + 8);
    if (right == 0xFFFFFFFFu) return 0;
    if (!(node[0] & 0x02)) return -1;
    if (read_block(s, right, node, sizeof node) != 0) return -1;
    if (!(node[0] & 0x02)) return -1;
  }
}

// Bits of the key format byte of an .mdx tag header.
constexpr unsigned char MDX_DESCENDING = 0x08;
constexpr unsigned char MDX_DISTINCT = 0x20;
constexpr unsigned char MDX_UNIQUE = 0x40;
// Where an .mdx tag header says whether it has a FOR filter, and where the
// filter's expression stands: in the second page of the header's block.
constexpr std::size_t MDX_FILTER_FLAG = 245;
constexpr std::size_t MDX_FILTER = 762;
constexpr std::size_t MDX_TAG_HEADER = 1024;

int read_mdx(const source& s, tag_list* tags) {
  unsigned char header[544];
  if (read_block(s, 0, header, sizeof header) != 0) return -1;
  const std::size_t slot_size = header[26];
  const std::size_t used = get_u16(header + 28);
  // A slot holds at least the page, the name and the key type.
  if (slot_size < 21) return -1;
  if (used > 255) return -1;
  for (std::size_t i = 0; i < used; i++) {
    unsigned char slot[256];
    if (read_block(s, 544 + i * slot_size, slot, slot_size) != 0) return -1;
    const std::uint64_t page = get_le32(slot);
    unsigned char tag_header[MDX_TAG_HEADER];
    if (read_block(s, page * NODE_SIZE, tag_header, NODE_SIZE) != 0) {
      return -1;
    }
    xbase_tag tag{};
    copy_text(slot + 4, 11, tag.name, sizeof tag.name);
    copy_text(tag_header + 24, 220, tag.key, sizeof tag.key);
    const unsigned char format = tag_header[8];
    // A distinct tag refuses equal keys; a unique one keeps the first.
    tag.candidate = (format & MDX_DISTINCT) != 0;
    tag.unique =
        !tag.candidate && (tag_header[23] != 0 || (format & MDX_UNIQUE) != 0);
    tag.descending = (format & MDX_DESCENDING) != 0;
    if (tag_header[MDX_FILTER_FLAG] != 0) {
      if (read_block(s, page * NODE_SIZE + NODE_SIZE, tag_header + NODE_SIZE,
                     NODE_SIZE) != 0) {
        return -1;
      }
      copy_text(tag_header + MDX_FILTER, MDX_TAG_HEADER - MDX_FILTER,
                tag.filter, sizeof tag.filter);
      // A filter that the header announces but does not hold: which
      // records the tag covers is not known.
      if (tag.filter[0] == '\0') return -1;
    }
    if (tag.name[0] == '\0' || tag.key[0] == '\0') return -1;
    if (add_tag(tags, tag) != 0) return -1;
  }
  return 0;
}

// a is b (in lower case) but for the case of its ASCII letters.
bool same_letters(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    if (x != *b) return false;
  }
  return *a == '\0' && *b == '\0';
}

}  // namespace

int xbase_index_format_of(const char* path, xbase_index_format* format) {
  const char* slash = std::strrchr(path, '/');
  const char* dot = std::strrchr(slash ? slash + 1 : path, '.');
  if (!dot) return -1;
  const struct {
    const char* extension;
    xbase_index_format format;
  } formats[] = {{"ndx", XBASE_INDEX_NDX},
                 {"ntx", XBASE_INDEX_NTX},
                 {"idx", XBASE_INDEX_IDX},
                 {"cdx", XBASE_INDEX_CDX},
                 {"mdx", XBASE_INDEX_MDX}};
  for (const auto& f : formats) {
    if (same_letters(dot + 1, f.extension)) {
      *format = f.format;
      return 0;
    }
  }
  return -1;
}

xbase_index* xbase_index_open(const char* path, int* why) {
  xbase_index_format format;
  if (xbase_index_format_of(path, &format) != 0) {
    if (why) *why = XBASE_INDEX_NAME;
    return xbase_fail<xbase_index>();
  }
  return xbase_index_open_as(path, format, nullptr, why);
}

xbase_index* xbase_index_open_as(const char* path, xbase_index_format format,
                                 const char* name, int* why) {
  int unused;
  if (!why) why = &unused;
  *why = XBASE_INDEX_SYSTEM;
  if (!name) {
    const char* slash = std::strrchr(path, '/');
    name = slash ? slash + 1 : path;
  }
  // Without blocking: a FIFO under an index's name must not stop the run.
  fd_guard file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return xbase_fail<xbase_index>();
  struct stat st;
  if (fstat(file.fd, &st) != 0) return xbase_fail<xbase_index>();
  if (!S_ISREG(st.st_mode)) {
    *why = XBASE_INDEX_NOT_FILE;
    return xbase_fail<xbase_index>();
  }
  const source s{file.fd, static_cast<std::uint64_t>(st.st_size)};
  tag_list tags;
  int read = -1;
  switch (format) {
    case XBASE_INDEX_NDX: read = read_ndx(s, name, &tags); break;
    case XBASE_INDEX_NTX: read = read_ntx(s, name, &tags); break;
    case XBASE_INDEX_IDX: read = read_idx(s, name, &tags); break;
    case XBASE_INDEX_CDX: read = read_cdx(s, &tags); break;
    case XBASE_INDEX_MDX: read = read_mdx(s, &tags); break;
  }
  if (read != 0) {
    *why = XBASE_INDEX_DAMAGED;
    return xbase_fail<xbase_index>();
  }
  std::unique_ptr<xbase_index> index(new (std::nothrow) xbase_index{});
  if (!index) return xbase_fail<xbase_index>();
  index->format = format;
  index->tag_count = tags.size();
  index->tags.reset(new (std::nothrow) xbase_tag[tags.size() + 1]);
  if (!index->tags) return xbase_fail<xbase_index>();
  for (std::size_t i = 0; i < tags.size(); i++) index->tags[i] = tags[i];
  *why = XBASE_INDEX_OK;
  return index.release();
}

int xbase_index_production(const char* table_path, const xbase_table* table,
                           char* path, std::size_t size) {
  if (size > 0) path[0] = '\0';
  if (!(table->table_flags & XBASE_PRODUCTION_INDEX)) return 0;
  const bool fox =
      table->version != nullptr && table->version->dialect == XBASE_DIALECT_FOX;
  const char* wanted = fox ? "cdx" : "mdx";
  // Tables and their indexes are found whatever the case of their names:
  // the files often come from systems that ignore it. An exact stem is the
  // best match.
  std::string found =
      xbase_sibling_path(table_path, wanted, XBASE_STEM_ANY_CASE);
  const int result = found.empty() ? -1 : 1;
  if (found.empty()) found = xbase_sibling_name(table_path, wanted);
  if (found.size() + 1 > size) return -1;
  std::memcpy(path, found.c_str(), found.size() + 1);
  return result;
}
