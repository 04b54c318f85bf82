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
