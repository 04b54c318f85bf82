// Bytes from a file, made fit for a message: a hostile file must not be
// able to send escape sequences to the user's terminal.
#ifndef COMMON_VISIBLE_H
#define COMMON_VISIBLE_H

#include <cstddef>
#include <string>

// The size bytes at data with every byte that is not printable ASCII (below
// 0x20, 0x7F and above) and the backslash written as \xNN (two capital hex
// digits); every other byte as it is.
std::string visible_bytes(const char* data, std::size_t size);

// visible_bytes of a NUL-terminated text.
std::string visible_text(const char* text);

#endif  // COMMON_VISIBLE_H
