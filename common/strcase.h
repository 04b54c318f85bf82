// ASCII-only case changes of NUL-terminated texts, in place.
//
// Only the letters a-z (0x61-0x7A) and A-Z (0x41-0x5A) change; every other
// byte, 0x80-0xFF included, stays as it is, so texts in any single-byte code
// page keep their national characters untouched.
#ifndef COMMON_STRCASE_H
#define COMMON_STRCASE_H

#include <cstddef>
#include <string>
#include <string_view>

// Turns every byte a-z of text into A-Z.
void str_upper(char* text);

// Turns every byte A-Z of text into a-z.
void str_lower(char* text);

// The same for the size bytes at text (NUL bytes among them stay).
void str_upper_n(char* text, std::size_t size);
void str_lower_n(char* text, std::size_t size);

// c in lower case, when it is A-Z.
char char_lower(char c);

// A copy of text with A-Z in lower case.
std::string lowered(std::string_view text);

// True when a and b are equal but for the case of their ASCII letters.
bool equal_ignoring_case(std::string_view a, std::string_view b);

#endif  // COMMON_STRCASE_H
