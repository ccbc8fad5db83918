// Trimming, word taking and the four switch readers, table-driven.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "moxtools/switches.h"

namespace {

// A heap copy exactly as long as the text, so ASan sees any write past the terminator.
struct Buf {
  // Holds the text, its terminator and extra zero bytes (none by default), so a function writing
  // past the terminator writes past the buffer.
  explicit Buf(const std::string& s, size_t extra = 0) : v(s.begin(), s.end()) {
    v.push_back(0);
    v.resize(v.size() + extra, 0);
  }
  char* p() { return v.data(); }
  std::string str() const { return std::string(v.data()); }
  std::vector<char> v;
};

TEST(Text, Trim) {
  struct Case {
    const char* in;
    const char* trim;
    const char* triml;
  };
  // Trim and TrimAscii must agree, and TrimL cuts only the left; a control byte counts as a blank
  // at the left, but "\x7f" is kept at the right.
  const Case cases[] = {
      {"  \t x y \n", "x y", "x y \n"},
      {"   ", "", ""},
      {"", "", ""},
      {"name\xc3\xa9", "name\xc3\xa9", "name\xc3\xa9"},  // UTF-8 bytes are not blanks
      {"\x01" "a\x7f", "a\x7f", "a\x7f"},
  };
  for (const Case& c : cases) {
    Buf a(c.in), b(c.in), l(c.in);
    Trim(a.p());
    TrimAscii(b.p());
    TrimL(l.p());
    EXPECT_EQ(a.str(), c.trim) << c.in;
    EXPECT_EQ(b.str(), c.trim) << c.in;
    EXPECT_EQ(l.str(), c.triml) << c.in;
  }
}

TEST(Text, RemoveQuotes) {
  // Quotes go only in pairs at both ends after trimming; a lone quote, or one at just one end,
  // stays.
  const char* cases[][2] = {
      {" \"x y\" ", "x y"}, {"\"\"", ""}, {"\"", "\""}, {"\"x", "\"x"}, {"x\"", "x\""}, {"ab", "ab"},
  };
  for (auto& c : cases) {
    Buf b(c[0]);
    RemoveQuotes(b.p());
    EXPECT_EQ(b.str(), c[1]) << c[0];
  }
}

TEST(Text, GetAndRemoveFirst) {
  struct Case {
    const char* in;
    const char* word;
    const char* rest;
    const char* qword;  // GetAndRemoveFirstQuoted
    const char* qrest;
  };
  // A blank ends a word, but one comma after it joins the word ("a , b" takes "a ,"). Only the
  // quoted reader honours quotes: it takes the text inside with blanks trimmed and drops blanks
  // after the closing quote; without one it keeps the opening quote and takes the rest.
  const Case cases[] = {
      {"a , b", "a ,", "b", "a ,", "b"},
      {"a, b", "a,", "b", "a,", "b"},
      {"  a  b  ", "a", "b  ", "a", "b"},
      {"a ,, b", "a ,", ", b", "a ,", ", b"},
      {"", "", "", "", ""},
      {"   ", "", "", "", ""},
      {"\"a b\" c", "\"a", "b\" c", "a b", "c"},
      {"\"a b\",c", "\"a", "b\",c", "a b", ",c"},
      {"\" a \"x", "\"", "a \"x", "a", "x"},
      {"\"a b c ", "\"a", "b c ", "\"a b c", ""},  // no closing quote: the whole rest
      {"caf\xc3\xa9 x", "caf\xc3\xa9", "x", "caf\xc3\xa9", "x"},
  };
  for (const Case& c : cases) {
    Buf t(c.in), q(c.in);
    // A word is never longer than its input, so the input length plus one byte holds any result.
    std::vector<char> w(std::strlen(c.in) + 1), qw(std::strlen(c.in) + 1);
    GetAndRemoveFirst(w.data(), t.p());
    GetAndRemoveFirstQuoted(qw.data(), q.p());
    EXPECT_EQ(std::string(w.data()), c.word) << c.in;
    EXPECT_EQ(t.str(), c.rest) << c.in;
    EXPECT_EQ(std::string(qw.data()), c.qword) << c.in;
    EXPECT_EQ(q.str(), c.qrest) << c.in;
  }
}

TEST(Text, Findchar) {
  const char* s = "abcb";
  EXPECT_EQ(findchar(s, 'b'), s + 1);
  EXPECT_EQ(findchar(s, 'z'), nullptr);
  EXPECT_EQ(findchar(s, 0), nullptr);
  // The byte 0xe9, above 127, is expected to be found.
  EXPECT_NE(findchar("\xe9", 0xe9), nullptr);
}

enum Kind { kFlag, kNum, kFrac, kStr };

struct SwitchCase {
  Kind kind;
  const char* line;
  char letter;
  int found;           // 1 when the switch is there
  const char* after;   // the line afterwards
  long long num = 0;   // number, or fraction numerator
  unsigned den = 1;    // fraction denominator
  const char* value = "";  // text value
};

TEST(Switches, EveryKind) {
  // Letters match in either case; a found switch is cut out with its value, leaving the blanks
  // around it, and the first qualifying one is taken. Numbers stop at the first non-digit and
  // clamp to the int range; ';' separates a fraction's numerator and denominator, and a decimal
  // gives a reduced power-of-ten fraction (1.50 is 3/2).
  const SwitchCase cases[] = {
      // Flags: the end, a blank or "!".."/" after the letter; digits and letters never.
      {kFlag, "/O", 'O', 1, ""},
      {kFlag, "a /O b", 'O', 1, "a  b"},
      {kFlag, "/O-", 'O', 1, "-"},
      {kFlag, "/o", 'O', 1, ""},
      {kFlag, "/O", 'o', 1, ""},
      {kFlag, "/O5", 'O', 0, "/O5"},
      {kFlag, "/Ox", 'O', 0, "/Ox"},
      {kFlag, "/Ox /O", 'O', 1, "/Ox "},
      {kFlag, "/P/L3", 'P', 1, "/L3"},
      {kFlag, "/Px", 'P', 0, "/Px"},
      {kFlag, "/O\xc3\xa9", 'O', 0, "/O\xc3\xa9"},
      {kFlag, "\"/tmp/O\" /O", 'O', 1, "\"/tmp/O\" "},  // a quoted slash is never a switch
      {kFlag, "\"/O", 'O', 0, "\"/O"},
      {kFlag, "/{", '{', 1, ""},
      {kFlag, "/", 'O', 0, "/"},
      // Numbers.
      {kNum, "in.avi /L4 out", 'L', 1, "in.avi  out", 4},
      {kNum, "/L-1", 'L', 1, "", -1},
      {kNum, "/X-12", 'X', 1, "", -12},
      {kNum, "/L", 'L', 0, "/L", 77},
      {kNum, "/L-x", 'L', 0, "/L-x", 77},
      {kNum, "/L.5", 'L', 0, "/L.5", 77},
      {kNum, "/L12.5x", 'L', 1, ".5x", 12},
      {kNum, "/Lx /L7 /L8", 'L', 1, "/Lx  /L8", 7},
      {kNum, "/L99999999999", 'L', 1, "", INT_MAX},
      {kNum, "/L-99999999999", 'L', 1, "", INT_MIN},
      {kNum, "/L2147483647", 'L', 1, "", INT_MAX},
      {kNum, "/L-2147483648", 'L', 1, "", INT_MIN},
      {kNum, "\"a/L5\" /L6", 'L', 1, "\"a/L5\" ", 6},
      {kNum, "/P/L3", 'L', 1, "/P", 3},
      // Fractions through atofr.
      {kFrac, "/X30000;1001", 'X', 1, "", 30000, 1001},
      {kFrac, "/X29.97 x", 'X', 1, " x", 2997, 100},
      {kFrac, "/F25;2", 'F', 1, "", 25, 2},
      {kFrac, "/F-5", 'F', 1, "", -5, 1},
      {kFrac, "/F1.50/L3", 'F', 1, "/L3", 3, 2},
      {kFrac, "/F.5", 'F', 0, "/F.5", 9, 4},
      {kFrac, "/F", 'F', 0, "/F", 9, 4},
      // Text values.
      {kStr, "/P\"a b/c\" rest", 'P', 1, " rest", 0, 1, "a b/c"},
      {kStr, "/P rest /Pv", 'P', 1, "/P rest ", 0, 1, "v"},
      {kStr, "/Pabc/L3", 'P', 1, "/L3", 0, 1, "abc"},
      {kStr, "/P\"open end", 'P', 1, "", 0, 1, "open end"},
      {kStr, "/P\"\"x", 'P', 1, "x", 0, 1, ""},
      {kStr, "/P/L3", 'P', 1, "", 0, 1, "/L3"},
      {kStr, "/P", 'P', 0, "/P", 0, 1, "dflt"},
      {kStr, "/P ", 'P', 0, "/P ", 0, 1, "dflt"},
  };
  for (const SwitchCase& c : cases) {
    Buf line(c.line);
    SCOPED_TRACE(c.line);
    switch (c.kind) {
      case kFlag:
        EXPECT_EQ(GetSwitch(line.p(), c.letter), c.found);
        break;
      case kNum:
        EXPECT_EQ(GetSwitchNum(line.p(), c.letter, 77), c.num);
        break;
      case kFrac: {
        int32_t n = 0;
        uint32_t d = 0;
        // Where the switch is missing, n and d receive the defaults 9 and 4 and the result is 0.
        EXPECT_EQ(GetSwitchFractional(line.p(), c.letter, &n, &d, 9, 4), c.found);
        EXPECT_EQ(n, c.num);
        EXPECT_EQ(d, c.den);
        break;
      }
      case kStr: {
        // Room for the whole line or "dflt" plus a terminator.
        std::vector<char> dst(std::strlen(c.line) + 5);
        EXPECT_EQ(GetSwitchStr(line.p(), c.letter, dst.data(), "dflt"), c.found);
        EXPECT_EQ(std::string(dst.data()), c.value);
        break;
      }
    }
    // A missing switch must leave the line exactly as it was.
    EXPECT_EQ(line.str(), c.after);
  }
}

TEST(Switches, NullDestinationsAndDefaults) {
  Buf line("/Pv");
  // Null destination and default are accepted; the switch is still removed.
  EXPECT_EQ(GetSwitchStr(line.p(), 'P', nullptr, nullptr), 1);
  EXPECT_EQ(line.str(), "");
  char dst[4] = "xyz";
  // The line is now empty, so nothing is found and a null default is written as empty text.
  EXPECT_EQ(GetSwitchStr(line.p(), 'P', dst, nullptr), 0);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(GetSwitchFractional(line.p(), 'F', nullptr, nullptr, 1, 1), 0);
}

TEST(Switches, RemoveMinusSwitches) {
  // A "/-L" removes every earlier /L switch with its value, in either case, and itself; later ones
  // stay, and so do quoted text and a switch inside an open quote.
  const char* cases[][2] = {
      {"/L4 /M5 /-L /L6", " /M5  /L6"},
      {"/l4 /-L", " "},
      {"/L4 /-l", " "},
      {"/P\"a b\" x /-P", " x "},
      {"/P\"a /-P", "/P\"a /-P"},          // inside an open quote: no cancellation
      {"/L4 /-", "/L4 "},                  // a trailing "/-" cuts the line
      {"/-", ""},
      {"/-L", ""},
      {"\"/-L\" /L4", "\"/-L\" /L4"},      // quoted: never a switch
      {"/L4 \"x /-L\"", "/L4 \"x /-L\""},
      {"/Labc/M /-L", "/M "},
      {"/L1 /L2 /-L /-L", "   "},
      {"/P/L3 /-L", "/P "},
      {"//-L", "/"},
      {"/X /- /Y", "/X /Y"},
      {"no switches", "no switches"},
  };
  for (auto& c : cases) {
    Buf b(c[0]);
    RemoveMinusSwitches(b.p());
    EXPECT_EQ(b.str(), c[1]) << c[0];
  }
}

TEST(Switches, RepeatedCallsWalkThroughRepeats) {
  Buf b("/I1 x /I2 /I3");
  std::vector<int> got;
  // Each call cuts out the first /I, so the next call finds the following one; -1 is the stop
  // value, so a real -1 would end the loop early.
  for (int v; (v = GetSwitchNum(b.p(), 'I', -1)) != -1;) got.push_back(v);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(b.str(), " x  ");
}

}  // namespace
