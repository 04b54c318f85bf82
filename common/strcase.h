// ASCII-only case changes of NUL-terminated texts, in place.
//
// Only the letters a-z (0x61-0x7A) and A-Z (0x41-0x5A) change; every other
// byte, 0x80-0xFF included, stays as it is, so texts in any single-byte code
// page keep their national characters untouched.
#ifndef COMMON_STRCASE_H
#define COMMON_STRCASE_H

// Turns every byte a-z of text into A-Z.
void str_upper(char* text);

// Turns every byte A-Z of text into a-z.
void str_lower(char* text);

#endif  // COMMON_STRCASE_H
