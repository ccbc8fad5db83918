// The chunk encoders against the reader's decoders: every payload must turn the previous picture
// (or palette) into the new one exactly, including lines longer than a skip byte can pass, runs at
// the packet limits, odd widths (the last-pixel word) and line skips beyond one skip word.
#include "mediaio/flic_out/flic_encode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mediaio/flic/flic_chunks.hpp"
#include "support/flic/flic_frames.hpp"

namespace mox::flic {
namespace {

using test::FlicBytes;
using test::FlicRgb;
// Passed as the size limit, so no encoding gives up for size.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

struct PicturePair {
  const char* name;
  uint32_t w, h;
  // Built on demand from the pair's width and height.
  std::function<FlicBytes(uint32_t, uint32_t)> prev, cur;
};

FlicBytes filled(uint32_t w, uint32_t h, uint8_t v) { return FlicBytes(size_t(w) * h, v); }

// Row `y` set to `v` from column x0 for n pixels.
FlicBytes with_span(FlicBytes p, uint32_t w, uint32_t y, uint32_t x0, uint32_t n, uint8_t v) {
  // There is no bounds check; callers keep x0 + n within w and y below the height.
  for (uint32_t x = x0; x < x0 + n; ++x) p[size_t(y) * w + x] = v;
  return p;
}

// Each pair aims at one encoder edge: long gaps, runs at packet limits, odd widths, a single
// column, a tall picture and a change only in the last line.
std::vector<PicturePair> pairs() {
  return {
      {"random_to_random", 64, 16, [](uint32_t w, uint32_t h) { return test::random_picture(w, h, 1); },
       [](uint32_t w, uint32_t h) { return test::random_picture(w, h, 2); }},
      {"smooth_step", 320, 200, [](uint32_t w, uint32_t h) { return test::smooth_picture(w, h, 4); },
       [](uint32_t w, uint32_t h) { return test::smooth_picture(w, h, 5); }},
      {"sparse", 200, 40, [](uint32_t w, uint32_t h) { return test::smooth_picture(w, h, 1); },
       [](uint32_t w, uint32_t h) { return test::sparse_change(test::smooth_picture(w, h, 1), w, h, 3, 9); }},
      {"gap_beyond_a_skip_byte", 1200, 3, [](uint32_t w, uint32_t h) { return filled(w, h, 5); },
       [](uint32_t w, uint32_t h) {
         // Row 1 changes at column 0 and at 1100..1102, leaving about 1100 unchanged columns
         // between, far more than a skip byte's 255 can cross.
         return with_span(with_span(filled(w, h, 5), w, 1, 0, 1, 9), w, 1, 1100, 3, 9);
       }},
      {"long_runs", 700, 2, [](uint32_t w, uint32_t h) { return filled(w, h, 0); },
       [](uint32_t w, uint32_t h) {
         FlicBytes p = with_span(filled(w, h, 0), w, 0, 1, 256, 7);  // 128 words from an odd column
         // 129 pixels, one more than the 128-word span above covers.
         p = with_span(p, w, 0, 300, 129, 8);
         // The whole second row changes to one value, so that line is a single 700-pixel run.
         return with_span(p, w, 1, 0, 700, 3);
       }},
      {"odd_width_last_pixel_only", 7, 5, [](uint32_t w, uint32_t h) { return filled(w, h, 1); },
       [](uint32_t w, uint32_t h) { return with_span(filled(w, h, 1), w, 2, 6, 1, 4); }},
      {"odd_width_everything", 9, 6, [](uint32_t w, uint32_t h) { return test::random_picture(w, h, 4); },
       [](uint32_t w, uint32_t h) { return test::random_picture(w, h, 5); }},
      {"one_pixel_wide", 1, 30, [](uint32_t w, uint32_t h) { return test::random_picture(w, h, 6); },
       [](uint32_t w, uint32_t h) { return with_span(test::random_picture(w, h, 6), w, 17, 0, 1, 0xEE); }},
      {"lines_skipped_beyond_one_word", 2, 20000, [](uint32_t w, uint32_t h) { return filled(w, h, 0); },
       [](uint32_t w, uint32_t h) { return with_span(with_span(filled(w, h, 0), w, 0, 0, 2, 1), w, h - 1, 1, 1, 2); }},
      {"last_line_only", 64, 10, [](uint32_t w, uint32_t h) { return test::smooth_picture(w, h, 0); },
       [](uint32_t w, uint32_t h) { return with_span(test::smooth_picture(w, h, 0), w, h - 1, 10, 20, 99); }},
  };
}

using Encoder = DeltaResult (*)(std::span<const uint8_t>, std::span<const uint8_t>, uint32_t, uint32_t, uint64_t,
                                std::vector<uint8_t>*);
using Decoder = void (*)(std::span<const uint8_t>, Canvas&);

// Encodes prev to cur with no limit, decodes the payload onto a copy of prev and requires cur
// back. Then cur to cur must report kUnchanged and leave out empty, even though out still holds
// the previous payload, so the encoder has to clear it.
void check_delta(Encoder encode, Decoder decode, const char* label) {
  for (const PicturePair& c : pairs()) {
    SCOPED_TRACE(std::string(label) + " " + c.name);
    const FlicBytes prev = c.prev(c.w, c.h), cur = c.cur(c.w, c.h);
    std::vector<uint8_t> out;
    ASSERT_EQ(encode(prev, cur, c.w, c.h, kNoLimit, &out), DeltaResult::kEncoded);
    FlicBytes pixels = prev;
    // The decoder writes through the canvas into pixels, which is what gets compared.
    Canvas canvas{c.w, c.h, pixels, nullptr};
    decode(out, canvas);
    EXPECT_EQ(pixels, cur);
    // Unchanged pictures give no chunk.
    EXPECT_EQ(encode(cur, cur, c.w, c.h, kNoLimit, &out), DeltaResult::kUnchanged);
    EXPECT_TRUE(out.empty());
  }
}

// The word delta is the FLC chunk and the byte delta the FLI one.
TEST(FlicEncode, WordDeltaRebuildsThePicture) { check_delta(EncodeDeltaFlc, DecodeDeltaFlc, "word"); }
TEST(FlicEncode, ByteDeltaRebuildsThePicture) { check_delta(EncodeDeltaFli, DecodeDeltaFli, "byte"); }

// Word packets stay on pixel pairs (column skips are even) and packet counts never carry opcode bits.
TEST(FlicEncode, WordDeltaPacketsStayOnPixelPairs) {
  for (const PicturePair& c : pairs()) {
    SCOPED_TRACE(c.name);
    const FlicBytes prev = c.prev(c.w, c.h), cur = c.cur(c.w, c.h);
    std::vector<uint8_t> out;
    ASSERT_EQ(EncodeDeltaFlc(prev, cur, c.w, c.h, kNoLimit, &out), DeltaResult::kEncoded);
    size_t pos = 0;
    // Reads a little-endian 16-bit word and advances.
    auto u16 = [&] {
      const uint32_t v = out[pos] | (out[pos + 1] << 8);
      pos += 2;
      return v;
    };
    // The payload opens with the number of coded lines.
    uint32_t lines = u16(), last_pixel_words = 0;
    for (; lines > 0; --lines) {
      uint32_t word = u16();
      while ((word & 0xC000) == 0xC000) word = u16();
      // Top bits 10 mark a last-pixel word, counted here, after which the packet count follows.
      if ((word & 0xC000) == 0x8000) {
        ++last_pixel_words;
        word = u16();
      }
      ASSERT_EQ(word & 0xC000, 0u);
      for (uint32_t p = 0; p < word; ++p) {
        EXPECT_EQ(out[pos] % 2, 0) << "odd column skip";
        const int8_t count = static_cast<int8_t>(out[pos + 1]);
        // A positive count is followed by that many literal words and a negative one by a single
        // word to repeat, so 2 × count or 2 bytes follow the skip and count bytes.
        pos += 2 + (count >= 0 ? 2 * count : 2);
      }
    }
    // The walk must end exactly at the payload's end; leftover or missing bytes mean a packet was
    // misread.
    EXPECT_EQ(pos, out.size());
    if (std::string(c.name) == "odd_width_last_pixel_only") {
      // Its one changed pixel sits in the last column of a 7-wide picture, so exactly one
      // last-pixel word.
      EXPECT_EQ(last_pixel_words, 1u);
    }
  }
}

TEST(FlicEncode, DeltasGiveUpAtTheLimitOrWhenCountsOverflow) {
  const FlicBytes a = test::random_picture(320, 200, 1), b = test::random_picture(320, 200, 2);
  std::vector<uint8_t> out;
  // Random-to-random deltas do not fit within the raw picture size of 320 × 200 bytes, so both
  // encoders give up.
  EXPECT_EQ(EncodeDeltaFli(a, b, 320, 200, 320 * 200, &out), DeltaResult::kTooLarge);
  EXPECT_EQ(EncodeDeltaFlc(a, b, 320, 200, 320 * 200, &out), DeltaResult::kTooLarge);
  // One changed pixel in every four: a byte-delta line of 2000 pixels needs 500 packets (at most
  // 255 fit its count byte); the word delta has no such limit.
  FlicBytes prev(2000, 0), cur(2000, 0);
  // 500 changed pixels, each three unchanged pixels apart.
  for (size_t x = 0; x < cur.size(); x += 4) cur[x] = 1;
  EXPECT_EQ(EncodeDeltaFli(prev, cur, 2000, 1, kNoLimit, &out), DeltaResult::kTooLarge);
  EXPECT_EQ(EncodeDeltaFlc(prev, cur, 2000, 1, kNoLimit, &out), DeltaResult::kEncoded);
}

TEST(FlicEncode, ByteRunRebuildsThePicture) {
  struct Case {
    const char* name;
    uint32_t w, h;
    FlicBytes picture;
  };
  FlicBytes runs(1000);
  // Runs of 127, 128, 129 and 316 equal pixels, then a stretch where every pixel differs from the
  // next.
  for (size_t x = 0; x < runs.size(); ++x) runs[x] = x < 127 ? 1 : x < 255 ? 2 : x < 384 ? 3 : x < 700 ? 4 : uint8_t(x);
  FlicBytes pairs_of_two(600);
  // Each value repeats exactly twice.
  for (size_t x = 0; x < pairs_of_two.size(); ++x) pairs_of_two[x] = uint8_t(x / 2);
  const std::vector<Case> cases = {
      {"random", 64, 16, test::random_picture(64, 16, 3)},
      {"smooth", 320, 200, test::smooth_picture(320, 200, 7)},
      {"runs_at_the_limits", 1000, 1, runs},
      {"pairs", 600, 1, pairs_of_two},
      {"one_pixel_wide", 1, 9, test::random_picture(1, 9, 4)},
      {"more_than_255_packets_a_line", 4000, 2, test::random_picture(4000, 2, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out;
    ASSERT_TRUE(EncodeByteRun(c.picture, c.w, c.h, kNoLimit, &out));
    // Pre-filled with 0xAB so that pixels the decoder leaves unwritten mostly show as mismatches.
    FlicBytes pixels(c.picture.size(), 0xAB);
    Canvas canvas{c.w, c.h, pixels, nullptr};
    DecodeByteRun(out, canvas);
    EXPECT_EQ(pixels, c.picture);
  }
  std::vector<uint8_t> out;
  // With the limit at the raw size, a random picture does not fit, so the encoder reports failure.
  EXPECT_FALSE(EncodeByteRun(test::random_picture(320, 200, 9), 320, 200, 320 * 200, &out));
}

TEST(FlicEncode, ColourPacketsCarryOnlyChangedEntries) {
  const FlicRgb base = test::test_palette(1);
  struct Case {
    const char* name;
    FlicRgb next;
    bool all;
    uint32_t packets;
  };
  // Three separate retints, expected below as three packets.
  FlicRgb scattered = test::retint(base, 0, 1, 2);
  scattered = test::retint(scattered, 5, 3, 3);
  scattered = test::retint(scattered, 255, 1, 4);
  const std::vector<Case> cases = {
      {"all_entries", base, true, 1},
      {"all_changed", test::retint(base, 0, 256, 5), false, 1},
      {"scattered", scattered, false, 3},
      {"last_entry", test::retint(base, 255, 1, 6), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> out = EncodeColor(base, c.next, c.all);
    ASSERT_GE(out.size(), 2u);
    // The first two bytes hold the little-endian packet count.
    EXPECT_EQ(out[0] | (out[1] << 8), c.packets);
    std::array<uint8_t, 768> decoded = base;
    // Decoding onto a copy of base must give next.
    DecodeColor(out, false, decoded);
    EXPECT_EQ(decoded, c.next);
  }
  // No changed entries with all false give no payload.
  EXPECT_TRUE(EncodeColor(base, base, false).empty());
  // Every entry goes in one packet whose count byte 0 stands for 256.
  const std::vector<uint8_t> all = EncodeColor(base, base, true);
  // The packet count word, then a skip byte, a count byte and 768 colour bytes.
  ASSERT_EQ(all.size(), 2u + 2u + 768u);
  EXPECT_EQ(all[2], 0);
  EXPECT_EQ(all[3], 0);
}

}  // namespace
}  // namespace mox::flic
