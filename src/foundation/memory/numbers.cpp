// Number helpers behind the switch parser, the frame-rate options and the progress texts.
#include <cstdint>
#include <cstring>

#include "foundation/memory/memory.hpp"

namespace mox {
namespace {

uint32_t gcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Divides both values by their common divisor until it is 1, so 6 and 4 become 3 and 2. A zero on
// either side leaves both values untouched.
void reduce(uint32_t& a, uint32_t& b) {
  if (a == 0 || b == 0) return;
  for (;;) {
    const uint32_t g = gcd(a, b);
    if (g == 1) return;
    a /= g;
    b /= g;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits, then optionally "." and more digits, each of which also multiplies the denominator by ten.
// Arithmetic wraps at 32 bits; the fraction comes back reduced.
const char* parse_decimal(const char* p, uint32_t& value, uint32_t& den) {
  value = 0;
  den = 1;
  while (is_digit(*p)) value = value * 10u + static_cast<uint32_t>(*p++ - '0');
  if (*p == '.') {
    ++p;
    while (is_digit(*p)) {
      value = value * 10u + static_cast<uint32_t>(*p++ - '0');
      den *= 10u;
    }
  }
  reduce(value, den);
  return p;
}

// Collects digits lowest first in tmp (at most 20 for 64 bits), then copies them back in reverse.
// Returns the position of the terminating zero so callers can keep appending.
char* write_unsigned(char* out, uint64_t v) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = tmp[--n];
  *out = '\0';
  return out;
}

char* append(char* out, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(out, text, n + 1);
  return out + n;
}

// "N unit" or "N units".
char* write_count(char* out, uint32_t n, const char* unit) {
  out = write_unsigned(out, n);
  *out++ = ' ';
  out = append(out, unit);
  // Only exactly 1 stays singular, so a count of 0 gives "0 milliseconds".
  if (n != 1) out = append(out, "s");
  return out;
}

}  // namespace
}  // namespace mox

extern "C" {

MOX_API void GCDNums(uint32_t* a, uint32_t* b) {
  if (!a || !b) return;
  mox::reduce(*a, *b);
}

MOX_API const char* atofr(const char* text, int32_t* num, uint32_t* den) {
  using namespace mox;
  // Null outputs are redirected to locals so the code below can always write both.
  int32_t dummy_num;
  uint32_t dummy_den;
  if (!num) num = &dummy_num;
  if (!den) den = &dummy_den;
  *num = 0;
  *den = 1;
  if (!text) return text;

  const char* p = text;
  const char first = *p;
  // Returning text itself, with 0 over 1 stored, tells the caller that nothing was parsed.
  if (!is_digit(first) && first != '.' && first != '-') return text;

  const bool negative = (*p == '-');
  if (negative) ++p;
  uint32_t value, d;
  p = parse_decimal(p, value, d);
  // A ';' divides by a second decimal: "2.5;2" is 5/2 over 2/1, giving 5/4. The ';' is consumed
  // even when no digit follows it, and a zero denominator (as from "5;0") comes back as 1.
  if (*p == ';') {
    ++p;
    if (is_digit(*p)) {
      uint32_t value2, d2;
      p = parse_decimal(p, value2, d2);
      value *= d2;
      d *= value2;
      reduce(value, d);
    }
  }
  if (negative) value = 0u - value;
  *num = static_cast<int32_t>(value);
  *den = d != 0 ? d : 1;
  return p;
}

MOX_API int32_t MakeFrameRate(int32_t v) {
  int64_t r;
  if (v == 0) return 0;
  // Values below -1500 pass through as their magnitude, and -1500 to -1 are scaled by 100, so -30
  // gives 3000. A positive v gives 100000 / v, so 25 gives 4000.
  if (v < -1500) {
    r = -static_cast<int64_t>(v);
  } else if (v < 0) {
    r = -static_cast<int64_t>(v) * 100;
  } else {
    r = 100000 / v;
  }
  if (r > INT32_MAX) r = INT32_MAX;  // -INT32_MIN does not fit
  // Nonzero results are raised to at least 5, so v = 30000 gives 3 and then 5. A positive v above
  // 100000 divides to 0 and returns 0.
  if (r != 0 && r < 5) r = 5;
  return static_cast<int32_t>(r);
}

MOX_API char* U32toa(char* buf, uint32_t v) {
  if (!buf) return buf;
  char* out = buf;
  // Values with the top bit set print as a negative int32, so 0xFFFFFFFF gives "-1". Returns the
  // terminator's position, not buf.
  if (v >= 0x80000000u) {
    *out++ = '-';
    v = 0u - v;  // magnitude of the negative value, 0x80000000 included
  }
  return mox::write_unsigned(out, v);
}

MOX_API uint32_t atoU32(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t value = 0;
  while (mox::is_digit(*p)) {
    // Growth stops once the value passes 0x80000000, which already lies beyond either clamp, so
    // long digit runs cannot overflow. For example, "-3000000000" clamps to INT32_MIN.
    if (value <= INT64_C(0x80000000)) value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

MOX_API char* CommaNum(char* buf, uint64_t v) {
  if (!buf) return buf;
  int digits = 0;
  for (uint64_t t = v; t != 0; t /= 10) ++digits;
  if (digits == 0) digits = 1;
  // Adds one comma per full group of three after the first digit, so 1234567 has 7 digits, a
  // length of 9, and prints as "1,234,567".
  const int length = digits + (digits - 1) / 3;
  char* out = buf + length;
  *out = '\0';
  int group = 0;
  do {
    if (group == 3) {
      *--out = ',';
      group = 0;
    }
    *--out = static_cast<char>('0' + v % 10);
    v /= 10;
    ++group;
  } while (v != 0);
  return buf;
}

MOX_API char* GetElapsedTime(char* buf, uint32_t ms) {
  using namespace mox;
  if (!buf) return buf;
  char* out = buf;
  if (ms < 1000) {
    write_count(out, ms, "millisecond");
  } else if (ms < 60000) {
    write_count(out, ms / 1000, "second");
  } else if (ms < 3600000) {
    out = write_count(out, ms / 60000, "minute");
    *out++ = ' ';
    write_count(out, (ms % 60000) / 1000, "second");
  } else {
    // The hour form drops the seconds, so 3723000 ms gives "1 hour 2 minutes".
    out = write_count(out, ms / 3600000, "hour");
    *out++ = ' ';
    write_count(out, (ms % 3600000) / 60000, "minute");
  }
  return buf;
}

}  // extern "C"
