/*
 * Changes the case of ASCII letters by adding or subtracting 0x20, the distance between 'A' (0x41)
 * and 'a' (0x61), with plain range tests instead of the C library's locale-dependent functions.
 */
#include "common/strcase.h"

void str_upper(char* text) {
  for (; *text; text++) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 0x20);
  }
}

void str_lower(char* text) {
  for (; *text; text++) {
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text + 0x20);
  }
}

void str_upper_n(char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) {
    if (text[i] >= 'a' && text[i] <= 'z') {
      text[i] = static_cast<char>(text[i] - 0x20);
    }
  }
}

void str_lower_n(char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) text[i] = char_lower(text[i]);
}

char char_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  str_lower_n(out.data(), out.size());
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Folding never changes a length, so texts of different sizes cannot match; the loop may then
  // index b by a's size.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    if (char_lower(a[i]) != char_lower(b[i])) return false;
  }
  return true;
}
