/*
 * Tests AviVideoSource end to end by building AVI files in memory from a VideoAviSpec, opening
 * them through the open helper, and comparing each decoded Picture with a model kept beside the
 * spec. The helper moves the bytes into an Opened first, so the buffer outlives every read. The
 * cases cover uncompressed bitmaps at each depth, run-length movies with palette changes read in
 * jumps, motion JPEG with and without Huffman tables, empty chunks, truncated files, refused
 * formats with their error codes, and frame rate derivation. Rng is seeded, so every model repeats
 * from run to run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mediaio/avi_video/avi_video_source.hpp"
#include "mediaio/avi_video/motion_jpeg.hpp"
#include "support/riff/avi_video_writer.hpp"
#include "support/riff/riff_writer.hpp"

namespace mox::mediaio {
namespace {

using test::VideoAviChunk;
using test::VideoAviSpec;

struct Rng {
  uint32_t s;
  uint32_t next() {
    // A linear congruential step; next returns the state shifted right by 8, so values are below
    // 2^24, and a seed always gives the same sequence.
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
};

// modulo bounds each byte; for example, 16 keeps values valid as 4-bit palette indices.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, uint32_t modulo = 256) {
  Rng r{seed};
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(r.next() % modulo);
  return v;
}

std::array<uint8_t, 768> random_palette(uint32_t seed) {
  std::array<uint8_t, 768> p{};
  const auto b = random_bytes(768, seed);
  std::copy(b.begin(), b.end(), p.begin());
  return p;
}

// Holds the file's bytes for as long as the source reads them.
struct Opened {
  std::vector<uint8_t> bytes;
  std::unique_ptr<AviVideoSource> source;
  AviVideoError why = AviVideoError::kNone;
  std::string error;
};

// The bytes are moved into the Opened before OpenMemory is called, so the source reads a buffer
// that lives exactly as long as it does; why and error receive the failure reason.
std::unique_ptr<Opened> open(std::vector<uint8_t> bytes) {
  auto o = std::make_unique<Opened>();
  o->bytes = std::move(bytes);
  o->source = AviVideoSource::OpenMemory(o->bytes, &o->why, &o->error);
  return o;
}

// Widens a 5-bit value to 8 bits by repeating its top bits: 31 gives 248 | 7 = 255, and 16 gives
// 128 | 4 = 132; expand6 does the same for six bits (63 gives 255).
uint8_t expand5(uint32_t v) { return static_cast<uint8_t>(v << 3 | v >> 2); }
uint8_t expand6(uint32_t v) { return static_cast<uint8_t>(v << 2 | v >> 4); }

// ---- uncompressed bitmaps

struct DibCase {
  uint16_t bits;
  bool bit_fields_565;
  bool top_down;
};

class DibDepths : public ::testing::TestWithParam<DibCase> {};

TEST_P(DibDepths, FramesComeBackAsWritten) {
  const DibCase c = GetParam();
  const uint32_t w = 7, h = 5, frames = 3;
  VideoAviSpec spec;
  spec.width = w;
  // A negative height marks a top-down picture; the reader must still report the positive height.
  spec.height = c.top_down ? -int32_t{h} : int32_t{h};
  spec.bits = c.bits;
  const auto palette = random_palette(9);
  // Depths up to 8 get a colour table of 2^bits entries, for example two entries at 1 bit.
  if (c.bits <= 8) spec.format_tail = test::colour_table(palette, 1u << c.bits);
  if (c.bit_fields_565) {
    spec.compression = 3;
    // Each mask is appended little-endian, four bytes per mask, after any colour table.
    for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu})
      for (int k = 0; k < 4; ++k) spec.format_tail.push_back(static_cast<uint8_t>(m >> (8 * k)));
  }
  std::vector<std::vector<uint8_t>> model;
  for (uint32_t f = 0; f < frames; ++f) {
    if (c.bits <= 8) {
      // Indexed models hold one byte per pixel below 2^bits; RGB models hold four bytes per pixel,
      // and their fourth byte is never compared.
      model.push_back(random_bytes(size_t{w} * h, 100 + f, 1u << c.bits));
      spec.chunks.push_back({"db", test::pack_indexed(w, h, c.bits, model.back(), c.top_down), true});
    } else {
      model.push_back(random_bytes(size_t{w} * h * 4, 200 + f));
      spec.chunks.push_back(
          {"db", test::pack_rgb(w, h, c.bits, model.back(), c.top_down, c.bit_fields_565 ? 6 : 5), true});
    }
  }
  auto o = open(test::build_video_avi(spec));
  ASSERT_TRUE(o->source) << o->error;
  AviVideoSource& s = *o->source;
  EXPECT_EQ(s.width(), w);
  EXPECT_EQ(s.height(), h);
  EXPECT_EQ(s.frame_count(), frames);
  // Indexed depths of 1 and 4 report 8 source bits, because every depth up to 8 decodes to one
  // index byte per pixel.
  EXPECT_EQ(s.source_bits(), c.bits <= 8 ? 8u : c.bits);
  EXPECT_EQ(s.coding(), c.bit_fields_565 ? AviVideoCoding::kBitFields : AviVideoCoding::kBitmap);
  // Reads out of order, so a frame must not depend on the one read before it.
  for (uint32_t f : {0u, 2u, 1u}) {
    Picture p;
    ASSERT_TRUE(s.ReadFrame(f, &p)) << f;
    ASSERT_EQ(p.indexed, c.bits <= 8);
    if (c.bits <= 8) {
      EXPECT_EQ(p.pixels, model[f]) << f;
      // Only the 2^bits entries written in the table are compared.
      EXPECT_TRUE(std::equal(palette.begin(), palette.begin() + 3 * (1u << c.bits), p.palette.begin()));
      continue;
    }
    for (size_t i = 0; i < size_t{w} * h; ++i) {
      const uint8_t* m = &model[f][4 * i];
      // Alpha is expected as 0xFF; at 16 bits, a channel keeps only its top 5 bits (6 for green
      // with 5-6-5), then widens, so 200 becomes 25 and then 200 | 6 = 206.
      uint8_t e[4] = {m[0], m[1], m[2], 0xFF};
      if (c.bits == 16) {
        e[0] = expand5(m[0] >> 3);
        e[1] = c.bit_fields_565 ? expand6(m[1] >> 2) : expand5(m[1] >> 3);
        e[2] = expand5(m[2] >> 3);
      }
      for (int k = 0; k < 4; ++k) ASSERT_EQ(p.pixels[4 * i + k], e[k]) << "frame " << f << " pixel " << i;
    }
  }
  Picture p;
  // Reading one past the last frame fails without marking the source damaged.
  EXPECT_FALSE(s.ReadFrame(frames, &p));
  EXPECT_FALSE(s.damaged());
}

INSTANTIATE_TEST_SUITE_P(
    Depths, DibDepths,
    ::testing::Values(DibCase{1, false, false}, DibCase{4, false, true}, DibCase{8, false, false},
                      DibCase{8, false, true}, DibCase{16, false, false}, DibCase{16, true, true},
                      DibCase{24, false, false}, DibCase{24, false, true}, DibCase{32, false, false},
                      DibCase{32, false, true}));

// ---- palette changes and run-length coding

// A sequence of 8-bit (or 4-bit) pictures, each changing a few areas of the one before, with
// palette changes between some of them.
struct Movie {
  uint32_t w, h;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::array<uint8_t, 768>> palettes;  // in force for each picture
  VideoAviSpec spec;
};

// A 21x9 movie of 10 frames: the first 8 columns hold runs equal to the row modulo levels, and the
// rest is noise, so the encoder meets both runs and literals.
Movie rle_movie(bool four_bit, uint32_t key_every, bool honest_keys, bool idx1) {
  Movie m;
  m.w = 21;
  m.h = 9;
  const uint32_t levels = four_bit ? 16 : 256, frames = 10;
  Rng r{77};
  std::array<uint8_t, 768> pal = random_palette(3);
  m.spec.width = m.w;
  m.spec.height = m.h;
  m.spec.bits = four_bit ? 4 : 8;
  m.spec.compression = four_bit ? 2 : 1;
  m.spec.idx1 = idx1;
  m.spec.format_tail = test::colour_table(pal, levels);
  std::vector<uint8_t> pic(size_t{m.w} * m.h);
  for (uint32_t y = 0; y < m.h; ++y)  // runs and noise
    for (uint32_t x = 0; x < m.w; ++x) pic[y * m.w + x] = static_cast<uint8_t>(x < 8 ? y % levels : r.next() % levels);
  for (uint32_t f = 0; f < frames; ++f) {
    if (f > 0) {
      const std::vector<uint8_t> before = pic;
      // Each later frame rewrites a random 3x5 block, clipped at the edges, and a run of f %
      // levels starting at column 2 in a random row.
      const uint32_t y0 = r.next() % m.h, x0 = r.next() % m.w;  // a block, and a run in a row
      for (uint32_t y = y0; y < std::min(m.h, y0 + 3); ++y)
        for (uint32_t x = x0; x < std::min(m.w, x0 + 5); ++x) pic[y * m.w + x] = static_cast<uint8_t>(r.next() % levels);
      const uint32_t row = r.next() % m.h;
      for (uint32_t x = 2; x < 2 + r.next() % 12; ++x) pic[row * m.w + x] = static_cast<uint8_t>(f % levels);
      // Frames 2, 5 and 8 are preceded by a change of four consecutive entries; the first entry is
      // below levels - 4, so all four fit, and pal is updated so palettes records what is in
      // force.
      if (f % 3 == 2) {  // a palette change before this frame
        std::vector<std::array<uint8_t, 3>> e;
        const uint8_t first = static_cast<uint8_t>(r.next() % (levels - 4));
        for (int k = 0; k < 4; ++k) {
          std::array<uint8_t, 3> rgb = {uint8_t(r.next()), uint8_t(r.next()), uint8_t(r.next())};
          for (int c = 0; c < 3; ++c) pal[3 * (first + k) + c] = rgb[c];
          e.push_back(rgb);
        }
        m.spec.chunks.push_back({"pc", test::palette_change(first, e), false});
      }
      // Key frames are coded whole and the rest as differences from before; when honest_keys is
      // false, every frame is flagged as a key, so the index flags cannot be trusted to find a
      // start point.
      const bool key = f % key_every == 0;
      m.spec.chunks.push_back(
          {"dc", test::rle_encode(m.w, m.h, four_bit, pic, key ? nullptr : &before), key || !honest_keys});
    } else {
      m.spec.chunks.push_back({"dc", test::rle_encode(m.w, m.h, four_bit, pic, nullptr), true});
    }
    m.pictures.push_back(pic);
    m.palettes.push_back(pal);
  }
  return m;
}

// Compares the pixels and only the first palette_entries colours of the palette.
void expect_frame(AviVideoSource& s, const Movie& m, uint32_t f, uint32_t palette_entries) {
  Picture p;
  ASSERT_TRUE(s.ReadFrame(f, &p)) << f;
  ASSERT_TRUE(p.indexed);
  EXPECT_EQ(p.pixels, m.pictures[f]) << "frame " << f;
  EXPECT_TRUE(std::equal(p.palette.begin(), p.palette.begin() + 3 * palette_entries, m.palettes[f].begin()))
      << "palette of frame " << f;
}

struct RleCase {
  bool four_bit;
  bool honest_keys;  // the index marks only the real key frames
  bool idx1;
};

class RleMovies : public ::testing::TestWithParam<RleCase> {};

TEST_P(RleMovies, SequentialAndBackwardReadsMatchTheModel) {
  const RleCase c = GetParam();
  // With key frames every 4 frames, at 0, 4 and 8, reading frame 6 first needs frames 4 and 5
  // decoded behind it.
  const Movie m = rle_movie(c.four_bit, 4, c.honest_keys, c.idx1);
  auto o = open(test::build_video_avi(m.spec));
  ASSERT_TRUE(o->source) << o->error;
  AviVideoSource& s = *o->source;
  EXPECT_EQ(s.coding(), c.four_bit ? AviVideoCoding::kRle4 : AviVideoCoding::kRle8);
  ASSERT_EQ(s.frame_count(), m.pictures.size());
  const uint32_t entries = c.four_bit ? 16 : 256;
  const uint32_t jumps[] = {6, 2, 9, 0, 5, 5, 3, 8, 1, 7, 4};
  for (uint32_t f : jumps) expect_frame(s, m, f, entries);  // before anything is known of the frames
  for (uint32_t f = 0; f < s.frame_count(); ++f) expect_frame(s, m, f, entries);
  for (uint32_t f : jumps) expect_frame(s, m, f, entries);
}

INSTANTIATE_TEST_SUITE_P(Codings, RleMovies,
                         ::testing::Values(RleCase{false, true, true}, RleCase{false, false, true},
                                           RleCase{false, true, false}, RleCase{true, true, true},
                                           RleCase{true, false, false}));

// Two identical changes of four entries from index 250 precede frames 1 and 3, each later
// rewritten with different colours, so every frame must show only the changes placed before it.
TEST(AviPalette, ChangesApplyFromTheirPositionOn) {
  const uint32_t w = 4, h = 2;
  VideoAviSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bits = 8;
  auto pal = random_palette(5);
  spec.format_tail = test::colour_table(pal, 256);
  const std::vector<uint8_t> pic = random_bytes(w * h, 1);
  std::vector<std::array<uint8_t, 768>> expected;
  for (uint32_t f = 0; f < 4; ++f) {
    if (f == 1 || f == 3) {
      spec.chunks.push_back({"pc", test::palette_change(250, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}), false});
      // Entries past 255 are dropped.
      for (int k = 0; k < 4 && 250 + k < 256; ++k)
        for (int c = 0; c < 3; ++c) pal[3 * (250 + k) + c] = static_cast<uint8_t>(1 + 3 * k + c + f);
      // The indices written here treat the chunk as a four-byte head followed by four bytes per
      // entry; the values 1 + 3k + c + f match what the model writes into pal.
      spec.chunks.back().data[4 + 0] = static_cast<uint8_t>(1 + f);
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) spec.chunks.back().data[4 + 4 * k + c] = static_cast<uint8_t>(1 + 3 * k + c + f);
    }
    spec.chunks.push_back({"db", test::pack_indexed(w, h, 8, pic, false), true});
    expected.push_back(pal);
  }
  auto o = open(test::build_video_avi(spec));
  ASSERT_TRUE(o->source) << o->error;
  // Returning to frames 0 and 1 after frame 3 checks that later changes are not kept.
  for (uint32_t f : {0u, 1u, 2u, 3u, 0u, 3u, 1u}) {
    Picture p;
    ASSERT_TRUE(o->source->ReadFrame(f, &p));
    EXPECT_EQ(p.palette, expected[f]) << f;
  }
}

// ---- motion JPEG

std::vector<uint8_t> smooth_rgb(uint32_t w, uint32_t h, uint32_t seed) {
  // Smooth gradients, three bytes per pixel, keep the JPEG loss small enough for a tolerance of
  // 10.
  std::vector<uint8_t> v(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &v[(size_t{y} * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 4 + seed * 10);
      p[1] = static_cast<uint8_t>(y * 6 + seed * 7);
      p[2] = static_cast<uint8_t>(128 + (x + y) * 2);
    }
  return v;
}

TEST(AviMotionJpeg, FramesWithAndWithoutTablesMatchTheSource) {
  const uint32_t w = 40, h = 24;
  VideoAviSpec spec;
  spec.width = w;
  spec.height = h;
  spec.compression = test::FourCCValue("MJPG");
  std::vector<std::vector<uint8_t>> model;
  for (uint32_t f = 0; f < 4; ++f) {
    model.push_back(smooth_rgb(w, h, f));
    // Odd frames drop their Huffman tables, so the source has to decode both kinds in one file.
    spec.chunks.push_back({"dc", test::encode_jpeg(w, h, model.back(), 95, f % 2 == 1), true});
  }
  auto o = open(test::build_video_avi(spec));
  ASSERT_TRUE(o->source) << o->error;
  AviVideoSource& s = *o->source;
  EXPECT_EQ(s.coding(), AviVideoCoding::kMotionJpeg);
  EXPECT_EQ(s.source_bits(), 24u);
  for (uint32_t f : {0u, 1u, 2u, 3u, 1u}) {
    Picture p;
    ASSERT_TRUE(s.ReadFrame(f, &p)) << f;
    ASSERT_FALSE(p.indexed);
    int worst = 0;
    for (size_t i = 0; i < size_t{w} * h; ++i) {
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(p.pixels[4 * i + 2 - c]) - int(model[f][3 * i + c])));
      ASSERT_EQ(p.pixels[4 * i + 3], 0xFF);
    }
    EXPECT_LE(worst, 10) << "frame " << f;
  }
}

TEST(AviMotionJpeg, InsertedTablesAreTheStandardOnes) {
  const uint32_t w = 24, h = 16;
  // Noise needs many Huffman codes, so tables that were inserted wrongly would show up in the
  // pixels.
  const auto rgb = random_bytes(size_t{w} * h * 3, 4);  // noise uses many codes
  const auto full = test::encode_jpeg(w, h, rgb, 90, false);
  const auto bare = test::encode_jpeg(w, h, rgb, 90, true);
  ASSERT_LT(bare.size(), full.size());
  // Returns an empty vector when the stream already has tables, and a new stream with the standard
  // tables when it lacks them.
  EXPECT_TRUE(WithStandardHuffmanTables(full).empty());
  EXPECT_FALSE(WithStandardHuffmanTables(bare).empty());
  Picture a, b;
  // The pictures are sized before decoding; a full and a bare stream must then decode to identical
  // pixels.
  ASSERT_TRUE(a.Resize(w, h, false) && b.Resize(w, h, false));
  ASSERT_TRUE(DecodeMotionJpeg(full, &a));
  ASSERT_TRUE(DecodeMotionJpeg(bare, &b));
  EXPECT_EQ(a.pixels, b.pixels);
  // Holds a start-of-image marker and then a scan marker with no frame header, which must be
  // refused.
  const std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 1, 2, 3};
  EXPECT_FALSE(DecodeMotionJpeg(junk, &b));
}

// ---- empty chunks, truncation, open failures, timing

TEST(AviFrames, EmptyChunksRepeatTheFrameBefore) {
  const uint32_t w = 5, h = 3;
  VideoAviSpec spec;
  spec.width = w;
  spec.height = h;
  const auto a = random_bytes(size_t{w} * h * 4, 1), b = random_bytes(size_t{w} * h * 4, 2);
  // Frame 0 is empty with nothing before it and must read as black; frames 2, 4 and 5 repeat the
  // last picture that has data.
  spec.chunks = {{"db", {}, true},
                 {"db", test::pack_rgb(w, h, 24, a, false), true},
                 {"db", {}, false},
                 {"db", test::pack_rgb(w, h, 24, b, false), true},
                 {"db", {}, false},
                 {"db", {}, false}};
  auto o = open(test::build_video_avi(spec));
  ASSERT_TRUE(o->source) << o->error;
  auto rgb_of = [&](uint32_t f) {
    Picture p;
    EXPECT_TRUE(o->source->ReadFrame(f, &p));
    std::vector<uint8_t> v;
    for (size_t i = 0; i < p.pixels.size(); i += 4) v.insert(v.end(), {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]});
    return v;
  };
  auto rgb_model = [&](const std::vector<uint8_t>& m) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < m.size(); i += 4) v.insert(v.end(), {m[i], m[i + 1], m[i + 2]});
    return v;
  };
  EXPECT_EQ(rgb_of(0), std::vector<uint8_t>(size_t{w} * h * 3, 0));
  EXPECT_EQ(rgb_of(2), rgb_model(a));
  EXPECT_EQ(rgb_of(5), rgb_model(b));
  EXPECT_EQ(rgb_of(4), rgb_model(b));
  EXPECT_EQ(rgb_of(1), rgb_model(a));

  // Run-length coded: an empty chunk leaves the picture as it was.
  Movie m = rle_movie(false, 100, true, true);
  // Chunk 2 is the palette change before old frame 2, so the new empty frame 2 copies frame 1 with
  // frame 1's palette, and every later frame shifts up one.
  m.spec.chunks.insert(m.spec.chunks.begin() + 2, VideoAviChunk{"dc", {}, false});  // before frame 2's palette change
  m.pictures.insert(m.pictures.begin() + 2, m.pictures[1]);
  m.palettes.insert(m.palettes.begin() + 2, m.palettes[1]);
  auto r = open(test::build_video_avi(m.spec));
  ASSERT_TRUE(r->source) << r->error;
  ASSERT_EQ(r->source->frame_count(), m.pictures.size());
  for (uint32_t f : {0u, 1u, 2u, 3u, 2u, 4u}) expect_frame(*r->source, m, f, 256);
}

TEST(AviFrames, TruncatedFileGivesTheFramesItHolds) {
  const uint32_t w = 6, h = 4, frames = 5;
  VideoAviSpec spec;
  spec.width = w;
  spec.height = h;
  std::vector<std::vector<uint8_t>> model;
  for (uint32_t f = 0; f < frames; ++f) {
    model.push_back(random_bytes(size_t{w} * h * 4, 50 + f));
    spec.chunks.push_back({"db", test::pack_rgb(w, h, 32, model.back(), false), true});
  }
  spec.bits = 32;
  std::vector<uint8_t> bytes = test::build_video_avi(spec);
  // Cut inside the fourth frame: the index at the end is gone too.
  const size_t frame_bytes = 8 + size_t{w} * h * 4;
  const size_t idx1_bytes = 8 + 16 * frames;
  bytes.resize(bytes.size() - idx1_bytes - frame_bytes - frame_bytes / 2);
  auto o = open(bytes);
  ASSERT_TRUE(o->source) << o->error;
  AviVideoSource& s = *o->source;
  EXPECT_FALSE(s.all_frames_found());
  // The partly present fourth frame still counts, but reading it fails and marks the source
  // damaged; the later out-of-range read leaves damaged false again.
  ASSERT_EQ(s.frame_count(), 4u);
  Picture p;
  for (uint32_t f = 0; f < 3; ++f) {
    ASSERT_TRUE(s.ReadFrame(f, &p));
    EXPECT_TRUE(std::equal(p.pixels.begin(), p.pixels.begin() + 3, model[f].begin()));
  }
  EXPECT_FALSE(s.ReadFrame(3, &p));
  EXPECT_TRUE(s.damaged());
  EXPECT_FALSE(s.ReadFrame(4, &p));
  EXPECT_FALSE(s.damaged());

  // Every prefix of a run-length coded file opens or fails cleanly and reads without harm.
  const Movie m = rle_movie(false, 3, true, true);
  const std::vector<uint8_t> whole = test::build_video_avi(m.spec);
  // Every 37th prefix must either fail to open or read each of its frames, backwards, without
  // crashing.
  for (size_t cut = 0; cut < whole.size(); cut += 37) {
    auto t = open(std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    if (!t->source) continue;
    for (uint32_t f = t->source->frame_count(); f-- > 0;) t->source->ReadFrame(f, &p);
  }
}

TEST(AviOpen, RefusesWhatItCannotRead) {
  struct Case {
    const char* what;
    VideoAviSpec spec;
    AviVideoError why;
  };
  auto base = [] {
    VideoAviSpec s;
    s.chunks = {{"db", std::vector<uint8_t>(8 * 4 * 3, 1), true}};
    return s;
  };
  std::vector<Case> cases;
  // Each case changes one field of the base spec and expects a matching error code and a non-empty
  // message.
  cases.push_back({"other coding", base(), AviVideoError::kUnsupportedCoding});
  cases.back().spec.compression = test::FourCCValue("abcd");
  cases.push_back({"too wide", base(), AviVideoError::kTooLarge});
  cases.back().spec.width = 20000;
  cases.push_back({"no height", base(), AviVideoError::kBadFormat});
  cases.back().spec.height = 0;
  cases.push_back({"odd depth", base(), AviVideoError::kBadFormat});
  cases.back().spec.bits = 12;
  cases.push_back({"overlapping bit fields", base(), AviVideoError::kBadFormat});
  cases.back().spec.bits = 16;
  cases.back().spec.compression = 3;
  // The red mask 0xFC00 shares bit 10 with the green mask 0x07E0.
  cases.back().spec.format_tail = {0x00, 0xFC, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  cases.push_back({"run-length at 24 bits", base(), AviVideoError::kBadFormat});
  cases.back().spec.compression = 1;
  for (const Case& c : cases) {
    auto o = open(test::build_video_avi(c.spec));
    EXPECT_FALSE(o->source) << c.what;
    EXPECT_EQ(o->why, c.why) << c.what;
    EXPECT_FALSE(o->error.empty()) << c.what;
  }
  // Sixty-four 'x' bytes are not RIFF at all, while a sound-only AVI is valid but has no video
  // stream.
  auto not_avi = open(std::vector<uint8_t>(64, 'x'));
  EXPECT_EQ(not_avi->why, AviVideoError::kNotAvi);

  test::AviSpec sound_only;
  test::AviSoundSpec a;
  a.data = test::sound_pattern(16, 2, 100);
  sound_only.sound.push_back(a);
  auto no_video = open(test::build_avi(sound_only).bytes());
  EXPECT_EQ(no_video->why, AviVideoError::kNoVideo);

  AviVideoError why = AviVideoError::kNone;
  // A null error string is accepted.
  EXPECT_FALSE(AviVideoSource::Open("/nonexistent/file.avi", &why, nullptr));
  EXPECT_EQ(why, AviVideoError::kCannotOpen);
}

TEST(AviOpen, RateAndSound) {
  struct Case {
    uint32_t rate, scale, usec;
    bool sound;
    FrameRate expected;
  };
  // 50/2 comes back as 25/1; with rate and scale both zero, 40000 microseconds per frame gives
  // 1,000,000 / 40,000 = 25/1; with no rate and no frame time, the result is 0/0 and is not
  // usable.
  const Case cases[] = {{30000, 1001, 0, false, {30000, 1001}},
                        {50, 2, 0, true, {25, 1}},
                        {0, 0, 40000, false, {25, 1}},
                        {0, 1, 0, true, {0, 0}}};
  for (const Case& c : cases) {
    VideoAviSpec spec;
    spec.rate = c.rate;
    spec.scale = c.scale;
    spec.micro_sec_per_frame = c.usec;
    spec.with_sound = c.sound;
    spec.chunks = {{"db", std::vector<uint8_t>(8 * 4 * 3, 1), true}};
    auto o = open(test::build_video_avi(spec));
    ASSERT_TRUE(o->source) << o->error;
    EXPECT_EQ(o->source->rate().num, c.expected.num) << c.rate;
    EXPECT_EQ(o->source->rate().den, c.expected.den) << c.rate;
    EXPECT_EQ(o->source->rate().usable(), c.expected.usable());
    EXPECT_EQ(o->source->has_sound(), c.sound);
    EXPECT_TRUE(o->source->all_frames_found());
  }
}

}  // namespace
}  // namespace mox::mediaio
