// Autoincrement fields and database containers (see xbase_index.h).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "xbase/xbase_index.h"

namespace {

// Both bits have to be set: a descriptor flags byte of 0x04 alone does not mark an autoincrement
// field.
constexpr std::uint8_t VFP_AUTOINCREMENT = 0x0C;
constexpr std::size_t BACKLINK_SIZE = 263;
// The property of a container's Table record that names its primary tag.
constexpr unsigned char CONTAINER_PRIMARY_TAG = 20;

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

// Takes sizes, so neither name needs a terminator. Only A to Z are folded; bytes above 0x7F must
// match exactly.
bool same_name(const char* a, std::size_t a_size, const char* b,
               std::size_t b_size) {
  if (a_size != b_size) return false;
  for (std::size_t i = 0; i < a_size; i++) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// Visual FoxPro's version bytes: only they keep flags in descriptors.
bool is_visual_foxpro(const xbase_table* table) {
  return table->version != nullptr &&
         (table->version->byte == 0x30 || table->version->byte == 0x31 ||
          table->version->byte == 0x32);
}

// The field of table called name, or -1.
long field_named(const xbase_table* table, const char* name) {
  for (std::size_t i = 0; i < table->field_count; i++) {
    if (std::strcmp(table->fields[i].name, name) == 0) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// Owns a table handle.
struct table_guard {
  xbase_table* table;
  ~table_guard() {
    // A failed open is reported by the xbase_fail value, not by null, so that is what must be kept
    // from xbase_close.
    if (table != xbase_fail<xbase_table>()) xbase_close(table);
  }
};

// The primary tag from the PROPERTY memo of the Table record of the
// container t at path, into primary; left empty when the memo file is not
// there or holds no such property.
void table_primary(const char* path, xbase_table* t, const xbase_record& record,
                   long property_field, std::string* primary) {
  if (!t->memo) {
    // The memo file: the container's name with .dct, in the case of its
    // extension.
    std::string memo = path;
    const std::size_t dot = memo.rfind('.');
    // The extension must be a dot and exactly three characters, since three are replaced below:
    // "db.dbc" has size 6 and its dot at 2, which gives 4.
    if (dot == std::string::npos || memo.size() - dot != 4) return;
    // The first letter of the extension decides for all three, so "x.Dbc" leads to "x.DCT".
    const bool upper = memo[dot + 1] >= 'A' && memo[dot + 1] <= 'Z';
    memo.replace(dot + 1, 3, upper ? "DCT" : "dct");
    if (xbase_memo_attach(t, memo.c_str()) != 0) return;
  }
  xbase_span value;
  bool binary = false;
  if (xbase_memo_value(t, record, static_cast<std::size_t>(property_field),
                       &value, &binary) != 0) {
    return;
  }
  std::size_t at = 0;
  // Walks the properties by their lengths. One of length 9 at 0 puts the next at 9. A length below
  // 7 is refused, so the walk moves forward on every turn.
  while (at + 7 <= value.size) {
    const std::size_t length = get_le32(value.data + at);
    // A property holds at least its length, the reserved bytes and its
    // number; it ends inside the memo.
    if (length < 7 || length > value.size - at) return;
    if (value.data[at + 6] == CONTAINER_PRIMARY_TAG) {
      const char* text = reinterpret_cast<const char*>(value.data + at + 7);
      const std::size_t size = length - 7;
      // The text ends at its first NUL or at the end of the property, so a missing terminator does
      // not carry it into the next one. The copy is needed because value points into the memo's
      // shared buffer.
      primary->assign(text, strnlen(text, size));
      return;
    }
    at += length;
  }
}

}  // namespace

// Reads the field's descriptor again from the file, because the counter is not kept in
// xbase_field. Returns 1 with *next and *step set, or 0 with both untouched; a failed read gives 0
// as well.
int xbase_autoincrement(const xbase_table* table, std::size_t i,
                        std::int64_t* next, int* step) {
  if (i >= table->field_count || table->version == nullptr) return 0;
  // With a 32-byte header and 32-byte descriptors, field 2 lies at 32 + 2 * 32 = 96; in dBASE 7 at
  // 68 + 2 * 48 = 164.
  const std::int64_t descriptor =
      table->version->header_size +
      static_cast<std::int64_t>(i) * table->version->descriptor_size;
  unsigned char bytes[48];
  const std::size_t size =
      static_cast<std::size_t>(table->version->descriptor_size);
  if (size > sizeof bytes) return 0;
  if (xbase_pread_full(table->fd, bytes, size, descriptor) !=
      static_cast<ssize_t>(size)) {
    return 0;
  }
  if (table->version->dialect == XBASE_DIALECT_DBASE7) {
    // The counter fills bytes 42 to 45, hence the 46. This layout is given a fixed step of 1.
    if (table->fields[i].type != '+' || size < 46) return 0;
    *next = get_le32(bytes + 42);
    *step = 1;
    return 1;
  }
  if (!is_visual_foxpro(table)) return 0;
  // Past this test, bytes 19 to 22 are the next value, read as signed, and byte 23 is the step, 0
  // to 255.
  if ((bytes[18] & VFP_AUTOINCREMENT) != VFP_AUTOINCREMENT) return 0;
  *next = static_cast<std::int32_t>(get_le32(bytes + 19));
  *step = bytes[23];
  return 1;
}

// Returns 1 with the container's path, 0 when the table names none or its backlink cannot be read,
// and -1 when the path does not fit, the folder cannot be opened or no entry matches.
int xbase_container_path(const char* table_path, const xbase_table* table,
                         char* path, std::size_t size) {
  if (size > 0) path[0] = '\0';
  if (!is_visual_foxpro(table)) return 0;
  // The last 1 steps over the terminator: three fields give 32 + 96 + 1 = 129, so the header
  // length must be at least 129 + 263 = 392.
  const std::int64_t at =
      table->version->header_size +
      std::int64_t{table->field_count} * table->version->descriptor_size + 1;
  // The backlink lies between the terminator and the records.
  if (at + static_cast<std::int64_t>(BACKLINK_SIZE) > table->header_length) {
    return 0;
  }
  char link[BACKLINK_SIZE + 1] = {};
  if (xbase_pread_full(table->fd, link, BACKLINK_SIZE, at) !=
      static_cast<ssize_t>(BACKLINK_SIZE)) {
    return 0;
  }
  link[BACKLINK_SIZE] = '\0';
  std::size_t length = std::strlen(link);
  while (length > 0 && link[length - 1] == ' ') link[--length] = '\0';
  if (length == 0) return 0;
  // The backlink is a path of the system that wrote it: its last part.
  const char* name = link;
  // Each separator moves the start on, so "c:\data\sales.dbc" leaves "sales.dbc". A link that ends
  // in a separator leaves nothing and counts as no container.
  for (const char* c = link; *c; c++) {
    if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
  }
  const std::size_t name_size = std::strlen(name);
  if (name_size == 0) return 0;

  // The folder keeps its slash: "/d/a.dbf" gives "/d/". Without a slash it stays empty and "." is
  // searched instead.
  const char* slash = std::strrchr(table_path, '/');
  const std::string dir =
      slash ? std::string(table_path,
                          static_cast<std::size_t>(slash - table_path) + 1)
            : std::string();
  if (dir.size() + name_size + 1 > size) return -1;
  std::memcpy(path, dir.data(), dir.size());
  // The backlink's own spelling goes in first, so the caller still has a name to report when the
  // search below finds nothing.
  std::memcpy(path + dir.size(), name, name_size + 1);
  DIR* folder = opendir(dir.empty() ? "." : dir.c_str());
  if (!folder) return -1;
  int found = -1;
  // The file's case may differ from the backlink's, so the folder is searched and the first match
  // wins.
  while (const dirent* entry = readdir(folder)) {
    if (same_name(entry->d_name, std::strlen(entry->d_name), name, name_size)) {
      // A match has the same length, so the room checked above is enough for it and its
      // terminator.
      std::memcpy(path + dir.size(), entry->d_name, name_size + 1);
      found = 1;
      break;
    }
  }
  closedir(folder);
  return found;
}

// On -1 both results are empty. On 0 names holds the table's fields in record order, and primary
// may still be empty.
int xbase_container_names(const char* path, const char* name,
                          std::vector<std::string>* names,
                          std::string* primary) {
  names->clear();
  primary->clear();
  table_guard dbc{xbase_open(path, O_RDONLY | O_NONBLOCK)};
  if (dbc.table == xbase_fail<xbase_table>()) return -1;
  xbase_table* t = dbc.table;
  const long id_field = field_named(t, "OBJECTID");
  const long parent_field = field_named(t, "PARENTID");
  const long type_field = field_named(t, "OBJECTTYPE");
  const long name_field = field_named(t, "OBJECTNAME");
  const long property_field = field_named(t, "PROPERTY");
  // PROPERTY may be missing, which only costs the primary tag; the other four are needed to link
  // fields to their table.
  if (id_field < 0 || parent_field < 0 || type_field < 0 || name_field < 0) {
    return -1;
  }
  // Object numbers are 4-byte integers.
  if (t->fields[id_field].length != 4 || t->fields[parent_field].length != 4) {
    return -1;
  }
  const std::size_t wanted = std::strlen(name);
  bool have_table = false;
  std::uint32_t table_id = 0;
  // The first pass finds the table's number, the second gathers the fields whose parent it is. One
  // pass would miss field records that stand before their table's.
  for (int pass = 0; pass < 2; pass++) {
    for (std::uint32_t n = 0; n < t->record_count; n++) {
      xbase_record record;
      const int got = xbase_read_view(t, n, &record);
      // The records lie one after another, so when one cannot be read the pass ends there.
      if (got < 0) break;
      if (got != XBASE_VALID) continue;
      const xbase_span type = xbase_field_value(t, record, type_field);
      const xbase_span object = xbase_field_value(t, record, name_field);
      const char* type_text = reinterpret_cast<const char*>(type.data);
      const char* object_text = reinterpret_cast<const char*>(object.data);
      if (pass == 0 && same_name(type_text, type.size, "Table", 5) &&
          same_name(object_text, object.size, name, wanted)) {
        table_id = get_le32(xbase_field_bytes(t, record, id_field).data);
        have_table = true;
        if (property_field >= 0) {
          table_primary(path, t, record, property_field, primary);
        }
        break;
      }
      if (pass == 1 && same_name(type_text, type.size, "Field", 5) &&
          get_le32(xbase_field_bytes(t, record, parent_field).data) ==
              table_id) {
        // The text lies in the table's read buffer, which later reads may overwrite, so it is
        // copied.
        names->emplace_back(object_text, object.size);
      }
    }
    // Without a Table record the second pass must not run: it would match fields against number 0.
    if (!have_table) return -1;
  }
  return 0;
}
