// One list entry's text: names, quotes, trailing switch items; sequence suffixes; list extensions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mediaio/list/entry_text.hpp"

namespace {

using mox::mediaio::EntryText;
using mox::mediaio::ParseEntryText;

// "name|S10|E-5|L2" with only the switches that were written.
std::string show(const EntryText& e) {
  // Builds the compact form the expectations use: the name, then each switch only when its has_
  // flag is set, always in S, E, L order whatever the input order. A switch written as zero still
  // shows, so "a.avi /L0" gives "a.avi|L0".
  std::string s = e.name;
  if (e.sw.has_start) s += "|S" + std::to_string(e.sw.start);
  if (e.sw.has_end) s += "|E" + std::to_string(e.sw.end);
  if (e.sw.has_repeat) s += "|L" + std::to_string(e.sw.repeat);
  return s;
}

// Only the unbroken run of valid switch tokens at the end counts. "a.avi /S5 b /E2" keeps "/S5 b"
// in the name because "b" breaks the run. The first token always stays the name, so "/S5" alone is
// a name and "/S5 /E3" is the name "/S5" with E3. Letters match in either case, a later /S
// replaces an earlier one, and an oversized start is held at 2147483647.
TEST(EntryText, Parses) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"a.avi", "a.avi"},
      {"  a.avi \t\r", "a.avi"},
      {"a.avi /S10 /E20 /L3", "a.avi|S10|E20|L3"},
      {"a.avi /s10 /e-5", "a.avi|S10|E-5"},
      {"a.avi /L0", "a.avi|L0"},
      {"a.avi /S1/E9", "a.avi|S1|E9"},
      {"a.avi /S1 /S2", "a.avi|S2"},
      {"a.avi /S99999999999", "a.avi|S2147483647"},
      // Slashes and blanks inside an unquoted name stay in it; only the trailing items are switches.
      {"/home/u/S1/clip.avi", "/home/u/S1/clip.avi"},
      {"/home/u/my clip.avi /S5", "/home/u/my clip.avi|S5"},
      {"my clip /S1.avi", "my clip /S1.avi"},
      {"a.avi /X5", "a.avi /X5"},
      {"a.avi /S5 b /E2", "a.avi /S5 b|E2"},
      {"/S5", "/S5"},
      {"/S5 /E3", "/S5|E3"},
      // Quoted names keep every character between the quotes.
      {"\"my /S1 file.avi\" /S3", "my /S1 file.avi|S3"},
      {"\" spaced \"", " spaced "},
      {"\"a.avi\"/L2", "a.avi|L2"},
      {"\"#1.avi\"", "#1.avi"},
  };
  for (const Case& c : cases) {
    EntryText e;
    std::string problem;
    // ASSERT ends the test at the first refused text and prints the parser's own problem string.
    ASSERT_TRUE(ParseEntryText(c.text, &e, &problem)) << c.text << ": " << problem;
    EXPECT_EQ(show(e), c.want) << c.text;
  }
}

// Problems are matched as substrings, so the message may carry more around these phrases.
// Blank-only text and an empty quoted name both count as no name. After a closing quote only
// switch tokens may follow, and the message quotes the first token that is not one.
TEST(EntryText, Refuses) {
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case cases[] = {
      {"", "no file name"},
      {"   \r", "no file name"},
      {"\"\" /S1", "no file name"},
      {"\"unclosed /S1", "no closing quote"},
      {"\"a.avi\" junk", "unexpected text after the quoted name: junk"},
      {"\"a.avi\" /S1 /X2", "unexpected text after the quoted name: /X2"},
  };
  for (const Case& c : cases) {
    EntryText e;
    std::string problem;
    EXPECT_FALSE(ParseEntryText(c.text, &e, &problem)) << c.text;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << ": " << problem;
  }
}

TEST(EntryText, SwitchTokens) {
  // A token is one or more /S, /E or /L items joined with no blanks, each with a signed decimal
  // number. A bare letter, a lone minus, an unknown letter anywhere, trailing text, a trailing
  // slash or a doubled slash make it false.
  const char* yes[] = {"/S5", "/s-5", "/E0", "/L12", "/S1/E2/L3"};
  const char* no[] = {"", "/S", "/S-", "/X5", "/S5x", "S5", "/S5/", "/S5/Q1", "//S5"};
  for (const char* t : yes) EXPECT_TRUE(mox::mediaio::IsSwitchToken(t)) << t;
  for (const char* t : no) EXPECT_FALSE(mox::mediaio::IsSwitchToken(t)) << t;
}

TEST(EntryText, SequenceNames) {
  struct Case {
    const char* name;
    const char* pattern;
    int64_t offset;
    bool has_cap;
    int64_t cap;
  };
  // The suffix is read from the last "*", and only when that "*" comes after the first "?" and
  // reads as digits or digits-digits. Otherwise it stays in the pattern, and the offset defaults
  // to 1 with no cap. A huge offset is held at 1000000000000000.
  const Case cases[] = {
      {"pic???.bmp*1-3", "pic???.bmp", 1, true, 3},
      {"clip2_00??.tga*0-10", "clip2_00??.tga", 0, true, 10},
      {"a?.bmp", "a?.bmp", 1, false, 0},
      {"a?.bmp*5", "a?.bmp", 5, false, 0},
      {"a*3?.bmp", "a*3?.bmp", 1, false, 0},      // the "*" stands before the first "?"
      {"a?.bmp*x", "a?.bmp*x", 1, false, 0},      // not a number: part of the name
      {"a?.bmp*1-", "a?.bmp*1-", 1, false, 0},
      {"a?.bmp*-1", "a?.bmp*-1", 1, false, 0},
      {"a?b*2-4*1-2", "a?b*2-4", 1, true, 2},     // the last "*" counts
      {"a?*99999999999999999999", "a?", 1000000000000000, false, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(mox::mediaio::IsSequenceName(c.name)) << c.name;
    const auto s = mox::mediaio::ParseSequenceName(c.name);
    EXPECT_EQ(s.pattern, c.pattern) << c.name;
    EXPECT_EQ(s.offset, c.offset) << c.name;
    EXPECT_EQ(s.has_cap, c.has_cap) << c.name;
    if (c.has_cap) {
      EXPECT_EQ(s.cap, c.cap) << c.name;
    }
  }
  EXPECT_FALSE(mox::mediaio::IsSequenceName("plain.bmp"));
  // The second argument skips that many leading characters when looking for "?". Here 7 covers
  // exactly "/what?/", so the folder's "?" does not count.
  EXPECT_FALSE(mox::mediaio::IsSequenceName("/what?/plain.bmp", 7));
  EXPECT_TRUE(mox::mediaio::IsSequenceName("/what?/p?.bmp", 7));
}

TEST(EntryText, ListExtension) {
  // The match is case-insensitive and needs ".lst" at the very end of the last path component. A
  // bare ".lst" counts, but a folder named like a list does not.
  const char* yes[] = {"x.lst", "X.LST", "/a/b.LsT", ".lst", "dir.avi/x.lst"};
  const char* no[] = {"x.lst.avi", "dir.lst/x", "x.list", "lst", "x.ls", "x.lstx", ""};
  for (const char* n : yes) EXPECT_TRUE(mox::mediaio::HasListExtension(n)) << n;
  for (const char* n : no) EXPECT_FALSE(mox::mediaio::HasListExtension(n)) << n;
}

}  // namespace
