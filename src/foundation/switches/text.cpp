// Blank trimming and taking words off the front of a line.
#include <cstring>

#include "foundation/switches/text.hpp"
#include "moxtools/switches.h"

using namespace mox::sw;

namespace {

void trim_left(char* text) {
  size_t i = 0;
  while (text[i] && is_blank(text[i])) ++i;
  if (i) std::memmove(text, text + i, std::strlen(text + i) + 1);
}

void trim_right(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && is_blank(text[n - 1])) --n;
  text[n] = 0;
}

// Copies n characters of src to dst, terminates it and trims it.
void take(char* dst, const char* src, size_t n) {
  if (!dst) return;
  std::memmove(dst, src, n);
  dst[n] = 0;
  trim_right(dst);
  trim_left(dst);
}

// Length of the unquoted first word of text (which starts with a non-blank): the word, the blanks
// after it and then one comma.
size_t word_length(const char* text) {
  size_t i = 0;
  while (text[i] && !is_blank(text[i])) ++i;
  while (text[i] && is_blank(text[i])) ++i;
  if (text[i] == ',') ++i;
  return i;
}

}  // namespace

extern "C" {

MOX_API void Trim(char* text) {
  if (!text) return;
  trim_right(text);
  trim_left(text);
}

MOX_API void TrimAscii(char* text) { Trim(text); }

MOX_API void TrimL(char* text) {
  if (text) trim_left(text);
}

MOX_API void RemoveQuotes(char* text) {
  if (!text) return;
  Trim(text);
  size_t n = std::strlen(text);
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
    std::memmove(text, text + 1, n - 2);
    text[n - 2] = 0;
  }
}

MOX_API void GetAndRemoveFirst(char* dst, char* text) {
  if (!text) {
    if (dst) *dst = 0;
    return;
  }
  trim_left(text);
  const size_t n = word_length(text);
  take(dst, text, n);
  std::memmove(text, text + n, std::strlen(text + n) + 1);
  trim_left(text);
}

MOX_API void GetAndRemoveFirstQuoted(char* dst, char* text) {
  if (!text) {
    if (dst) *dst = 0;
    return;
  }
  trim_left(text);
  size_t consumed;
  if (text[0] == '"') {
    const char* close = std::strchr(text + 1, '"');
    if (close) {
      take(dst, text + 1, static_cast<size_t>(close - text - 1));
      consumed = static_cast<size_t>(close - text) + 1;
    } else {
      consumed = std::strlen(text);
      take(dst, text, consumed);
    }
  } else {
    consumed = word_length(text);
    take(dst, text, consumed);
  }
  std::memmove(text, text + consumed, std::strlen(text + consumed) + 1);
  Trim(text);
}

MOX_API char* findchar(const char* text, int ch) {
  if (!text) return nullptr;
  const char c = static_cast<char>(ch);
  if (c == 0) return nullptr;
  for (; *text; ++text) {
    if (*text == c) return const_cast<char*>(text);
  }
  return nullptr;
}

}  // extern "C"
