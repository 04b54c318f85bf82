// Value text: what each value of a row becomes in its field.
#include "export/values.h"

#include <cstdio>
#include <cstring>

#include "common/strcase.h"
#include "export/messages.h"
#include "xbase/xbase_types.h"

namespace {

// Copies size bytes of text into slot, cut to the slot's width. Returns
// false when the record will not hold all of text: it was cut, or holds a
// NUL, which ends the value in the record.
bool copy_text(xbase_value* slot, const char* text, std::size_t size) {
  std::size_t kept = size > slot->length ? slot->length : size;
  std::memcpy(slot->value, text, kept);
  slot->value[kept] = '\0';
  return kept == size && std::memchr(text, '\0', kept) == nullptr;
}

void put_text(xbase_value* slot, const char* text, std::size_t size,
              export_column* column, std::uint64_t row) {
  if (!copy_text(slot, text, size)) note_changed(column, row);
}

// BIT values come as their bytes, the most significant first.
void put_bits(xbase_value* slot, const char* text, std::size_t size,
              export_column* column, std::uint64_t row) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; i++) {
    value = value << 8 | static_cast<unsigned char>(text[i]);
  }
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%llu",
                                   static_cast<unsigned long long>(value));
  put_text(slot, digits, static_cast<std::size_t>(length), column, row);
}

// YYYY-MM-DD as YYYYMMDD. The zero date stays blank, as NULL does; any other
// text that is no calendar date (a zero month or day, February 30) is left
// blank too and counted: readers refuse such a date.
void put_date(xbase_value* slot, const char* text, std::size_t size,
              export_column* column, std::uint64_t row) {
  slot->value[0] = '\0';
  if (size == 10 && std::memcmp(text, "0000-00-00", 10) == 0) return;
  bool valid = size == 10 && text[4] == '-' && text[7] == '-';
  int parts[3] = {0, 0, 0};
  const int starts[3] = {0, 5, 8}, sizes[3] = {4, 2, 2};
  for (int p = 0; valid && p < 3; p++) {
    for (int k = 0; k < sizes[p]; k++) {
      const char c = text[starts[p] + k];
      if (c < '0' || c > '9') valid = false;
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  if (valid) {
    const int year = parts[0], month = parts[1], day = parts[2];
    valid = year >= 1 && xbase_date_valid(year, month, day);
  }
  if (!valid || slot->length < 8) {
    note_changed(column, row);
    return;
  }
  std::memcpy(slot->value, text, 4);
  std::memcpy(slot->value + 4, text + 5, 2);
  std::memcpy(slot->value + 6, text + 8, 2);
  slot->value[8] = '\0';
}

// A BOOLEAN as a logical field: 0 is F, every other number T (as SQL
// takes it); a number other than 0 and 1 is counted, since the field
// cannot give it back.
void put_logical(xbase_value* slot, const char* text, std::size_t size,
                 export_column* column, std::uint64_t row) {
  const bool zero = size == 1 && text[0] == '0';
  const bool one = size == 1 && text[0] == '1';
  if (!zero && !one) note_changed(column, row);
  slot->value[0] = zero ? 'F' : 'T';
  slot->value[1] = '\0';
}

}  // namespace

void note_changed(export_column* column, std::uint64_t row) {
  if (column->changed++ == 0) column->first_changed = row;
}

void change_case(char* text, std::size_t size, const export_settings& s) {
  void (*change)(char*) = s.upper_values   ? str_upper
                          : s.lower_values ? str_lower
                                           : nullptr;
  if (!change) return;
  // The case helpers stop at a NUL: each run of bytes between NULs gets a
  // call of its own, so a value with a NUL inside changes as a whole.
  for (std::size_t i = 0; i < size; i += std::strlen(text + i) + 1) {
    change(text + i);
  }
}

// The fixed-point text of a floating value with the column's decimals, or
// the server's own text when no N field of the column's shape holds it.
void put_floating(xbase_value* slot, const char* text, std::size_t size,
                  export_column* column, std::uint64_t row) {
  char fixed[WIDEST_FIELD + 1 + FLOATING_MAX_DECIMALS + 2];
  int integer_width = 0, decimals = 0;
  int length = fixed_point_text(text, size, fixed, &integer_width, &decimals);
  const int wanted = column->shape.decimals;
  if (length >= 0 && decimals <= wanted &&
      integer_width + (wanted ? 1 + wanted : 0) <= slot->length) {
    if (wanted > 0) {
      if (decimals == 0) fixed[length++] = '.';
      for (; decimals < wanted; decimals++) fixed[length++] = '0';
    }
    std::memcpy(slot->value, fixed, static_cast<std::size_t>(length));
    slot->value[length] = '\0';
    return;
  }
  note_changed(column, row);
  copy_text(slot, text, size);
}

int put_column_value(const column_value& v, xbase_value* slot,
                     const row_target& target, std::vector<char>* memo_text) {
  slot->decimals = 0;
  slot->value[0] = '\0';
  char* value = v.text;
  const unsigned long size = v.size;
  export_column* column = v.column;
  const std::uint64_t number = v.row;
  const export_settings& settings = *target.settings;
  export_encoding* encoding = target.encoding;
  if (!value || size == 0) return 0;
  if (column->convert) {
    // -u and -l on the server's text, where a byte below 0x80 is
    // always an ASCII character: in cp932 or cp950 it may be the second
    // byte of a character.
    change_case(value, size, settings);
    const char* text = value;
    char* out = slot->value;
    std::size_t room = slot->length;
    if (column->shape.form == FORM_MEMO) {
      const std::size_t bound = codepage_output_bound(encoding->values, size);
      if (memo_text->size() < bound) memo_text->resize(bound);
      out = memo_text->data();
      room = bound;
    }
    codepage_span span{};
    const std::uint64_t replaced = encoding->values.replaced;
    const int converted =
        codepage_convert(&encoding->values, text, size, out, room, &span);
    if (converted == CODEPAGE_CONVERT_BAD) {
      std::fprintf(export_err(),
                   "Row %llu, column %s: a character that %s cannot "
                   "hold, at byte %zu of the value; "
                   "--encoding-errors=replace writes '?' for it\n",
                   static_cast<unsigned long long>(number), v.column_name,
                   encoding->shown.c_str(), span.bad_offset + 1);
      return -1;
    }
    if (replaced == 0 && encoding->values.replaced != 0) {
      encoding->first_row = number;
      encoding->first_column = v.column_name;
    }
    if (column->shape.form == FORM_MEMO) {
      if (std::memchr(out, MEMO_END, span.out_size) != nullptr) {
        note_changed(column, number);
      }
      const std::int64_t block = memo_append(target.memo, out, span.out_size);
      if (block < 0) {
        std::fprintf(export_err(), "Error writing xbase-file %s\n",
                     target.path);
        return -1;
      }
      std::snprintf(slot->value, slot->length + 1u, "%lld",
                    static_cast<long long>(block));
      return 0;
    }
    slot->value[span.out_size] = '\0';
    if (converted == CODEPAGE_CONVERT_FULL ||
        std::memchr(out, '\0', span.out_size) != nullptr) {
      note_changed(column, number);
    }
    return 0;
  }
  switch (column->shape.form) {
    case FORM_FLOATING: put_floating(slot, value, size, column, number); break;
    case FORM_BITS: put_bits(slot, value, size, column, number); break;
    case FORM_DATE: put_date(slot, value, size, column, number); break;
    case FORM_LOGICAL: put_logical(slot, value, size, column, number); break;
    case FORM_MEMO: {
      change_case(value, size, settings);
      // Readers end a memo text at its first 0x1A.
      if (std::memchr(value, MEMO_END, size) != nullptr) {
        note_changed(column, number);
      }
      const std::int64_t block = memo_append(target.memo, value, size);
      if (block < 0) {
        std::fprintf(export_err(), "Error writing xbase-file %s\n",
                     target.path);
        return -1;
      }
      std::snprintf(slot->value, slot->length + 1u, "%lld",
                    static_cast<long long>(block));
      break;
    }
    default: put_text(slot, value, size, column, number); break;
  }
  if (column->shape.form != FORM_MEMO) {
    change_case(slot->value, std::strlen(slot->value), settings);
  }
  return 0;
}

void make_slots(const export_plan& plan, bool floating, own_slots* out) {
  std::size_t bytes = 0;
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const field_shape& shape = plan.columns[i].shape;
    if (shape.kind == NO_CLASS || (shape.form == FORM_FLOATING) != floating) {
      continue;
    }
    bytes += shape.length + 1u;
  }
  out->text.assign(bytes ? bytes : 1, '\0');
  char* text = out->text.data();
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& column = plan.columns[i];
    const field_shape& shape = column.shape;
    if (shape.kind == NO_CLASS || (shape.form == FORM_FLOATING) != floating) {
      continue;
    }
    xbase_value slot{};
    std::memcpy(slot.name, column.name, sizeof slot.name);
    slot.type = shape.type;
    slot.length = shape.length;
    slot.value = text;
    text += shape.length + 1u;
    out->slots.push_back(slot);
  }
}

std::uint64_t print_changed_values(const export_plan& plan) {
  std::uint64_t total = 0;
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& c = plan.columns[i];
    if (c.changed == 0) continue;
    total += c.changed;
    const unsigned long long n = c.changed, first = c.first_changed;
    switch (c.shape.form) {
      case FORM_FLOATING:
        std::fprintf(export_err(),
                     "Warning: field %s: %llu values need more than %d "
                     "decimals or %lu characters and keep the server's text, "
                     "the first in row %llu\n",
                     c.name, n, FLOATING_MAX_DECIMALS, WIDEST_FIELD, first);
        break;
      case FORM_LOGICAL:
        std::fprintf(export_err(),
                     "Warning: field %s: %llu values are neither 0 nor 1 and "
                     "are written T, the first in row %llu\n",
                     c.name, n, first);
        break;
      case FORM_DATE:
        std::fprintf(export_err(),
                     "Warning: field %s: %llu values are no calendar date and "
                     "are left blank, the first in row %llu\n",
                     c.name, n, first);
        break;
      case FORM_MEMO:
        std::fprintf(export_err(),
                     "Warning: field %s: %llu values hold the byte 0x1A, "
                     "where readers end a memo, the first in row %llu\n",
                     c.name, n, first);
        break;
      default:
        std::fprintf(export_err(),
                     "Warning: field %s: %llu values cut (to the field's %d "
                     "bytes, or at a NUL byte), the first in row %llu\n",
                     c.name, n, int{c.shape.length}, first);
        break;
    }
  }
  return total;
}
