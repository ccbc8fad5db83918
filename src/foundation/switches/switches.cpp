// Reading "/X" switches out of a command line, and cancelling them with "/-X".
//
// A switch is a slash outside any double-quoted stretch, a letter, and a value of one of four kinds
// (none, number, fraction, text). Reading a switch removes its characters; the blank after it stays,
// so repeated calls walk through repeated switches. The line only ever shrinks.
#include <cstdint>
#include <cstring>

#include "foundation/switches/text.hpp"
#include "moxtools/memory.h"
#include "moxtools/switches.h"

using namespace mox::sw;

namespace {

bool starts_number(const char* p) { return is_digit(p[0]) || (p[0] == '-' && is_digit(p[1])); }

}  // namespace

extern "C" {

MOX_API int GetSwitch(char* line, char letter) {
  if (!line) return 0;
  // The character after the letter must end the switch: the end, a blank or "!" to "/".
  long at = find_switch(line, letter,
                        [](const char* p) { return static_cast<unsigned char>(*p) <= 0x2F; });
  if (at < 0) return 0;
  cut(line, std::strlen(line), static_cast<size_t>(at), 2);
  return 1;
}

MOX_API int32_t GetSwitchNum(char* line, char letter, int32_t def) {
  if (!line) return def;
  long at = find_switch(line, letter, starts_number);
  if (at < 0) return def;
  const char* p = line + at + 2;
  bool neg = *p == '-';
  if (neg) ++p;
  // Saturate rather than wrap: 2^31 is the largest magnitude that matters.
  int64_t v = 0;
  while (is_digit(*p)) {
    if (v <= INT64_C(0x80000000)) v = v * 10 + (*p - '0');
    ++p;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  const size_t len = std::strlen(line);
  cut(line, len, static_cast<size_t>(at), static_cast<size_t>(p - (line + at)));
  return static_cast<int32_t>(v);
}

MOX_API int GetSwitchFractional(char* line, char letter, int32_t* num, uint32_t* den,
                                int32_t defnum, uint32_t defden) {
  long at = line ? find_switch(line, letter, starts_number) : -1;
  if (at < 0) {
    if (num) *num = defnum;
    if (den) *den = defden;
    return 0;
  }
  const size_t len = std::strlen(line);
  char* p = line + at + 2;
  int32_t n = 0;
  uint32_t d = 1;
  const char* end = atofr(p, &n, &d);
  // atofr reads at least the first digit; keep the cut inside the line whatever it reports.
  if (!end || end < p) end = p;
  if (end > line + len) end = line + len;
  if (num) *num = n;
  if (den) *den = d;
  cut(line, len, static_cast<size_t>(at), static_cast<size_t>(end - (line + at)));
  return 1;
}

MOX_API int GetSwitchStr(char* line, char letter, char* dst, const char* def) {
  long at = line ? find_switch(line, letter, [](const char* p) { return !is_blank(*p); }) : -1;
  if (at < 0) {
    if (dst) {
      if (def) {
        std::memmove(dst, def, std::strlen(def) + 1);
      } else {
        *dst = 0;
      }
    }
    return 0;
  }
  const size_t len = std::strlen(line);
  const char* p = line + at + 2;
  const char* value;
  size_t value_len;
  const char* end;
  if (*p == '"') {
    value = p + 1;
    const char* close = std::strchr(value, '"');
    value_len = close ? static_cast<size_t>(close - value) : std::strlen(value);
    end = close ? close + 1 : value + value_len;
  } else {
    // The value starts with whatever follows the letter and runs to a blank, a slash or the end.
    size_t j = 1;
    while (p[j] && !is_blank(p[j]) && p[j] != '/') ++j;
    value = p;
    value_len = j;
    end = p + j;
  }
  if (dst) {
    std::memmove(dst, value, value_len);
    dst[value_len] = 0;
  }
  cut(line, len, static_cast<size_t>(at), static_cast<size_t>(end - (line + at)));
  return 1;
}

MOX_API void RemoveMinusSwitches(char* s) {
  if (!s) return;
  size_t n = std::strlen(s);
  size_t p = 0;
  bool quoted = false;
  while (p < n) {
    const char c = s[p];
    if (c == '"') {
      quoted = !quoted;
      ++p;
      continue;
    }
    if (c != '/' || quoted || s[p + 1] != '-') {
      ++p;
      continue;
    }
    if (s[p + 2] == 0) {  // a trailing "/-" cuts the line
      s[p] = 0;
      return;
    }
    const char x = upper(s[p + 2]);
    // Remove every earlier "/x" with its value. Values never reach past the cancelling switch.
    size_t i = 0;
    bool q = false;
    while (i < p) {
      const char d = s[i];
      if (d == '"') {
        q = !q;
        ++i;
        continue;
      }
      if (d == '/' && !q && i + 1 < p && upper(s[i + 1]) == x) {
        size_t e = i + 2;
        if (e < p && s[e] == '"') {
          ++e;
          while (e < p && s[e] != '"') ++e;
          if (e < p) ++e;  // the closing quote goes too
        } else {
          while (e < p && !is_blank(s[e]) && s[e] != '/') ++e;
        }
        cut(s, n, i, e - i);
        n -= e - i;
        p -= e - i;
        continue;
      }
      ++i;
    }
    cut(s, n, p, 3);
    n -= 3;
    quoted = q;  // the quote state of what now stands before p
  }
}

}  // extern "C"
