// Memo files: finding the file beside its table, reading its header, and
// the value a memo field points at. Every position is checked against the
// size of the file before anything is read, so a lying pointer or block
// length yields XBASE_DECODED_BAD and never a read outside the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "xbase/xbase.h"

namespace {

// The dBASE III block size, and the bytes read at a time while a dBASE III
// text is searched for its end mark.
constexpr std::uint32_t DBT3_BLOCK = 512;
constexpr std::size_t SCAN_CHUNK = 4096;
constexpr unsigned char END_OF_TEXT = 0x1A;

std::uint32_t be32(const unsigned char* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
         std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
}

bool is_memo(const xbase_field& field) {
  return field.info->kind == XBASE_KIND_MEMO ||
         field.info->kind == XBASE_KIND_MEMO_BINARY;
}

// Where a value lies in the memo file.
struct memo_place {
  std::uint64_t offset;
  std::size_t length;
  bool binary;
};

// The block number in a memo field: 4 bytes, low byte first, or digits
// padded with blanks. Returns 0 with *block set (0: no memo), or -1.
int block_number(const unsigned char* bytes, std::size_t size,
                 std::uint32_t* block) {
  if (size == 4) {
    *block = get_le32(bytes);
    return 0;
  }
  std::size_t begin = 0, end = size;
  while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\0')) begin++;
  while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) {
    end--;
  }
  std::uint64_t number = 0;
  for (std::size_t i = begin; i < end; i++) {
    if (bytes[i] < '0' || bytes[i] > '9') return -1;
    number = number * 10 + (bytes[i] - '0');
    if (number > 0xFFFFFFFFu) return -1;
  }
  *block = static_cast<std::uint32_t>(number);
  return 0;
}

// Finds the value that field i of record points at. Returns 0 with *place
// set (length 0 for no memo), or XBASE_DECODED_BAD.
int locate(const xbase_table* table, const xbase_record& record, std::size_t i,
           memo_place* place) {
  const xbase_memo& memo = *table->memo;
  const xbase_span bytes = xbase_field_bytes(table, record, i);
  std::uint32_t block;
  if (block_number(bytes.data, bytes.size, &block) != 0) {
    return XBASE_DECODED_BAD;
  }
  *place = {0, 0, false};
  // Block 0 holds the file's header: no field points there.
  if (block == 0) return 0;
  const std::uint64_t offset = std::uint64_t{block} * memo.block_size;
  if (offset >= memo.file_size) return XBASE_DECODED_BAD;
  const std::uint64_t left = memo.file_size - offset;

  unsigned char head[8];
  const std::size_t head_size = left < sizeof head ? left : sizeof head;
  if (xbase_pread_full(memo.fd, head, head_size, offset) !=
      static_cast<ssize_t>(head_size)) {
    return XBASE_DECODED_BAD;
  }
  if (memo.format == XBASE_MEMO_FPT) {
    // Type and length, high byte first; the length leaves out the header.
    if (left < 8) return XBASE_DECODED_BAD;
    const std::uint64_t length = be32(head + 4);
    if (length > left - 8) return XBASE_DECODED_BAD;
    *place = {offset + 8, static_cast<std::size_t>(length), be32(head) != 1};
    return 0;
  }
  if (head_size == 8 && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08 &&
      head[3] == 0x00) {
    // dBASE IV and 7: the length counts the 8 bytes of the header too.
    const std::uint64_t length = get_le32(head + 4);
    if (length < 8 || length > left) return XBASE_DECODED_BAD;
    *place = {offset + 8, static_cast<std::size_t>(length - 8), false};
    return 0;
  }
  // dBASE III: the text runs to its first end mark, or to the end of the
  // file when it has none.
  unsigned char chunk[SCAN_CHUNK];
  std::uint64_t at = offset;
  while (at < memo.file_size) {
    const std::uint64_t rest = memo.file_size - at;
    const std::size_t want = rest < sizeof chunk ? rest : sizeof chunk;
    const ssize_t got = xbase_pread_full(memo.fd, chunk, want, at);
    if (got <= 0) return XBASE_DECODED_BAD;
    const void* mark =
        std::memchr(chunk, END_OF_TEXT, static_cast<std::size_t>(got));
    if (mark) {
      at += static_cast<std::uint64_t>(static_cast<const unsigned char*>(mark) -
                                       chunk);
      break;
    }
    at += static_cast<std::uint64_t>(got);
  }
  *place = {offset, static_cast<std::size_t>(at - offset), false};
  return 0;
}

// Letters compared without regard to ASCII case.
bool same_letters(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

xbase_memo::~xbase_memo() {
  if (fd >= 0) close(fd);
}

bool xbase_has_memo_fields(const xbase_table* table) {
  for (std::size_t i = 0; i < table->field_count; i++) {
    if (is_memo(table->fields[i])) return true;
  }
  return false;
}

int xbase_memo_path(const char* table_path, const xbase_table* table,
                    char* path, std::size_t size) {
  if (size > 0) path[0] = '\0';
  const bool fox =
      table->version != nullptr && table->version->memo == XBASE_MEMO_FPT;
  const char* first = fox ? "fpt" : "dbt";
  const char* second = fox ? "dbt" : "fpt";
  std::string found = xbase_sibling_path(table_path, first);
  if (found.empty()) found = xbase_sibling_path(table_path, second);
  const int result = found.empty() ? -1 : 0;
  // The expected name follows the case of the table's extension.
  if (found.empty()) found = xbase_sibling_name(table_path, first);
  if (found.size() + 1 > size) {
    if (size > 0) path[0] = '\0';
    return -1;
  }
  std::memcpy(path, found.c_str(), found.size() + 1);
  return result;
}

int xbase_memo_attach(xbase_table* table, const char* path) {
  std::unique_ptr<xbase_memo> memo(new (std::nothrow) xbase_memo{});
  if (!memo) return -1;
  // Opened like the table: without waiting for a writer of a named pipe,
  // and only a regular file is read (a FIFO or a device would block the
  // read or never end).
  memo->fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (memo->fd < 0) return -1;
  struct stat status;
  if (fstat(memo->fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  memo->file_size = static_cast<std::uint64_t>(status.st_size);

  // The format follows the file's extension; a .dbt takes the layout of
  // its table's member of the family, any other name the table's own.
  const std::size_t length = std::strlen(path);
  const bool fpt = length >= 4 && same_letters(path + length - 4, ".fpt");
  const bool dbt = length >= 4 && same_letters(path + length - 4, ".dbt");
  const xbase_memo_format own =
      table->version ? table->version->memo : XBASE_MEMO_DBT3;
  if (fpt) {
    memo->format = XBASE_MEMO_FPT;
  } else if (dbt) {
    memo->format = own == XBASE_MEMO_DBT4 ? XBASE_MEMO_DBT4 : XBASE_MEMO_DBT3;
  } else {
    memo->format = own;
  }

  unsigned char header[22];
  const ssize_t got = xbase_pread_full(memo->fd, header, sizeof header, 0);
  if (got < 0) return -1;
  switch (memo->format) {
    case XBASE_MEMO_FPT:
      // Next free block (4), unused (2), block size (2), high byte first.
      if (got < 8) return -1;
      memo->block_size = std::uint32_t{header[6]} << 8 | header[7];
      break;
    case XBASE_MEMO_DBT4:
      if (got < 22) return -1;
      memo->block_size = std::uint32_t{header[20]} | std::uint32_t{header[21]}
                                                         << 8;
      break;
    case XBASE_MEMO_DBT3: memo->block_size = DBT3_BLOCK; break;
  }
  // Without a block size no pointer can be followed.
  if (memo->block_size == 0) return -1;

  // The longest value decides the room for one; a text memo field whose
  // blocks hold pictures or objects is binary.
  table->memo = std::move(memo);
  std::size_t longest = 0;
  for (std::uint32_t n = 0; n < table->record_count; n++) {
    xbase_record record;
    const int state = xbase_read_view(table, n, &record);
    if (state < 0) break;
    if (state == XBASE_DELETED) continue;
    for (std::size_t i = 0; i < table->field_count; i++) {
      xbase_field& field = table->fields[i];
      if (!is_memo(field)) continue;
      memo_place place;
      if (locate(table, record, i, &place) != 0) continue;
      if (place.length > longest) longest = place.length;
      if (place.length > field.memo_longest) field.memo_longest = place.length;
      if (place.binary && place.length > 0) field.flags |= XBASE_FIELD_BINARY;
    }
  }
  table->memo->buffer.reset(
      new (std::nothrow) unsigned char[longest > 0 ? longest : 1]);
  if (!table->memo->buffer) {
    table->memo.reset();
    return -1;
  }
  table->memo->longest = longest;
  return 0;
}

int xbase_memo_value(const xbase_table* table, const xbase_record& record,
                     std::size_t i, xbase_span* value, bool* binary) {
  if (!table->memo) return XBASE_DECODED_NULL;
  xbase_memo& memo = *table->memo;
  memo_place place;
  if (locate(table, record, i, &place) != 0) return XBASE_DECODED_BAD;
  // Measured when the file was attached, field by field: callers size
  // their buffers from the field's longest value, so a longer one (the
  // file changed since) is refused whatever room another field has.
  if (place.length > table->fields[i].memo_longest ||
      place.length > memo.longest) {
    return XBASE_DECODED_BAD;
  }
  if (place.length > 0 &&
      xbase_pread_full(memo.fd, memo.buffer.get(), place.length,
                       place.offset) != static_cast<ssize_t>(place.length)) {
    return XBASE_DECODED_BAD;
  }
  *value = {memo.buffer.get(), place.length};
  *binary = place.binary;
  return 0;
}
