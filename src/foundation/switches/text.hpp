// Character classes and the quote-aware switch search shared by the string and switch helpers.
#pragma once

#include <cstddef>
#include <cstring>

namespace mox::sw {

// A blank is any byte from 0x00 to 0x20. Bytes from 0x80 up are ordinary characters, so names in
// UTF-8 keep every byte through trimming and splitting.
inline bool is_blank(char c) { return static_cast<unsigned char>(c) <= 32; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Removes n characters at position at of a string of length len (the terminator moves too);
// at + n <= len.
inline void cut(char* s, size_t len, size_t at, size_t n) {
  std::memmove(s + at, s + at + n, len - at - n + 1);
}

// Index of the first "/" that stands outside a double-quoted stretch, is followed by a character
// that upper-cases to letter (upper-cased too), and whose following text p = line + i + 2 passes
// accept(p). -1 when there is none.
template <class Accept>
long find_switch(const char* line, char letter, Accept accept) {
  const char want = upper(letter);
  bool quoted = false;
  for (size_t i = 0; line[i]; ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c != '/' || quoted) continue;
    const char l = line[i + 1];
    if (l == 0 || upper(l) != want) continue;
    if (accept(line + i + 2)) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace mox::sw
