#include "xbase/xbase_types.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Julian day numbers of the first and the last day that a DATETIME column
// holds: 0001-01-01 and 9999-12-31.
constexpr long FIRST_DAY = 1721426;
constexpr long LAST_DAY = 5373484;
constexpr long MS_PER_DAY = 86400000;

std::uint32_t le32(const unsigned char* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
         std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}
std::uint32_t be32(const unsigned char* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
         std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
}
std::uint64_t le64(const unsigned char* b) {
  return std::uint64_t{le32(b)} | std::uint64_t{le32(b + 4)} << 32;
}
std::uint64_t be64(const unsigned char* b) {
  return std::uint64_t{be32(b)} << 32 | std::uint64_t{be32(b + 4)};
}

bool all_blank(const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) {
    if (bytes[i] != ' ' && bytes[i] != '\0') return false;
  }
  return true;
}

int print_integer(long long value, char* out) {
  return std::snprintf(out, XBASE_DECODED_SIZE, "%lld", value);
}

int print_double(double value, char* out) {
  // SQL has no literal for infinities and NaN.
  if (!std::isfinite(value)) return XBASE_DECODED_NULL;
  // 17 significant digits give back the same double.
  return std::snprintf(out, XBASE_DECODED_SIZE, "%.17g", value);
}

// Day (Julian day number) and milliseconds into the day as an SQL date and
// time, rounded to the second.
int print_datetime(long day, long long ms, char* out) {
  if (ms < 0 || ms >= MS_PER_DAY) return XBASE_DECODED_BAD;
  long long seconds = (ms + 500) / 1000;
  if (seconds == 86400) {
    day++;
    seconds = 0;
  }
  if (day < FIRST_DAY || day > LAST_DAY) return XBASE_DECODED_BAD;
  int year, month, mday;
  xbase_civil_date(day, &year, &month, &mday);
  return std::snprintf(out, XBASE_DECODED_SIZE, "%04d-%02d-%02d %02d:%02d:%02d",
                       year, month, mday, static_cast<int>(seconds / 3600),
                       static_cast<int>(seconds / 60 % 60),
                       static_cast<int>(seconds % 60));
}

// I of FoxPro: a 32-bit two's complement integer, low byte first.
int decode_int_le(const unsigned char* bytes, std::size_t size, char* out) {
  if (size != 4) return XBASE_DECODED_BAD;
  return print_integer(static_cast<std::int32_t>(le32(bytes)), out);
}

// I and + of dBASE 7: high byte first with the sign bit flipped, so that
// the bytes sort as the numbers do.
int decode_int_ordered(const unsigned char* bytes, std::size_t size,
                       char* out) {
  if (size != 4) return XBASE_DECODED_BAD;
  if (all_blank(bytes, size)) return XBASE_DECODED_NULL;
  return print_integer(static_cast<std::int32_t>(be32(bytes) ^ 0x80000000U),
                       out);
}

// B of FoxPro: an IEEE double, low byte first.
int decode_double_le(const unsigned char* bytes, std::size_t size, char* out) {
  if (size != 8) return XBASE_DECODED_BAD;
  double value;
  const std::uint64_t bits = le64(bytes);
  std::memcpy(&value, &bits, sizeof value);
  return print_double(value, out);
}

// O of dBASE 7: an IEEE double, high byte first, ordered like the numbers:
// a positive number has its sign bit set, a negative one all bits flipped.
int decode_double_ordered(const unsigned char* bytes, std::size_t size,
                          char* out) {
  if (size != 8) return XBASE_DECODED_BAD;
  if (all_blank(bytes, size)) return XBASE_DECODED_NULL;
  std::uint64_t bits = be64(bytes);
  bits = (bits & 0x8000000000000000ULL) ? bits ^ 0x8000000000000000ULL : ~bits;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return print_double(value, out);
}

// Y: a 64-bit integer, low byte first, counting ten-thousandths.
int decode_currency(const unsigned char* bytes, std::size_t size, char* out) {
  if (size != 8) return XBASE_DECODED_BAD;
  const std::uint64_t bits = le64(bytes);
  const bool negative = (bits >> 63) != 0;
  // The magnitude as unsigned: the most negative value has no positive
  // counterpart among the signed ones.
  const std::uint64_t magnitude = negative ? ~bits + 1 : bits;
  return std::snprintf(out, XBASE_DECODED_SIZE, "%s%llu.%04llu",
                       negative ? "-" : "",
                       static_cast<unsigned long long>(magnitude / 10000),
                       static_cast<unsigned long long>(magnitude % 10000));
}

// T of Visual FoxPro: the Julian day number and the milliseconds since
// midnight, each 32 bits, low byte first. Zeros or blanks: no value.
int decode_datetime(const unsigned char* bytes, std::size_t size, char* out) {
  if (size != 8) return XBASE_DECODED_BAD;
  if (all_blank(bytes, size)) return XBASE_DECODED_NULL;
  const long day = static_cast<std::int32_t>(le32(bytes));
  const long long ms = static_cast<std::int32_t>(le32(bytes + 4));
  return print_datetime(day, ms, out);
}

// @ of dBASE 7: a double, high byte first, of milliseconds since the start
// of the day before 0001-01-01 (days counted as a proleptic Gregorian
// ordinal).
int decode_timestamp(const unsigned char* bytes, std::size_t size, char* out) {
  if (size != 8) return XBASE_DECODED_BAD;
  if (all_blank(bytes, size)) return XBASE_DECODED_NULL;
  const std::uint64_t bits = be64(bytes);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  if (!std::isfinite(value) || value < 0 ||
      value >= static_cast<double>(LAST_DAY) * MS_PER_DAY) {
    return XBASE_DECODED_BAD;
  }
  const long long total = std::llround(value);
  const long ordinal = static_cast<long>(total / MS_PER_DAY);
  return print_datetime(ordinal + FIRST_DAY - 1, total % MS_PER_DAY, out);
}

// clang-format off
constexpr xbase_type TYPES[] = {
    // letter dialect            kind                   padding          reprint decoder                name
    {'C', XBASE_DIALECT_ANY,    XBASE_KIND_TEXT,        XBASE_PAD_END,   false, nullptr,               "character"},
    {'N', XBASE_DIALECT_ANY,    XBASE_KIND_NUMBER,      XBASE_PAD_START, true,  nullptr,               "number"},
    // F is the floating-point number of dBASE IV and of many GIS writers:
    // the same digits in the same layout as N, written as they come.
    {'F', XBASE_DIALECT_ANY,    XBASE_KIND_NUMBER,      XBASE_PAD_START, false, nullptr,               "float"},
    {'D', XBASE_DIALECT_ANY,    XBASE_KIND_DATE,        XBASE_PAD_START, false, nullptr,               "date"},
    {'L', XBASE_DIALECT_ANY,    XBASE_KIND_LOGICAL,     XBASE_PAD_START, false, nullptr,               "logical"},
    {'M', XBASE_DIALECT_ANY,    XBASE_KIND_MEMO,        XBASE_PAD_START, false, nullptr,               "memo"},
    {'G', XBASE_DIALECT_ANY,    XBASE_KIND_MEMO_BINARY, XBASE_PAD_START, false, nullptr,               "general"},
    {'P', XBASE_DIALECT_ANY,    XBASE_KIND_MEMO_BINARY, XBASE_PAD_START, false, nullptr,               "picture"},
    {'W', XBASE_DIALECT_ANY,    XBASE_KIND_MEMO_BINARY, XBASE_PAD_START, false, nullptr,               "blob"},
    {'B', XBASE_DIALECT_FOX,    XBASE_KIND_DOUBLE,      XBASE_PAD_NONE,  false, decode_double_le,      "double"},
    {'B', XBASE_DIALECT_ANY,    XBASE_KIND_MEMO_BINARY, XBASE_PAD_START, false, nullptr,               "binary"},
    {'I', XBASE_DIALECT_DBASE7, XBASE_KIND_INTEGER,     XBASE_PAD_NONE,  false, decode_int_ordered,    "long"},
    {'I', XBASE_DIALECT_ANY,    XBASE_KIND_INTEGER,     XBASE_PAD_NONE,  false, decode_int_le,         "integer"},
    {'+', XBASE_DIALECT_ANY,    XBASE_KIND_INTEGER,     XBASE_PAD_NONE,  false, decode_int_ordered,    "autoincrement"},
    {'O', XBASE_DIALECT_ANY,    XBASE_KIND_DOUBLE,      XBASE_PAD_NONE,  false, decode_double_ordered, "double"},
    {'Y', XBASE_DIALECT_ANY,    XBASE_KIND_CURRENCY,    XBASE_PAD_NONE,  false, decode_currency,       "currency"},
    {'T', XBASE_DIALECT_ANY,    XBASE_KIND_DATETIME,    XBASE_PAD_NONE,  false, decode_datetime,       "datetime"},
    {'@', XBASE_DIALECT_ANY,    XBASE_KIND_DATETIME,    XBASE_PAD_NONE,  false, decode_timestamp,      "timestamp"},
    {'V', XBASE_DIALECT_ANY,    XBASE_KIND_VARCHAR,     XBASE_PAD_NONE,  false, nullptr,               "varchar"},
    {'Q', XBASE_DIALECT_ANY,    XBASE_KIND_VARBINARY,   XBASE_PAD_NONE,  false, nullptr,               "varbinary"},
    {'0', XBASE_DIALECT_ANY,    XBASE_KIND_SYSTEM,      XBASE_PAD_NONE,  false, nullptr,               "null flags"},
};
// clang-format on

constexpr xbase_type UNKNOWN = {
    '?',   XBASE_DIALECT_ANY, XBASE_KIND_OTHER, XBASE_PAD_START,
    false, nullptr,           "unknown"};

}  // namespace

const xbase_type* xbase_type_of(char letter, xbase_dialect dialect) {
  // A row of the dialect itself comes before the row for every dialect.
  for (const xbase_type& type : TYPES) {
    if (type.letter == letter &&
        (type.dialect == dialect || type.dialect == XBASE_DIALECT_ANY)) {
      return &type;
    }
  }
  return &UNKNOWN;
}

xbase_logical xbase_logical_value(char letter) {
  switch (letter) {
    case 'T':
    case 't':
    case 'Y':
    case 'y': return XBASE_LOGICAL_TRUE;
    case 'F':
    case 'f':
    case 'N':
    case 'n': return XBASE_LOGICAL_FALSE;
    case '?': return XBASE_LOGICAL_UNKNOWN;
    default: return XBASE_LOGICAL_BAD;
  }
}

bool xbase_date_valid(int year, int month, int day) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30,
                                 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

int xbase_date_parse(const char* text, std::size_t size, int* year, int* month,
                     int* day) {
  if (size != 8) return -1;
  int parts[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  for (int p = 0, at = 0; p < 3; p++) {
    for (int k = 0; k < widths[p]; k++, at++) {
      const char c = text[at];
      if (c < '0' || c > '9') return -1;
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  if (!xbase_date_valid(parts[0], parts[1], parts[2])) return -1;
  *year = parts[0];
  *month = parts[1];
  *day = parts[2];
  return 0;
}

long xbase_julian_day(int year, int month, int day) {
  // Days from 0000-03-01, counting years from March so that the leap day
  // ends a year.
  const long y = month <= 2 ? year - 1 : year;
  const long era = y / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe + 1721120;
}

void xbase_civil_date(long julian_day, int* year, int* month, int* day) {
  const long z = julian_day - 1721120;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}
