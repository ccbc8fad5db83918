/*
 * Table tests for the numeric helpers in moxtools/memory.h. They cover parsing a rational with
 * atofr, reducing a pair with GCDNums, MakeFrameRate's mapping, signed decimal output with U32toa,
 * parsing with atoU32, comma grouping, and elapsed-time text. Each case pins the exact output, and
 * where a helper returns a pointer, the exact end it returns.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "moxtools/memory.h"

namespace {

// atofr reads a decimal, optionally followed by ';' and a divisor, and returns the reduced
// fraction. "1.50" gives 150/100 = 3/2. "1.5;2" gives 3/2 ÷ 2 = 3/4. "-2.5;0.5" gives -5. A ";0"
// divisor leaves the denominator at 1. A leading '+' consumes nothing.
TEST(Numbers, Atofr) {
  struct Case {
    const char* text;
    int32_t num;
    uint32_t den;
    size_t consumed;
  } cases[] = {
      {"1.50", 3, 2, 4},         {"5;x", 5, 1, 2},          {".5", 1, 2, 2},
      {"-5", -5, 1, 2},          {"30000;1001", 30000, 1001, 10}, {"x", 0, 1, 0},
      {"29.97", 2997, 100, 5},   {"25;2", 25, 2, 4},        {"1.5;2", 3, 4, 5},
      {"30;0", 30, 1, 4},        {"", 0, 1, 0},             {"12 fps", 12, 1, 2},
      {"-2.5;0.5", -5, 1, 8},    {"+3", 0, 1, 0},           {"0", 0, 1, 1},
  };
  for (const Case& c : cases) {
    // The sentinel 99 shows the outputs are written even when nothing parses ("x" gives 0/1).
    int32_t num = 99;
    uint32_t den = 99;
    const char* end = atofr(c.text, &num, &den);
    EXPECT_EQ(num, c.num) << c.text;
    EXPECT_EQ(den, c.den) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
  }
}

// 200-digit runs overflow any 32-bit value. The whole text must still be consumed, and the
// denominator must stay nonzero.
TEST(Numbers, AtofrSurvivesOverlongDigitRuns) {
  const std::string digits(200, '9');
  const std::string text = digits + "." + digits + ";" + digits;
  int32_t num;
  uint32_t den;
  const char* end = atofr(text.c_str(), &num, &den);
  EXPECT_EQ(static_cast<size_t>(end - text.c_str()), text.size());
  EXPECT_NE(den, 0u);
}

// Both values are divided by their gcd, and a zero operand leaves the pair unchanged.
TEST(Numbers, GcdNums) {
  struct Case {
    uint32_t a, b, ra, rb;
  } cases[] = {{0, 7, 0, 7}, {7, 0, 7, 0}, {12, 18, 2, 3}, {30000, 1001, 30000, 1001},
               {5, 5, 1, 1}, {2997, 100, 2997, 100}, {0xFFFFFFFEu, 2, 0x7FFFFFFFu, 1}};
  for (const Case& c : cases) {
    uint32_t a = c.a, b = c.b;
    GCDNums(&a, &b);
    EXPECT_EQ(a, c.ra);
    EXPECT_EQ(b, c.rb);
  }
}

// Positive inputs 30 and 25 give 100000 / n truncated (3333, 4000), but 100000 and 20001 both give
// 5 and 200000 gives 0. Negative inputs from -1 to -1500 are multiplied by -100, while -1501 and
// -1502 are only negated.
TEST(Numbers, MakeFrameRate) {
  struct Case {
    int32_t in, out;
  } cases[] = {{30, 3333},    {-40, 4000},      {-2000, 2000},   {100000, 5},     {0, 0},
               {25, 4000},    {-1500, 150000},  {-1501, 1501},   {-1, 100},       {-1502, 1502},
               {20001, 5},    {200000, 0},      {INT_MIN, INT_MAX}, {-3, 300}};
  for (const Case& c : cases) EXPECT_EQ(MakeFrameRate(c.in), c.out) << c.in;
}

// The bits print as a signed 32-bit value, so 0xFFFFFFFF gives "-1". Twelve bytes hold
// "-2147483648" plus the NUL.
TEST(Numbers, U32toaWritesSignedDecimalAndReturnsTheEnd) {
  struct Case {
    uint32_t v;
    const char* text;
  } cases[] = {{0, "0"}, {123, "123"}, {0x7FFFFFFFu, "2147483647"}, {0x80000000u, "-2147483648"},
               {0xFFFFFFFFu, "-1"}};
  for (const Case& c : cases) {
    char buf[12];
    char* end = U32toa(buf, c.v);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(end, buf + std::strlen(c.text));
    EXPECT_EQ(*end, '\0');
  }
}

// Leading whitespace is skipped and a sign is accepted. Parsing stops at the first non-digit and
// gives 0 when there are no digits. Overflow saturates to 0x7FFFFFFF or 0x80000000.
TEST(Numbers, AtoU32) {
  struct Case {
    const char* text;
    uint32_t v;
  } cases[] = {{"42", 42},   {"  \t42x", 42},   {"-7", static_cast<uint32_t>(-7)}, {"+9", 9},
               {"abc", 0},   {"", 0},           {"99999999999", 0x7FFFFFFFu},      {"-99999999999", 0x80000000u},
               {"2147483647", 0x7FFFFFFFu}};
  for (const Case& c : cases) EXPECT_EQ(atoU32(c.text), c.v) << c.text;
}

// UINT64_MAX needs 20 digits, 6 commas and a NUL, which is exactly 27 bytes.
TEST(Numbers, CommaNum) {
  struct Case {
    uint64_t v;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {999, "999"},
               {1000, "1,000"},
               {123456, "123,456"},
               {1234567, "1,234,567"},
               {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const Case& c : cases) {
    char buf[27];
    EXPECT_EQ(CommaNum(buf, c.v), buf);
    EXPECT_STREQ(buf, c.text);
  }
}

// Below a second the text shows milliseconds, and below a minute whole seconds (59999 gives 59).
// Longer times show two units with singular forms at 1. 0xFFFFFFFF ms = 4294967 s = 1193 h, 2 min
// and 47 s, so the seconds are dropped.
TEST(Numbers, GetElapsedTime) {
  struct Case {
    uint32_t ms;
    const char* text;
  } cases[] = {{0, "0 milliseconds"},
               {1, "1 millisecond"},
               {999, "999 milliseconds"},
               {1000, "1 second"},
               {59999, "59 seconds"},
               {60000, "1 minute 0 seconds"},
               {61000, "1 minute 1 second"},
               {121999, "2 minutes 1 second"},
               {3600000, "1 hour 0 minutes"},
               {7260000, "2 hours 1 minute"},
               {0xFFFFFFFFu, "1193 hours 2 minutes"}};
  for (const Case& c : cases) {
    char buf[22];
    EXPECT_EQ(GetElapsedTime(buf, c.ms), buf);
    EXPECT_STREQ(buf, c.text);
  }
}

}  // namespace
