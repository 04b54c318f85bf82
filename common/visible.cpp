/*
 * Turns raw bytes into printable ASCII by escaping the rest in hex.
 */
#include "common/visible.h"

#include <cstring>

std::string visible_bytes(const char* data, std::size_t size) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < size; i++) {
    const unsigned char byte = static_cast<unsigned char>(data[i]);
    // The backslash is escaped too (\x5C), so that a literal \x0A in the data differs from an
    // escaped newline.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += static_cast<char>(byte);
      continue;
    }
    text += "\\x";
    text += HEX[byte >> 4];
    text += HEX[byte & 0x0F];
  }
  return text;
}

std::string visible_text(const char* text) {
  return visible_bytes(text, std::strlen(text));
}
