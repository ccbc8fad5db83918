// The chunk walker: padding of odd sizes, clamping to the enclosing range, lists and their forms,
// lists whose size was never filled in, and the bounds on depth and chunk count.
#include "mediaio/riff/riff_chunks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/riff/riff_writer.hpp"

namespace mox::riff {
namespace {

// One chunk as the walker reported it, with ids turned into text so failures print readably. form
// stays empty for chunks that are not lists.
struct Seen {
  std::string id;
  uint64_t offset, size;
  bool clamped, list;
  std::string form;
};

// Unpacks a four-character id low byte first: the first character is in the lowest eight bits.
std::string id_text(uint32_t id) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(id >> (8 * i));
  return s;
}

// Takes the walker by value and drains it, listing each chunk it yields at its own level. Nested
// lists are not entered.
std::vector<Seen> walk_all(const RiffReader& r, RiffWalker w) {
  std::vector<Seen> out;
  RiffChunk c;
  while (w.next(&c))
    out.push_back({id_text(c.id), c.offset, c.size, c.clamped, c.list, c.list ? id_text(c.form) : ""});
  return out;
}

TEST(RiffWalker, StepsOverPadBytesOfOddChunks) {
  test::RiffBuilder b;
  b.chunk("aaaa", std::vector<uint8_t>(3, 1));
  b.chunk("bbbb", std::vector<uint8_t>(0));
  b.chunk("cccc", std::vector<uint8_t>(5, 2));
  b.chunk("dddd", std::vector<uint8_t>(2, 3));
  const std::vector<uint8_t> bytes = b.image().dense();
  RiffReader r;
  r.attach_memory(bytes);
  const auto seen = walk_all(r, RiffWalker(r, 0, r.size()));
  ASSERT_EQ(seen.size(), 4u);
  // Each chunk takes 8 header bytes plus its data, plus a pad byte when the size is odd. The
  // offsets are therefore 0, 0+8+3+1 = 12, 12+8 = 20 and 20+8+5+1 = 34.
  const uint64_t offsets[] = {0, 12, 20, 34};
  const uint64_t sizes[] = {3, 0, 5, 2};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].offset, offsets[i]) << i;
    EXPECT_EQ(seen[i].size, sizes[i]) << i;
    EXPECT_FALSE(seen[i].clamped);
  }
  EXPECT_EQ(seen[3].id, "dddd");
}

TEST(RiffWalker, ClampsSizesToTheFileAndStopsAtAShortHeader) {
  struct Case {
    const char* name;
    uint32_t size_field;
    size_t trailing;  // bytes after the chunk's real data
    uint64_t size;
    bool clamped;
    bool short_header;
  } cases[] = {
      {"exact", 6, 0, 6, false, false},
      {"past the end", 1000, 0, 6, true, false},
      {"streaming length", 0xFFFFFFFFu, 0, 6, true, false},
      {"partial header after", 6, 5, 6, false, true},
  };
  // A declared size past the data, including all ones, is clamped to the 6 bytes present with
  // clamped set, while declared keeps the original field. Five trailing bytes are too few for
  // another header, so that walk ends with stopped_short.
  for (const Case& c : cases) {
    test::RiffBuilder b;
    b.chunk("data", std::vector<uint8_t>(6, 9), c.size_field);
    b.image().append(std::vector<uint8_t>(c.trailing, 0x41));
    const std::vector<uint8_t> bytes = b.image().dense();
    RiffReader r;
    r.attach_memory(bytes);
    RiffWalker w(r, 0, r.size());
    RiffChunk chunk;
    ASSERT_TRUE(w.next(&chunk)) << c.name;
    EXPECT_EQ(chunk.size, c.size) << c.name;
    EXPECT_EQ(chunk.clamped, c.clamped) << c.name;
    EXPECT_EQ(chunk.declared, c.size_field) << c.name;
    EXPECT_FALSE(w.next(&chunk)) << c.name;
    EXPECT_EQ(w.stopped_short(), c.short_header) << c.name;
  }
}

TEST(RiffWalker, ListsGiveTheirFormAndChildren) {
  test::RiffBuilder b;
  b.begin_list("RIFF", "TEST");
  b.chunk("one ", std::vector<uint8_t>(1, 1));
  b.begin_list("LIST", "sub ");
  b.chunk("two ", std::vector<uint8_t>(4, 2));
  b.end_list();
  b.chunk("thre", std::vector<uint8_t>(2, 3));
  b.end_list();
  const std::vector<uint8_t> bytes = b.image().dense();
  RiffReader r;
  r.attach_memory(bytes);
  RiffWalker top(r, 0, r.size());
  RiffChunk riff;
  ASSERT_TRUE(top.next(&riff));
  EXPECT_TRUE(riff.list);
  EXPECT_EQ(riff.form, FourCC("TEST"));
  const auto kids = walk_all(r, RiffWalker::Children(r, riff));
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].id, "one ");
  EXPECT_EQ(kids[1].id, "LIST");
  EXPECT_EQ(kids[1].form, "sub ");
  EXPECT_EQ(kids[2].id, "thre");
  // "thre" starts after the 12-byte RIFF header, "one " (8 + 1 + 1 pad = 10) and the sub list
  // (12-byte list header plus "two " at 8 + 4 = 24).
  EXPECT_EQ(kids[2].offset, 12u + 10 + 24);
}

TEST(RiffWalker, UnfinishedListSizes) {
  struct Case {
    const char* id;
    uint32_t size_field;
    bool reaches_end;
  } cases[] = {
      {"RIFF", 0, true}, {"RIFF", 0xFFFFFFFFu, true}, {"LIST", 0xFFFFFFFFu, true}, {"LIST", 0, false}};
  // A RIFF size of 0 or all ones, and a LIST size of all ones, run to the end of the file and take
  // kid2 in as a second child. A LIST size of 0 does not.
  for (const Case& c : cases) {
    test::RiffBuilder b;
    b.begin_list(c.id, "form");
    b.chunk("kid1", std::vector<uint8_t>(4, 0));
    b.end_list(c.size_field);
    b.chunk("kid2", std::vector<uint8_t>(4, 0));
    const std::vector<uint8_t> bytes = b.image().dense();
    RiffReader r;
    r.attach_memory(bytes);
    RiffWalker top(r, 0, r.size());
    RiffChunk list;
    ASSERT_TRUE(top.next(&list));
    EXPECT_EQ(list.form, FourCC("form"));
    if (c.reaches_end) {
      EXPECT_EQ(list.end(), bytes.size()) << c.id << c.size_field;
      EXPECT_EQ(walk_all(r, RiffWalker::Children(r, list)).size(), 2u) << c.id << c.size_field;
      EXPECT_FALSE(top.next(&list));
    } else {
      // Too small to hold its form: no children, and the walk goes on right after the header.
      EXPECT_FALSE(list.list);
      EXPECT_EQ(list.size, 0u);
    }
  }
}

TEST(RiffWalker, DepthAndChunkCountAreBounded) {
  test::RiffBuilder b;
  // Twelve nested lists, deeper than the walker descends, so the descent must end at the limit
  // rather than at the leaf.
  for (int i = 0; i < 12; ++i) b.begin_list("LIST", "deep");
  b.chunk("leaf", std::vector<uint8_t>(2, 0));
  for (int i = 0; i < 12; ++i) b.end_list();
  const std::vector<uint8_t> bytes = b.image().dense();
  RiffReader r;
  r.attach_memory(bytes);
  RiffWalker w(r, 0, r.size());
  RiffChunk c;
  ASSERT_TRUE(w.next(&c));
  // depth counts the lists reached so far, starting with the outermost one read above.
  int depth = 1;
  for (;;) {
    RiffWalker inner = RiffWalker::Children(r, c);
    if (!inner.next(&c)) {
      EXPECT_TRUE(inner.hit_limit());
      break;
    }
    ++depth;
  }
  EXPECT_EQ(depth, kMaxRiffDepth);

  test::RiffBuilder flat;
  for (int i = 0; i < 5; ++i) flat.chunk("many", std::vector<uint8_t>(1, 0));
  const std::vector<uint8_t> flat_bytes = flat.image().dense();
  r.attach_memory(flat_bytes);
  // The last argument caps the walk at 3 of the 5 chunks. hit_limit tells that stop apart from
  // reaching the end.
  RiffWalker limited(r, 0, r.size(), 1, 3);
  int n = 0;
  while (limited.next(&c)) ++n;
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(limited.hit_limit());
}

TEST(RiffWalker, StreamNumbersAreTwoDecimalDigits) {
  // A stream number comes from two leading decimal digits. Ids whose first two characters are not
  // both digits give -1.
  EXPECT_EQ(StreamNumberOf(FourCC("00dc")), 0);
  EXPECT_EQ(StreamNumberOf(FourCC("01wb")), 1);
  EXPECT_EQ(StreamNumberOf(FourCC("42pc")), 42);
  EXPECT_EQ(StreamNumberOf(FourCC("ix00")), -1);
  EXPECT_EQ(StreamNumberOf(FourCC("0awb")), -1);
  EXPECT_EQ(StreamNumberOf(FourCC("JUNK")), -1);
}

}  // namespace
}  // namespace mox::riff
