// Creating tables: fields in memory, header, descriptors, records.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "xbase/xbase.h"
#include "xbase/xbase_memo_write.h"

namespace {

// Appended records are gathered up to this many bytes before one write.
constexpr std::size_t PENDING_BYTES = 128 * 1024;

// Writes all size bytes at position pos of the table's file, retrying after
// interruptions and partial writes. Returns 0, or -1 when the system reports
// an error. The read-ahead window is a copy of the file: when the write
// touches the bytes it holds, it is dropped, so that a later read through
// the same handle sees what was written.
int write_at(xbase_table* table, const unsigned char* buffer, std::size_t size,
             off_t pos) {
  if (table->window_length != 0 &&
      pos < table->window_start +
                static_cast<std::int64_t>(table->window_length) &&
      table->window_start < pos + static_cast<std::int64_t>(size)) {
    table->window_length = 0;
  }
  return xbase_pwrite_full(table->fd, buffer, size, pos);
}

// Places text into a field of record: text at the start, every other type
// ending at the field's last byte; a text longer than the field keeps its
// first length characters. The rest of the field stays as it is (spaces).
void place_text(unsigned char* field, std::size_t length,
                const xbase_type* type, const char* text, std::size_t size) {
  if (size >= length) {
    std::memcpy(field, text, length);
  } else if (type->padding == XBASE_PAD_END) {
    std::memcpy(field, text, size);
  } else {
    std::memcpy(field + (length - size), text, size);
  }
}

// Fills the record buffer from slots: a live record.
void fill_record(xbase_table* table, const xbase_value* slots) {
  unsigned char* record = table->record_buffer.get();
  record[0] = ' ';
  xbase_format_fields(slots, table->field_count, record + 1,
                      table->record_length - 1);
}

// Appends record (record_length bytes): gathered with the other waiting
// ones, or written straight away when there is no memory for that.
int append_buffered_record(xbase_table* table, const unsigned char* record) {
  const std::size_t length = table->record_length;
  const std::int64_t pos =
      table->header_length +
      static_cast<std::int64_t>(table->record_count) * length;
  if (!table->pending) {
    std::size_t size = length > PENDING_BYTES ? length : PENDING_BYTES;
    table->pending.reset(new (std::nothrow) unsigned char[size]);
    table->pending_size = table->pending ? size : 0;
  }
  table->record_count++;
  table->offset = pos;
  if (table->pending_size < length) {
    if (write_at(table, record, length, static_cast<off_t>(pos)) != 0) {
      return -1;
    }
  } else {
    if (table->pending_length + length > table->pending_size &&
        xbase_flush(table) != 0) {
      return -1;
    }
    if (table->pending_length == 0) table->pending_start = pos;
    std::memcpy(table->pending.get() + table->pending_length, record, length);
    table->pending_length += length;
  }
  table->offset = pos + length;
  return 0;
}

}  // namespace

void xbase_format_fields(const xbase_value* slots, std::size_t count,
                         unsigned char* out, std::size_t size) {
  std::memset(out, ' ', size);
  std::size_t target = 0;
  for (std::size_t i = 0; i < count && target < size; i++) {
    const xbase_value& slot = slots[i];
    // Never past the end, whatever the slot claims about its width.
    std::size_t length = slot.length;
    if (target + length > size) length = size - target;
    const char* text = slot.value;
    if (text[0] != '\0') {
      const xbase_type* type = xbase_type_of(slot.type);
      if (type->reprint_decimals && slot.decimals != 0) {
        // Large enough for the first 255 characters of any double printed
        // with up to 255 decimals; snprintf cuts the rest, which no field
        // could hold anyway.
        char number[320];
        int printed =
            std::snprintf(number, sizeof number, "%.*f",
                          static_cast<int>(slot.decimals), std::atof(text));
        std::size_t bytes = printed < 0 ? 0 : static_cast<std::size_t>(printed);
        if (bytes >= sizeof number) bytes = sizeof number - 1;
        place_text(out + target, length, type, number, bytes);
      } else {
        place_text(out + target, length, type, text, std::strlen(text));
      }
    }
    target += slot.length;
  }
}

xbase_table* xbase_create(const char* path, int flags) {
  std::unique_ptr<xbase_table> table(new (std::nothrow) xbase_table{});
  if (!table) return xbase_fail<xbase_table>();
  int fd = (flags & O_CREAT) ? open(path, flags, 0644) : open(path, flags);
  if (fd < 0) return xbase_fail<xbase_table>();
  table->fd = fd;
  table->null_flags = -1;
  table->header_length = XBASE_HEADER_SIZE + 1;
  table->record_length = 1;
  return table.release();
}

int xbase_add_field(xbase_table* table, const char* name, char type,
                    std::uint8_t length, std::uint8_t decimals) {
  if (table->field_count == XBASE_MAX_FIELDS) return -1;
  // The record length is 16 bits wide in the header.
  if (table->record_length + length > 0xFFFF) return -1;
  const std::size_t count = table->field_count;
  const std::size_t record_length = table->record_length + length;

  // Both arrays grow before anything is counted, so a failure leaves the
  // table as it was.
  std::unique_ptr<xbase_field[]> fields(new (std::nothrow)
                                            xbase_field[count + 1]());
  if (!fields) return -1;
  std::unique_ptr<unsigned char[]> record(
      new (std::nothrow) unsigned char[record_length]);
  if (!record) return -1;

  for (std::size_t i = 0; i < count; i++) fields[i] = table->fields[i];
  xbase_field& field = fields[count];
  std::size_t i = 0;
  for (; i < XBASE_NAME_SIZE && name[i] != '\0'; i++) field.name[i] = name[i];
  for (; i <= XBASE_NAME_SIZE; i++) field.name[i] = '\0';
  field.type = type;
  field.length = length;
  field.decimals = decimals;
  field.offset = table->record_length;
  field.info = xbase_type_of(type);
  field.null_bit = -1;
  field.length_bit = -1;

  table->fields = std::move(fields);
  table->record_buffer = std::move(record);
  // A kept slot array has the old layout.
  table->spare_slots.reset();
  table->field_count++;
  table->header_length += XBASE_DESCRIPTOR_SIZE;
  table->record_length = static_cast<std::uint16_t>(record_length);
  return 0;
}

int xbase_flush(xbase_table* table) {
  if (table->pending_length == 0) return 0;
  int result = write_at(table, table->pending.get(), table->pending_length,
                        static_cast<off_t>(table->pending_start));
  table->pending_length = 0;
  return result;
}

int xbase_write_header(xbase_table* table) {
  // The header must not announce records that are not yet in the file.
  if (xbase_flush(table) != 0) return -1;
  unsigned char header[XBASE_HEADER_SIZE] = {};
  header[0] = table->has_memo ? 0x83 : 0x03;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    header[1] = static_cast<unsigned char>(local.tm_year);
    header[2] = static_cast<unsigned char>(local.tm_mon + 1);
    header[3] = static_cast<unsigned char>(local.tm_mday);
  }
  put_le32(header + 4, table->record_count);
  put_le16(header + 8, static_cast<std::uint16_t>(table->header_length));
  put_le16(header + 10, table->record_length);
  header[XBASE_LANGUAGE_DRIVER_OFFSET] = table->language_driver;
  return write_at(table, header, sizeof header, 0);
}

int xbase_write_fields(xbase_table* table) {
  if (xbase_flush(table) != 0) return -1;
  unsigned char descriptor[XBASE_DESCRIPTOR_SIZE] = {};
  off_t pos = XBASE_HEADER_SIZE;
  for (std::size_t i = 0; i < table->field_count; i++) {
    const xbase_field& field = table->fields[i];
    // At most ten characters: byte 10 always stays a NUL.
    std::size_t k = 0;
    for (; k < XBASE_NAME_SIZE - 1 && field.name[k] != '\0'; k++) {
      descriptor[k] = static_cast<unsigned char>(field.name[k]);
    }
    for (; k < XBASE_NAME_SIZE; k++) descriptor[k] = 0;
    descriptor[11] = static_cast<unsigned char>(field.type);
    descriptor[16] = field.length;
    descriptor[17] = field.decimals;
    if (write_at(table, descriptor, sizeof descriptor, pos) != 0) return -1;
    pos += XBASE_DESCRIPTOR_SIZE;
  }
  return write_at(table, &XBASE_TERMINATOR, 1, pos);
}

int xbase_write_record(xbase_table* table, xbase_value* slots,
                       std::uint32_t n) {
  if (!table->record_buffer) return -1;
  const std::size_t length = table->record_length;
  // A number above the count appends: the new record becomes record number
  // record_count and goes where reading looks for that number. In a file
  // this library wrote that is the end of the file; other programs end
  // their tables with an end-of-file byte (0x1A), which the new record
  // overwrites instead of following it.
  const bool append = n > table->record_count;
  const std::int64_t pos =
      table->header_length +
      static_cast<std::int64_t>(append ? table->record_count : n) * length;

  if (!append) {
    if (xbase_flush(table) != 0) return -1;
    table->offset = pos;
    fill_record(table, slots);
    if (write_at(table, table->record_buffer.get(), length,
                 static_cast<off_t>(pos)) != 0) {
      return -1;
    }
    table->offset = pos + length;
    return 0;
  }

  // Appended records are gathered and written together: they follow one
  // another, so the waiting ones always end where the next one begins.
  fill_record(table, slots);
  return append_buffered_record(table, table->record_buffer.get());
}

int xbase_append_record(xbase_table* table, const unsigned char* record) {
  if (!table->record_buffer) return -1;
  return append_buffered_record(table, record);
}

int xbase_like_memo(const xbase_table* model, xbase_memo_format* format) {
  if (model->memo) {
    *format = model->memo->format;
    return 1;
  }
  if (!model->version) return 0;
  const bool announced =
      model->has_memo != 0 || (model->version->memo == XBASE_MEMO_FPT &&
                               (model->table_flags & XBASE_FLAG_MEMO) != 0);
  if (!announced) return 0;
  *format = model->version->memo;
  return 1;
}

xbase_table* xbase_create_like(const char* path, const xbase_table* model,
                               const char* memo_path) {
  const std::size_t header = static_cast<std::size_t>(model->header_length);
  std::unique_ptr<unsigned char[]> bytes(
      new (std::nothrow) unsigned char[header]);
  if (!bytes) return xbase_fail<xbase_table>();
  if (xbase_pread_full(model->fd, bytes.get(), header, 0) !=
      static_cast<ssize_t>(header)) {
    return xbase_fail<xbase_table>();
  }
  put_le32(bytes.get() + 4, 0);

  std::unique_ptr<xbase_table> table(new (std::nothrow) xbase_table{});
  if (!table) return xbase_fail<xbase_table>();
  const std::size_t count = model->field_count;
  table->fields.reset(new (std::nothrow) xbase_field[count > 0 ? count : 1]());
  table->record_buffer.reset(
      new (std::nothrow) unsigned char[model->record_length]);
  if (!table->fields || !table->record_buffer) {
    return xbase_fail<xbase_table>();
  }
  for (std::size_t i = 0; i < count; i++) {
    table->fields[i] = model->fields[i];
    table->fields[i].memo_longest = 0;
  }
  table->field_count = model->field_count;
  table->version = model->version;
  table->null_flags = model->null_flags;
  table->has_memo = model->has_memo;
  table->table_flags = model->table_flags;
  table->language_driver = model->language_driver;
  table->header_length = model->header_length;
  table->record_length = model->record_length;
  table->offset = model->header_length;

  table->fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (table->fd < 0) return xbase_fail<xbase_table>();
  if (xbase_pwrite_full(table->fd, bytes.get(), header, 0) != 0) {
    close(table->fd);
    return xbase_fail<xbase_table>();
  }
  xbase_memo_format format;
  if (memo_path && xbase_like_memo(model, &format)) {
    const int made = model->memo ? xbase_memo_copy(model->memo.get(), memo_path)
                                 : xbase_memo_write_empty(memo_path, format);
    if (made != 0) {
      close(table->fd);
      return xbase_fail<xbase_table>();
    }
  }
  return table.release();
}

int xbase_finish_like(xbase_table* table) {
  int status = xbase_flush(table);
  unsigned char count[4];
  put_le32(count, table->record_count);
  const std::int64_t end =
      table->header_length +
      static_cast<std::int64_t>(table->record_count) * table->record_length;
  if (status == 0 &&
      (write_at(table, count, sizeof count, 4) != 0 ||
       write_at(table, &XBASE_END_MARK, 1, static_cast<off_t>(end)) != 0)) {
    status = -1;
  }
  if (close(table->fd) != 0) status = -1;
  delete table;
  return status;
}
