// Lists and sequences opened from real files in a temporary folder: list text forms, relative names,
// repeats, nesting and its limits, numbered series on disk, passes and rewinding.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mediaio/list/media_list.hpp"
#include "support/media_list/media_list_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

using mox::mediaio::MediaEntry;
using mox::mediaio::MediaList;
using mox::test::LineEnd;
using mox::test::ListText;
using mox::test::MakeSeries;
using mox::test::Quoted;
using mox::test::WriteFile;
using mox::testing::TempDir;

// One pass as "name S.. E.." strings, names shown relative to the folder.
std::vector<std::string> pass(MediaList& list, const std::string& folder) {
  // Calls Next until it returns false. The guard stops after 100000 entries, so a list that never
  // ends fails the comparison instead of hanging. The folder prefix is stripped so expectations
  // stay relative, and repeats are not printed because they show up as repeated entries.
  std::vector<std::string> out;
  MediaEntry e;
  for (int guard = 0; guard < 100000 && list.Next(&e); ++guard) {
    std::string s = e.name;
    if (s.rfind(folder + "/", 0) == 0) s = s.substr(folder.size() + 1);
    if (e.has_start) s += " S" + std::to_string(e.start);
    if (e.has_end) s += " E" + std::to_string(e.end);
    out.push_back(s);
  }
  return out;
}

using Lines = std::vector<std::string>;

// Writes the list folder/name and opens it; fails the test when it does not open.
std::unique_ptr<MediaList> open_list(const TempDir& dir, const std::string& name, const std::string& text) {
  WriteFile(dir.file(name), text);
  std::string error;
  auto list = MediaList::Open(dir.file(name), &error);
  // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. Callers ASSERT
  // on the returned pointer.
  EXPECT_TRUE(list) << error;
  return list;
}

// The error text of opening, or "" when it opened.
std::string open_error(const std::string& name) {
  std::string error;
  auto list = MediaList::Open(name, &error);
  return list ? std::string() : error;
}

// Each case is written with both CR LF and LF endings, in a fresh folder each time. /L3 gives
// three entries, while /L0 and /L-2 each give one. A line whose first non-blank character is "#"
// is a comment.
TEST(MediaList, ListTexts) {
  struct Case {
    const char* what;
    Lines lines;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"switches", {"a.avi", "b.wav /S10", "c.qab /S-500 /E2000 /L2"},
       {"a.avi", "b.wav S10", "c.qab S-500 E2000", "c.qab S-500 E2000"}},
      {"comments and blank lines", {"# made by hand", "", "   ", "a.avi", "  # indented", "b.avi"},
       {"a.avi", "b.avi"}},
      {"quoted names", {Quoted("my clip /S1.avi") + " /E5", Quoted("#hash.avi"), Quoted(" a b ")},
       {"my clip /S1.avi E5", "#hash.avi", " a b "}},
      {"blanks in unquoted names", {"my clip.avi /S3", "two  blanks.wav"}, {"my clip.avi S3", "two  blanks.wav"}},
      {"relative and absolute names", {"sub/x.avi", "../y.avi", "/abs/z.avi"},
       {"sub/x.avi", "../y.avi", "/abs/z.avi"}},
      {"repeat counts", {"a.avi /L3", "b.avi /L0", "c.avi /L-2"}, {"a.avi", "a.avi", "a.avi", "b.avi", "c.avi"}},
      {"only comments", {"# nothing", "#"}, {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    for (LineEnd end : {LineEnd::kCrLf, LineEnd::kLf}) {
      TempDir dir;
      auto list = open_list(dir, "t.lst", ListText(c.lines, end));
      ASSERT_TRUE(list) << c.what;
      EXPECT_FALSE(list->IsSingleFile()) << c.what;
      EXPECT_EQ(pass(*list, dir.path()), c.want) << c.what << (end == LineEnd::kCrLf ? " (CR LF)" : " (LF)");
    }
  }
}

// These texts are raw bytes rather than ListText output, to cover a missing final line end, a
// UTF-8 byte order mark, mixed endings and tabs.
TEST(MediaList, RawTexts) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"no final line end", "a.avi\r\nb.avi", {"a.avi", "b.avi"}},
      {"byte order mark", "\xEF\xBB\xBF" "a.avi\n", {"a.avi"}},
      {"mixed line ends", "a.avi\nb.avi\r\n\r\nc.avi /S2\r\n", {"a.avi", "b.avi", "c.avi S2"}},
      {"tabs around", "\t a.avi /S2 \t\n", {"a.avi S2"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto list = open_list(dir, "t.lst", c.text);
    ASSERT_TRUE(list) << c.what;
    EXPECT_EQ(pass(*list, dir.path()), c.want) << c.what;
  }
}

TEST(MediaList, LongLinesAreNotCut) {
  TempDir dir;
  const std::string long_name = std::string(3000, 'n') + ".avi";
  auto list = open_list(dir, "t.lst", ListText({long_name + " /S7", "b.avi"}));
  ASSERT_TRUE(list);
  EXPECT_EQ(pass(*list, dir.path()), (std::vector<std::string>{long_name + " S7", "b.avi"}));

  // A name past the path capacity is refused, naming the file and line.
  WriteFile(dir.file("u.lst"), ListText({"a.avi", std::string(4100, 'n') + ".avi"}));
  const std::string error = open_error(dir.file("u.lst"));
  EXPECT_NE(error.find("u.lst, line 2: the name is longer than 4095 bytes"), std::string::npos) << error;
}

TEST(MediaList, BadLinesNameFileAndLine) {
  struct Case {
    Lines lines;
    std::string want;
  };
  const Case cases[] = {
      {{"a.avi", "# fine", "\"unclosed.avi /S1"}, "t.lst, line 3: a quoted name has no closing quote"},
      {{"\"a.avi\" /S1 extra"}, "t.lst, line 1: unexpected text after the quoted name: extra"},
      {{"sub.lst /S5"}, "t.lst, line 1: /S and /E cannot be given for a list file"},
      {{"x.avi", "l?.lst*1-2"}, "t.lst, line 2: a numbered sequence cannot name list files"},
      {{"missing.lst"}, "Cannot open the list file "},
  };
  // Each case gets a fresh folder with a valid sub.lst, so only the line under test can fail.
  // Errors are prefixed with the list's file name and line number.
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir.file("sub.lst"), ListText({"a.avi"}));
    WriteFile(dir.file("t.lst"), ListText(c.lines));
    const std::string error = open_error(dir.file("t.lst"));
    EXPECT_NE(error.find(c.want), std::string::npos) << error;
  }
  TempDir dir;
  // The string is built with an explicit length of 13 so that the zero byte stays in the file. A
  // zero byte makes the file count as not text.
  WriteFile(dir.file("z.lst"), std::string("a.avi\n\0b.avi\n", 13));
  EXPECT_NE(open_error(dir.file("z.lst")).find("not a text file"), std::string::npos);
}

// Open also takes one entry's text directly. Switches still leave it a single file, but /L2 or a
// sequence does not. Explicit sequence ends yield every name even though no such files exist.
// Because these names carry no "./", passing "." strips nothing.
TEST(MediaList, NamesGivenDirectly) {
  struct Case {
    std::string name;
    bool single;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"clip.avi", true, {"clip.avi"}},
      {"clip.avi /S5 /E9", true, {"clip.avi S5 E9"}},
      {"my clip.avi /s-40", true, {"my clip.avi S-40"}},
      {"/some/where/S1/clip.avi", true, {"/some/where/S1/clip.avi"}},
      {"clip.avi /L2", false, {"clip.avi", "clip.avi"}},
      {Quoted("a /S1.avi") + " /E3", true, {"a /S1.avi E3"}},
      {"s??.wav*8-10", false, {"s08.wav", "s09.wav", "s10.wav"}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto list = MediaList::Open(c.name, &error);
    ASSERT_TRUE(list) << c.name << ": " << error;
    EXPECT_EQ(list->IsSingleFile(), c.single) << c.name;
    EXPECT_EQ(pass(*list, "."), c.want) << c.name;
  }
  EXPECT_NE(open_error("").find("no file name"), std::string::npos);
  EXPECT_NE(open_error(std::string("a\0b", 3)).find("zero byte"), std::string::npos);
  EXPECT_NE(open_error("/nowhere/at/all.LST").find("Cannot open the list file /nowhere/at/all.LST"),
            std::string::npos);
}

TEST(MediaList, ListExtensionInAnyCase) {
  TempDir dir;
  WriteFile(dir.file("T.LsT"), ListText({"a.avi"}));
  std::string error;
  // A list file given directly can itself carry /L2, which repeats its whole content.
  auto list = MediaList::Open(dir.file("T.LsT") + " /L2", &error);
  ASSERT_TRUE(list) << error;
  EXPECT_FALSE(list->IsSingleFile());
  EXPECT_EQ(pass(*list, dir.path()), (std::vector<std::string>{"a.avi", "a.avi"}));
}

// Names inside inner/in.lst get "inner/" in front and are not normalised, so "../up.avi" becomes
// "inner/../up.avi". Absolute names stay as they are. empty.lst repeated 2000000000 times adds
// nothing, and the pass still ends well within pass's guard.
TEST(MediaList, NestedListsResolveAgainstTheirOwnFolder) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("inner").c_str(), 0700), 0);
  WriteFile(dir.file("inner/in.lst"), ListText({"clip.avi /S3", "../up.avi", "/abs.avi"}));
  WriteFile(dir.file("sub.lst"), ListText({"s1.avi", "s2.avi"}));
  WriteFile(dir.file("empty.lst"), ListText({"# nothing here"}));
  auto list = open_list(dir, "top.lst",
                        ListText({"inner/in.lst", "sub.lst", "empty.lst /L2000000000", "x.avi", "sub.lst /L2"}));
  ASSERT_TRUE(list);
  EXPECT_EQ(pass(*list, dir.path()),
            (std::vector<std::string>{"inner/clip.avi S3", "inner/../up.avi", "/abs.avi", "s1.avi", "s2.avi",
                                      "x.avi", "s1.avi", "s2.avi", "s1.avi", "s2.avi"}));
}

TEST(MediaList, NestingLimit) {
  // lists[0] names lists[1] ... ; the last one names a clip. `count` lists in the chain.
  auto chain = [](const TempDir& dir, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string next = i + 1 < count ? "l" + std::to_string(i + 1) + ".lst" : "leaf.avi";
      WriteFile(dir.file("l" + std::to_string(i) + ".lst"), ListText({next}));
    }
  };
  {
    TempDir dir;
    chain(dir, MediaList::kMaxDepth);
    std::string error;
    auto list = MediaList::Open(dir.file("l0.lst"), &error);
    ASSERT_TRUE(list) << error;
    EXPECT_EQ(pass(*list, dir.path()), (std::vector<std::string>{"leaf.avi"}));
  }
  {
    // With kMaxDepth+1 lists Open fails, and the message expects kMaxDepth to be 8. Opening from
    // l1 leaves exactly kMaxDepth in the chain, so it succeeds.
    TempDir dir;
    chain(dir, MediaList::kMaxDepth + 1);
    EXPECT_NE(open_error(dir.file("l0.lst")).find("nested more than 8 deep"), std::string::npos);
    // The same lists entered one level lower fit again.
    std::string error;
    EXPECT_TRUE(MediaList::Open(dir.file("l1.lst"), &error)) << error;
  }
  {
    // A list reached first shallow and then deeper is refused where it no longer fits.
    TempDir dir;
    chain(dir, MediaList::kMaxDepth);  // l0 .. l7, l7 names leaf.avi
    WriteFile(dir.file("top.lst"), ListText({"l1.lst", "l0.lst"}));
    EXPECT_NE(open_error(dir.file("top.lst")).find("nested more than 8 deep"), std::string::npos);
  }
}

TEST(MediaList, ListsNamingThemselves) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Lines>> files;  // the first is opened
  };
  const Case cases[] = {
      {"directly", {{"self.lst", {"a.avi", "self.lst"}}}},
      {"through another spelling", {{"self.lst", {"./self.lst"}}}},
      {"through another list", {{"a.lst", {"x.avi", "b.lst"}}, {"b.lst", {"y.avi", "a.lst /L3"}}}},
      {"through a link", {{"a.lst", {"link.lst"}}}},
  };
  // A fresh folder per case, with link.lst always pointing at a.lst. In the first two cases the
  // link is never read. Every cycle must be refused by Open itself: a direct self-name,
  // "./self.lst", a loop through b.lst (with or without a repeat), and a symbolic link.
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, lines] : c.files) WriteFile(dir.file(name), ListText(lines));
    ASSERT_EQ(::symlink(dir.file("a.lst").c_str(), dir.file("link.lst").c_str()), 0);
    const std::string error = open_error(dir.file(c.files[0].first));
    EXPECT_NE(error.find("names itself"), std::string::npos) << c.what << ": " << error;
  }
}

TEST(MediaList, SequencesOnDisk) {
  struct Case {
    const char* entry;
    std::vector<std::string> want;
  };
  // The fixture holds pic001–003, f01–05 plus f07 (f06 missing), and d0–d9. /S and /E count
  // positions from 1 at the first number. For "n?.x*0-9 /S3 /E5", positions 1, 2, 3 are n0, n1,
  // n2, so the pass runs n2 to n4. An /E past the range end is held at the range end. /E0 sets no
  // end, and a start above the end gives nothing.
  const Case cases[] = {
      // Explicit ends: every name in the range, whether or not the file exists.
      {"pic???.bmp*1-3", {"pic001.bmp", "pic002.bmp", "pic003.bmp"}},
      {"pic???.bmp*2-5", {"pic002.bmp", "pic003.bmp", "pic004.bmp", "pic005.bmp"}},
      {"n?.x*0-9 /S3 /E5", {"n2.x", "n3.x", "n4.x"}},
      {"n?.x*7-9 /E20", {"n7.x", "n8.x", "n9.x"}},
      {"n??.x /E3", {"n01.x", "n02.x", "n03.x"}},
      {"n?.x*5-3", {}},
      {"s?.x*1-2 /L2", {"s1.x", "s2.x", "s1.x", "s2.x"}},
      // Open-ended: up to the last file before the first gap (f06 is missing, f07 exists).
      {"f??.png", {"f01.png", "f02.png", "f03.png", "f04.png", "f05.png"}},
      {"f??.png*3", {"f03.png", "f04.png", "f05.png"}},
      {"f??.png /S4", {"f04.png", "f05.png"}},
      {"f??.png*7", {"f07.png"}},
      {"f??.png /E0", {"f01.png", "f02.png", "f03.png", "f04.png", "f05.png"}},
      // Open-ended whose first file is missing: that name still comes, so opening it reports it.
      {"g??.png", {"g01.png"}},
      // Open-ended, stopped by the digit places rather than wrapping round to 0.
      {"d?.tga*0", {"d0.tga", "d1.tga", "d2.tga", "d3.tga", "d4.tga", "d5.tga", "d6.tga", "d7.tga", "d8.tga",
                    "d9.tga"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeSeries(dir.path(), "pic", 3, 1, 3, ".bmp");
    MakeSeries(dir.path(), "f", 2, 1, 5, ".png");
    MakeSeries(dir.path(), "f", 2, 7, 7, ".png");
    MakeSeries(dir.path(), "d", 1, 0, 9, ".tga");
    auto list = open_list(dir, "t.lst", ListText({c.entry}));
    ASSERT_TRUE(list) << c.entry;
    EXPECT_EQ(pass(*list, dir.path()), c.want) << c.entry;
    // The same sequence given directly.
    std::string error;
    // dir.file(entry) puts the folder in front of the whole entry text, switches included, so the
    // direct form matches the list form.
    auto direct = MediaList::Open(dir.file(c.entry), &error);
    ASSERT_TRUE(direct) << c.entry << ": " << error;
    EXPECT_FALSE(direct->IsSingleFile());
    EXPECT_EQ(pass(*direct, dir.path()), c.want) << c.entry << " (given directly)";
  }
}

TEST(MediaList, SequenceNumbersBeyondTheirDigits) {
  // An explicit end of 20, a start of 12, and /E11 counted from 1 all need two digits where there
  // is one "?" place, so Open fails.
  for (const char* entry : {"n?.x*1-20", "n?.x*12", "n?.x /E11"}) {
    TempDir dir;
    WriteFile(dir.file("t.lst"), ListText({entry}));
    const std::string error = open_error(dir.file("t.lst"));
    EXPECT_NE(error.find("more digits than its \"?\" places hold"), std::string::npos) << entry << ": " << error;
  }
}

// The "?" in the list's folder must not make every relative name a sequence. Only the entry's own
// text is scanned, matching the skip length in IsSequenceName.
TEST(MediaList, SequencesKeepTheListFoldersQuestionMarks) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("what?").c_str(), 0700), 0);
  MakeSeries(dir.file("what?"), "a", 1, 1, 2, ".x");
  WriteFile(dir.file("what?/t.lst"), ListText({"a?.x", "plain.x"}));
  std::string error;
  auto list = MediaList::Open(dir.file("what?/t.lst"), &error);
  ASSERT_TRUE(list) << error;
  EXPECT_EQ(pass(*list, dir.path()), (std::vector<std::string>{"what?/a1.x", "what?/a2.x", "what?/plain.x"}));
}

TEST(MediaList, AnExistingNameWithQuestionMarksIsNoSequence) {
  TempDir dir;
  // Because a file literally named "lit?.avi" exists, the bare name is that file and keeps its
  // /S4. With a "*1-2" suffix the same name is still a sequence.
  WriteFile(dir.file("lit?.avi"), "x");
  MakeSeries(dir.path(), "lit", 1, 1, 2, ".avi");
  auto list = open_list(dir, "t.lst", ListText({"lit?.avi /S4", "lit?.avi*1-2"}));
  ASSERT_TRUE(list);
  EXPECT_EQ(pass(*list, dir.path()), (std::vector<std::string>{"lit?.avi S4", "lit1.avi", "lit2.avi"}));
  std::string error;
  auto direct = MediaList::Open(dir.file("lit?.avi"), &error);
  ASSERT_TRUE(direct) << error;
  EXPECT_TRUE(direct->IsSingleFile());
}

// sub.lst yields s.avi twice. A second pass with no Rewind must match the first, because finishing
// a pass returns to the start.
TEST(MediaList, PassesAndRewind) {
  TempDir dir;
  WriteFile(dir.file("sub.lst"), ListText({"s.avi /L2"}));
  auto list = open_list(dir, "t.lst", ListText({"a.avi", "sub.lst", "q?.x*1-2"}));
  ASSERT_TRUE(list);
  const std::vector<std::string> all = {"a.avi", "s.avi", "s.avi", "q1.x", "q2.x"};
  EXPECT_EQ(pass(*list, dir.path()), all);
  EXPECT_EQ(pass(*list, dir.path()), all);  // the end of a pass leaves the list at its start

  // Rewinding from the middle of a repeat, a nested list and a sequence.
  for (size_t stop = 1; stop < all.size(); ++stop) {
    MediaEntry e;
    for (size_t i = 0; i < stop; ++i) ASSERT_TRUE(list->Next(&e));
    list->Rewind();
    EXPECT_EQ(pass(*list, dir.path()), all) << "rewound after " << stop;
  }
}

TEST(MediaList, TextInMemory) {
  TempDir dir;
  WriteFile(dir.file("sub.lst"), ListText({"s.avi"}));
  std::string error;
  // The path passed with the text is used as the list's own location. Relative names resolve
  // against its folder, and mem.lst never has to exist.
  auto list = MediaList::OpenText(ListText({"a.avi /S2", "sub.lst"}, LineEnd::kLf), dir.file("mem.lst"), &error);
  ASSERT_TRUE(list) << error;
  EXPECT_EQ(pass(*list, dir.path()), (std::vector<std::string>{"a.avi S2", "s.avi"}));

  // Text standing for an existing list file may not name that file.
  WriteFile(dir.file("on_disk.lst"), ListText({"other.avi"}));
  // The text is refused when it names the very path given as its location, even though the file on
  // disk names something else.
  EXPECT_FALSE(MediaList::OpenText(ListText({"on_disk.lst"}), dir.file("on_disk.lst"), &error));
  EXPECT_NE(error.find("names itself"), std::string::npos) << error;
}

}  // namespace
