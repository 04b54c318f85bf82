// Floating widths: FLOAT and DOUBLE values without fixed decimals are
// written in fixed point, in fields as wide as the values need.
#include <cstdio>

#include "export/mapping.h"
#include "export/messages.h"

// Collects the significant digits and the place of the point, shifts the point by the exponent,
// then writes the digits out around it. For -1.5e-3 the digits are 15 and the point goes from 1 to
// -2, which gives -0.0015 with integer_width 2 (the sign counts) and decimals 4. Returns the
// length, or -1 for text that is no number or fits no field; out gets no NUL.
int fixed_point_text(const char* text, std::size_t size, char* out,
                     int* integer_width, int* decimals) {
  std::size_t i = 0;
  bool negative = false;
  if (i < size && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    i++;
  }
  // The significant digits without the point, and where the point stands
  // among them. Doubles come with at most 17 significant digits.
  char digits[80];
  int count = 0, point = 0, seen = 0;
  bool after_point = false;
  for (; i < size; i++) {
    const char c = text[i];
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    // Zeros count here too, so 0 passes as a number while a lone sign or point does not.
    seen++;
    if (count == 0 && c == '0') {
      // A leading zero moves the point left when it follows it.
      if (after_point) point--;
      continue;
    }
    if (count == static_cast<int>(sizeof digits)) return -1;
    digits[count++] = c;
    if (!after_point) point++;
  }
  if (seen == 0) return -1;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    bool exponent_negative = false;
    if (i < size && (text[i] == '-' || text[i] == '+')) {
      exponent_negative = text[i] == '-';
      i++;
    }
    int exponent = 0, exponent_digits = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; i++) {
      // Far beyond any double: the result would not fit anyway.
      if (++exponent_digits > 4) return -1;
      exponent = exponent * 10 + (text[i] - '0');
    }
    if (exponent_digits == 0) return -1;
    point += exponent_negative ? -exponent : exponent;
  }
  if (i != size) return -1;
  while (count > 0 && digits[count - 1] == '0') count--;

  int length = 0;
  if (negative) out[length++] = '-';
  // Zero in any spelling, such as 0.000 or 0e5, leaves no digits, and its point means nothing; a
  // sign is kept and counted in the width.
  if (count == 0) {
    out[length++] = '0';
    *integer_width = length;
    *decimals = 0;
    return length;
  }
  // 1200 is held as digits 12 with point 4: no places, four integer digits, the zeros put back on
  // output. 0.05 has point -1: two places.
  const int places = count > point ? count - point : 0;
  const int integer_digits = point > 0 ? point : 1;
  if (places > FLOATING_MAX_DECIMALS) return -1;
  // Checked before any digit is written, because measure_floating's buffer has room for just one
  // character more than WIDEST_FIELD.
  if (length + integer_digits + (places ? 1 + places : 0) >
      static_cast<int>(WIDEST_FIELD)) {
    return -1;
  }
  if (point <= 0) {
    out[length++] = '0';
    out[length++] = '.';
    for (int k = point; k < 0; k++) out[length++] = '0';
    for (int k = 0; k < count; k++) out[length++] = digits[k];
  } else {
    for (int k = 0; k < point; k++) out[length++] = k < count ? digits[k] : '0';
    if (count > point) {
      out[length++] = '.';
      for (int k = point; k < count; k++) out[length++] = digits[k];
    }
  }
  *integer_width = (negative ? 1 : 0) + integer_digits;
  *decimals = places;
  return length;
}

// The two maxima are kept apart since they may come from different rows: 123.5 and 0.25 give 3 and
// 2, later a field of 6. Text without a fixed-point form raises text_width instead; empty text
// changes nothing.
void measure_floating(export_column* column, const char* text,
                      std::size_t size) {
  char fixed[WIDEST_FIELD + 1];
  int integer_width = 0, decimals = 0;
  floating_widths& w = column->widths;
  if (fixed_point_text(text, size, fixed, &integer_width, &decimals) >= 0) {
    if (integer_width > w.integer_width) w.integer_width = integer_width;
    if (decimals > w.decimals) w.decimals = decimals;
  } else if (static_cast<int>(size) > w.text_width) {
    w.text_width = static_cast<int>(size);
  }
}

bool floating_text_kept(const export_plan& plan) {
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& column = plan.columns[i];
    if (column.shape.form == FORM_FLOATING && column.widths.text_width > 0) {
      return true;
    }
  }
  return false;
}

// make_slots sizes its buffers from the shape.length set here, so slots made before a widening are
// too small for the new shape.
void settle_floating_widths(export_plan* plan) {
  for (unsigned int i = 0; i < plan->column_count; i++) {
    export_column& column = plan->columns[i];
    if (column.shape.form != FORM_FLOATING) continue;
    const floating_widths& w = column.widths;
    // At least a digit before the point, also when no row has a value.
    const int integer_width = w.integer_width > 0 ? w.integer_width : 1;
    int width = integer_width + (w.decimals ? 1 + w.decimals : 0);
    if (w.text_width > width) width = w.text_width;
    if (width < 1) width = 1;
    // Integer part and decimals can each fit while their sum does not. The decimals stay, and
    // put_floating falls back to the server's text where the integer part lacks room.
    if (width > static_cast<int>(WIDEST_FIELD)) width = WIDEST_FIELD;
    column.shape.length = static_cast<std::uint8_t>(width);
    column.shape.decimals = static_cast<std::uint8_t>(w.decimals);
  }
}

// Prints the shapes, not the measured widths, so settle_floating_widths has to run first.
void print_widened_fields(const export_plan& plan) {
  std::fprintf(
      export_out(),
      "A later row does not fit the first rows' widths: the records so far "
      "move into a new table with these fields\n");
  for (unsigned int i = 0; i < plan.column_count; i++) {
    const export_column& column = plan.columns[i];
    if (column.shape.kind == NO_CLASS || column.shape.form != FORM_FLOATING) {
      continue;
    }
    std::fprintf(export_out(), "  %s written as %c(%d,%d)\n", column.name,
                 column.shape.type, int{column.shape.length},
                 int{column.shape.decimals});
  }
}
