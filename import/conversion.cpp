// The -e conversion file: a byte map applied to character values.
#include "import/conversion.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files.h"

namespace {

// The conversion file's lines are read through a buffer of this size; a
// longer line is read on as if it were the next one.
constexpr int CONVERT_LINE_SIZE = 256;

void add_entry(conversion* c, unsigned char source, unsigned char target) {
  c->entries++;
  if (c->ended) return;
  if (source == 0) {
    c->ended = true;
    return;
  }
  if (!c->seen[source]) {
    c->seen[source] = true;
    c->map[source] = target;
  }
  if (target == 0) {
    c->ended = true;
    return;
  }
  c->seen[target] = true;
}

// True when text starts with a number as atoi reads one: blanks, an
// optional sign, a digit.
bool starts_with_number(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  if (*text == '+' || *text == '-') text++;
  return *text >= '0' && *text <= '9';
}

// The number at the start of text as atoi reads it, held to the range of
// int instead of overflowing.
int read_int(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Reads the next line piece into line. Returns false at the end of the
// file. *number counts the lines: it moves on after a piece that ended a
// line.
bool next_line(FILE* file, char* line, int* number, bool* line_ended) {
  if (!fgets(line, CONVERT_LINE_SIZE, file)) return false;
  if (*line_ended) (*number)++;
  const std::size_t n = std::strlen(line);
  *line_ended = n > 0 && line[n - 1] == '\n';
  return true;
}

}  // namespace

void init_conversion(conversion* c) {
  for (int b = 0; b < 256; b++) {
    c->map[b] = static_cast<unsigned char>(b);
    c->seen[b] = false;
  }
  c->ended = false;
  c->entries = 0;
  c->on = false;
  c->warnings = 0;
}

// Loads the conversion file path into c: line 1 holds the number of
// entries, each of the next lines one entry of two numbers (source and
// target code, low eight bits kept). A file that breaks off or holds a line
// without two numbers is warned about and the table keeps the entries
// before that line; a file that cannot be opened leaves c off.
int load_conversion(const char* path, int verbosity, conversion* c) {
  init_conversion(c);
  if (!is_regular_file(path)) {
    fprintf(stderr, "Convert file '%s' is not a regular file.\n", path);
    return -1;
  }
  FILE* file = fopen(path, "r");
  if (!file) {
    fprintf(stderr, "Cannot open convert file '%s'.\n", path);
    c->warnings++;
    return 0;
  }
  char line[CONVERT_LINE_SIZE];
  int number = 0;
  bool line_ended = true;
  if (!next_line(file, line, &number, &line_ended)) {
    fprintf(stderr,
            "Warning: convert file '%s' line %d: entry count missing; "
            "table cut to %d entries\n",
            path, 1, 0);
    c->warnings++;
    fclose(file);
    return 0;
  }
  const int declared = read_int(line);
  if (verbosity >= 2) {
    printf("Using conversion table '%s' with %d entries\n", path, declared);
  }
  if (declared < 0) {
    fprintf(stderr,
            "Warning: convert file '%s' line %d: negative entry count; "
            "table cut to %d entries\n",
            path, number, 0);
    c->warnings++;
  }
  // The count comes from the file: it only bounds the reading, and
  // nothing is reserved by it.
  while (c->entries < declared) {
    if (!next_line(file, line, &number, &line_ended)) {
      fprintf(stderr,
              "Warning: convert file '%s' line %d: entry missing; "
              "table cut to %d entries\n",
              path, number + 1, c->entries);
      c->warnings++;
      break;
    }
    char* rest = nullptr;
    const char* first = strtok_r(line, " \t\r\n", &rest);
    const char* second = first ? strtok_r(nullptr, " \t\r\n", &rest) : nullptr;
    if (!first || !second || !starts_with_number(first) ||
        !starts_with_number(second)) {
      fprintf(stderr,
              "Warning: convert file '%s' line %d: entry without two "
              "numbers; table cut to %d entries\n",
              path, number, c->entries);
      c->warnings++;
      break;
    }
    add_entry(c, static_cast<unsigned char>(std::strtol(first, nullptr, 10)),
              static_cast<unsigned char>(std::strtol(second, nullptr, 10)));
  }
  c->on = declared > 0 && c->entries > 0;
  fclose(file);
  return 0;
}
