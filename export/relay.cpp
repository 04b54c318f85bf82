// Rows, spool and relay: every row of the result into a record, directly
// or by way of the spool while the floating widths are not known, and the
// records written so far into a table of wider fields.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "export/messages.h"
#include "export/values.h"
#include "xbase/xbase_copy.h"

namespace {

// Bytes of the spool that stand for a NULL in place of a value's length.
constexpr std::uint32_t SPOOLED_NULL = 0xFFFFFFFFu;

// Owns a slot array until the end of the rows.
struct slots_guard {
  xbase_table* table;
  xbase_value* slots;
  slots_guard(xbase_table* t, xbase_value* s) : table(t), slots(s) {}
  ~slots_guard() {
    if (slots != xbase_fail<xbase_value>()) xbase_free_record(table, slots);
  }
  slots_guard(const slots_guard&) = delete;
  slots_guard& operator=(const slots_guard&) = delete;
};

// After the last row of a result that is read as it comes: an error the
// server or the connection reported ends the run.
int check_result_end(MYSQL* conn) {
  if (mysql_errno(conn) == 0) return 0;
  std::fprintf(export_err(),
               "Error storing query result.\nDetailed report: %s\n",
               mysql_error(conn));
  return -1;
}

// Every so many bytes of records written as the rows come, the disk starts
// on them, so that the closing fsync finds little left to write.
constexpr std::uint64_t WRITEBACK_BYTES = 8u << 20;

void start_writeback(const xbase_table* table, std::uint64_t* written) {
  *written += table->record_length;
  if (*written < WRITEBACK_BYTES) return;
  *written = 0;
  // Only a hint: fsync still waits for every byte.
  sync_file_range(table->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Keeps rows in a spool: every field but the floating ones as its bytes in
// the record (a blank deletion flag, then the fields in order), then each
// floating value's length (SPOOLED_NULL for NULL) and server text.
struct row_spooler {
  own_slots narrow;
  std::size_t narrow_bytes = 1;
  std::vector<unsigned char> record;
  std::vector<char> memo_text;
};

// The bytes a spooled row's record part takes: the deletion flag and every
// field but the floating ones.
std::size_t narrow_record_bytes(const export_plan& plan) {
  std::size_t bytes = 1;
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const field_shape& shape = plan.columns[i].shape;
    if (shape.kind != NO_CLASS && shape.form != FORM_FLOATING) {
      bytes += shape.length;
    }
  }
  return bytes;
}

void spooler_init(const export_plan& plan, row_spooler* sp) {
  make_slots(plan, false, &sp->narrow);
  sp->narrow_bytes = narrow_record_bytes(plan);
  sp->record.assign(sp->narrow_bytes, ' ');
}

// One row of the result as the client library gives it.
struct result_row {
  MYSQL_ROW row;
  const unsigned long* sizes;  // bytes of each value
  const MYSQL_FIELD* fields;   // the result's columns
  std::uint64_t number;        // of the row in the result, from 1
};

// Measures the floating values of row and keeps the row in the target's
// spool. Returns 0, or -1 after printing why.
int spool_row(row_spooler* sp, const result_row& r, const row_target& t) {
  export_plan* plan = t.plan;
  const MYSQL_ROW row = r.row;
  const unsigned long* sizes = r.sizes;
  std::size_t field = 0;
  for (unsigned int i = 0; i < plan->column_count; i++) {
    export_column* column = &plan->columns[i];
    if (column->shape.kind == NO_CLASS) continue;
    if (column->shape.form == FORM_FLOATING) {
      if (row[i]) measure_floating(column, row[i], sizes[i]);
      continue;
    }
    const column_value value{column, r.fields[i].name, row[i], sizes[i],
                             r.number};
    if (put_column_value(value, &sp->narrow.slots[field++], t,
                         &sp->memo_text) != 0) {
      return -1;
    }
  }
  xbase_format_fields(sp->narrow.slots.data(), sp->narrow.slots.size(),
                      sp->record.data() + 1, sp->narrow_bytes - 1);
  if (spool_put(t.spool, sp->record.data(), sp->narrow_bytes) != 0) {
    return spool_failed(t.path);
  }
  for (unsigned int i = 0; i < plan->column_count; i++) {
    if (plan->columns[i].shape.form != FORM_FLOATING) continue;
    std::uint32_t length = SPOOLED_NULL;
    if (row[i]) {
      // A floating value's text is a few dozen bytes at most.
      length = sizes[i] < SPOOLED_NULL ? static_cast<std::uint32_t>(sizes[i])
                                       : SPOOLED_NULL - 1;
    }
    if (spool_put(t.spool, &length, sizeof length) != 0 ||
        (row[i] && spool_put(t.spool, row[i], length) != 0)) {
      return spool_failed(t.path);
    }
  }
  return 0;
}

// Whether every floating value of row goes into the fields as they are now,
// as the fixed-point text it would have in fields as wide as all the rows
// need (so no value that keeps the server's text).
bool row_fits(const export_plan& plan, MYSQL_ROW row,
              const unsigned long* sizes) {
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& column = plan.columns[i];
    if (column.shape.form != FORM_FLOATING || !row[i]) continue;
    char fixed[WIDEST_FIELD + 1];
    int integer_width = 0, decimals = 0;
    if (fixed_point_text(row[i], sizes[i], fixed, &integer_width, &decimals) <
            0 ||
        integer_width > column.widths.integer_width ||
        decimals > column.widths.decimals) {
      return false;
    }
  }
  return true;
}

}  // namespace

int spool_result_rows(MYSQL_RES* result, const row_target& target,
                      std::uint64_t limit, std::uint64_t* rows, bool* ended) {
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  row_spooler sp;
  spooler_init(*target.plan, &sp);
  *ended = false;
  for (std::uint64_t taken = 0; limit == 0 || taken < limit; taken++) {
    MYSQL_ROW row = mysql_fetch_row(result);
    if (!row) {
      *ended = true;
      return check_result_end(target.conn);
    }
    const std::uint64_t number = ++*rows;
    const result_row r{row, mysql_fetch_lengths(result), fields, number};
    if (spool_row(&sp, r, target) != 0) {
      return -1;
    }
  }
  return 0;
}

int write_result_rows(MYSQL_RES* result, const row_target& target,
                      xbase_table* table, std::uint64_t* rows, bool* misfit) {
  export_plan* plan = target.plan;
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  std::vector<char> memo_text;
  slots_guard slots(table, xbase_alloc_record(table));
  if (slots.slots == xbase_fail<xbase_value>()) {
    std::fprintf(export_err(),
                 "Memory allocation error in function write_result_rows\n");
    return -1;
  }
  row_spooler sp;
  std::uint64_t spooled = 0, written = 0;
  *misfit = false;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* sizes = mysql_fetch_lengths(result);
    if (!*misfit && !row_fits(*plan, row, sizes)) {
      *misfit = true;
      spooler_init(*plan, &sp);
    }
    if (*misfit) {
      // This row and every later one wait in the spool for the widths.
      const std::uint64_t number = *rows + ++spooled;
      if (spool_row(&sp, {row, sizes, fields, number}, target) != 0) {
        return -1;
      }
      progress_update(target.meter, number);
      continue;
    }
    const std::uint64_t number = ++*rows;
    std::size_t field = 0;
    for (unsigned int i = 0; i < plan->column_count; i++) {
      export_column* column = &plan->columns[i];
      if (column->shape.kind == NO_CLASS) continue;
      const column_value value{column, fields[i].name, row[i], sizes[i],
                               number};
      if (put_column_value(value, &slots.slots[field++], target, &memo_text) !=
          0) {
        return -1;
      }
    }
    if (xbase_write_record(table, slots.slots, table->record_count + 1) != 0) {
      std::fprintf(export_err(), "Error writing xbase-file %s\n", target.path);
      return -1;
    }
    start_writeback(table, &written);
    progress_update(target.meter, number);
  }
  return check_result_end(target.conn);
}

int relay_records(const xbase_table* from, export_plan* plan, xbase_table* to,
                  const char* path) {
  own_slots floating;
  make_slots(*plan, true, &floating);
  const std::size_t from_length = from->record_length;
  // Many records a read.
  const std::uint32_t per_read = xbase_records_per_read(from, 1u << 20);
  std::vector<unsigned char> chunk(per_read * from_length);
  std::vector<unsigned char> record(to->record_length);
  std::vector<char> text;
  for (std::uint32_t n = 0; n < from->record_count;) {
    std::uint32_t count = from->record_count - n;
    if (count > per_read) count = per_read;
    if (xbase_read_raw_records(from, n, count, chunk.data()) != 0) {
      std::fprintf(export_err(), "Error writing xbase-file %s\n", path);
      return -1;
    }
    for (std::uint32_t k = 0; k < count; k++, n++) {
      const unsigned char* old = chunk.data() + k * from_length;
      record[0] = old[0];
      std::size_t at = 1, to_at = 1, f = 0, slot = 0;
      for (unsigned int i = 0; i < plan->column_count; i++) {
        export_column* column = &plan->columns[i];
        if (column->shape.kind == NO_CLASS) continue;
        const std::size_t old_width = from->fields[f++].length;
        const std::size_t width = column->shape.length;
        if (column->shape.form != FORM_FLOATING) {
          std::memcpy(record.data() + to_at, old + at, width);
        } else {
          // The fixed-point text the value had, written again with the
          // decimals every row needs.
          std::size_t start = at, end = at + old_width;
          while (start < end && old[start] == ' ') start++;
          while (end > start && old[end - 1] == ' ') end--;
          xbase_value* s = &floating.slots[slot++];
          s->value[0] = '\0';
          if (end > start) {
            text.assign(reinterpret_cast<const char*>(old) + start,
                        reinterpret_cast<const char*>(old) + end);
            text.push_back('\0');
            put_floating(s, text.data(), end - start, column, n + 1u);
          }
          xbase_format_fields(s, 1, record.data() + to_at, width);
        }
        at += old_width;
        to_at += width;
      }
      if (xbase_append_record(to, record.data()) != 0) {
        std::fprintf(export_err(), "Error writing xbase-file %s\n", path);
        return -1;
      }
    }
  }
  return 0;
}

int write_spooled_rows(const row_target& target, xbase_table* table,
                       std::uint64_t* rows) {
  export_plan* plan = target.plan;
  row_spool* spool = target.spool;
  const char* path = target.path;
  own_slots floating;
  make_slots(*plan, true, &floating);
  std::vector<unsigned char> narrow(narrow_record_bytes(*plan));
  std::vector<unsigned char> record(table->record_length);
  std::vector<char> text;
  for (;;) {
    const int got = spool_take(spool, narrow.data(), narrow.size());
    if (got == 0) break;
    if (got < 0) return spool_failed(path);
    const std::uint64_t number = ++*rows;
    record[0] = narrow[0];
    std::size_t from = 1, to = 1, k = 0;
    for (unsigned int i = 0; i < plan->column_count; i++) {
      export_column* column = &plan->columns[i];
      const std::size_t width = column->shape.length;
      if (column->shape.kind == NO_CLASS) continue;
      if (column->shape.form != FORM_FLOATING) {
        std::memcpy(record.data() + to, narrow.data() + from, width);
        from += width;
        to += width;
        continue;
      }
      std::uint32_t length = 0;
      const int took = spool_take(spool, &length, sizeof length);
      if (took != 1) {
        if (took == 0) errno = EIO;
        return spool_failed(path);
      }
      xbase_value* slot = &floating.slots[k++];
      slot->value[0] = '\0';
      if (length != SPOOLED_NULL) {
        if (text.size() < length + 1u) text.resize(length + 1u);
        const int took_text =
            length > 0 ? spool_take(spool, text.data(), length) : 1;
        if (took_text != 1) {
          if (took_text == 0) errno = EIO;
          return spool_failed(path);
        }
        text[length] = '\0';
        if (length > 0) {
          put_floating(slot, text.data(), length, column, number);
          change_case(slot->value, std::strlen(slot->value), *target.settings);
        }
      }
      xbase_format_fields(slot, 1, record.data() + to, width);
      to += width;
    }
    if (xbase_append_record(table, record.data()) != 0) {
      std::fprintf(export_err(), "Error writing xbase-file %s\n", path);
      return -1;
    }
    progress_update(target.meter, number);
  }
  return 0;
}
