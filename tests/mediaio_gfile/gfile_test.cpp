// Graphics input: the selection, size and rate rules, the command line, and frames from Kivo,
// sound-only files and lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mediaio/gfile/gfile_rules.hpp"
#include "moxtools/gfile.h"
#include "moxtools/quabmake.h"
#include "quab/decode/reader/quab_reader.hpp"
#include "support/kivo/kivo_writer.hpp"
#include "mediaio/filters/resample.hpp"
#include "mediaio/y4m/y4m_source.hpp"
#include "support/riff/riff_writer.hpp"
#include "support/stills/stills_writer.hpp"
#include "support/y4m/y4m_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox {
namespace {

using namespace mediaio;

// Lets unique_ptr close a GFile through GFileClose.
struct Closer {
  void operator()(GFile* g) const { GFileClose(g); }
};
using GFilePtr = std::unique_ptr<GFile, Closer>;

// Every message GFileOpen reports through Record, with its kind; the fixture clears it before each
// test.
std::vector<std::pair<std::string, int>> g_messages;
// Records the text and the kind, then returns 0.
uint8_t Record(const char* text, int32_t kind) {
  g_messages.emplace_back(text, kind);
  return 0;
}

// Passes only the values the tests vary: flags, requested width and height, start and end, and
// output rate. The rest stay at the values shown.
GFile* Open(const std::string& name, uint32_t flags = 0, int32_t rw = 0, int32_t rh = 0, int32_t start = 0,
            int32_t end = 0, uint32_t out_num = 0, uint32_t out_den = 0) {
  return GFileOpen(name.c_str(), flags, 0, 0, out_num, out_den, rw, rh, 0, 0, 0, 0, start, end, 0, 0, 256, 0, 0, 0,
                   nullptr, nullptr, Record);
}

TEST(GFileRules, SelectionSizesAndRates) {
  struct Sel {
    int32_t start, end;
    uint32_t count, first, frames;
  };
  // Start and end count from 1, an end of 0 means the last frame, and an end past the count is
  // clamped. So 3,0 gives first 2 and 8 frames, and 0,50 gives all 10. 5,3, with the end before
  // the start, gives one frame at 4. 20,30 gives one frame at the last index, 9. Negatives act as
  // 0.
  for (const Sel& c : {Sel{0, 0, 10, 0, 10}, Sel{5, 3, 10, 4, 1}, Sel{3, 0, 10, 2, 8}, Sel{0, 50, 10, 0, 10},
                       Sel{20, 30, 10, 9, 1}, Sel{-4, -2, 10, 0, 10}}) {
    const FrameSelection s = SelectFrames(c.start, c.end, c.count);
    EXPECT_EQ(s.first, c.first) << c.start << " " << c.end;
    EXPECT_EQ(s.frames, c.frames) << c.start << " " << c.end;
  }
  struct Sz {
    int32_t rw, rh;
    bool hw, hh;
    int64_t w, h;
  };
  // On 640x480, -1 follows the other side's aspect: 240 high gives 640 × 240 / 480 = 320 wide, and
  // 100 wide gives 75 high. -2 doubles the width to 1280, and -1 then gives 960 high. The two
  // flags halve each side, giving 320x240.
  for (const Sz& c : {Sz{0, 0, false, false, 640, 480}, Sz{-1, 240, false, false, 320, 240},
                      Sz{-1500, 0, false, false, 320, 480}, Sz{-2, -1, false, false, 1280, 960},
                      Sz{-1, -1, false, false, 640, 480}, Sz{0, 0, true, true, 320, 240},
                      Sz{100, -1, false, false, 100, 75}, Sz{-1001, -1001, false, false, 1, 1},
                      Sz{-30, 0, false, false, 0, 0}}) {
    const Size s = ScaledSize(640, 480, c.rw, c.rh, c.hw, c.hh);
    EXPECT_EQ(s.width, c.w) << c.rw << " " << c.rh;
    EXPECT_EQ(s.height, c.h) << c.rw << " " << c.rh;
  }
  // 30/1 to 15/1 shows every second frame; to 60/1 each twice; an unusable rate is 15/1.
  const Rates half = SettleRates({30, 1}, {}, {15, 1}, 10);
  EXPECT_EQ(half.output_frames, 5u);
  EXPECT_EQ(SourceFrameOf(3, half, 10), 6u);
  // 60/2 is reduced to 30/1. At 60/1, output frame 7 shows source 7 / 2 = 3, and the frame time
  // 100000 / 60 = 1666.7 comes back as -1666.
  const Rates twice = SettleRates({60, 2}, {}, {60, 1}, 10);
  EXPECT_EQ(twice.input.num, 30u);
  EXPECT_EQ(twice.output_frames, 20u);
  EXPECT_EQ(SourceFrameOf(7, twice, 10), 3u);
  EXPECT_EQ(twice.frame_time, -1666);
  // With no usable rate, the source is taken as 15/1.
  const Rates none = SettleRates({0, 0}, {}, {}, 3);
  EXPECT_EQ(none.source.num, 15u);
  EXPECT_EQ(none.source.den, 1u);
}

TEST(GFileRules, CommandLine) {
  // /S, /E, /X, /W, /( and /) fill v[0], v[1], v[2], v[4], v[6] and v[7], and v[3] and v[5] come
  // back 0. /]1;2 gives gamma 1/2.
  char line[] = "in.avi /S5 /E9 /X-3 /W320 /(-1 /)240 /F-66667 /A15 /Z1103 /;9 /Q200 /U30 /[120 /]1;2 /D300 /&\"pal.bmp\"";
  int32_t v[8], in_num, out_num, q, first, fpp, bright, tilde, colon, bo, bc, dollar;
  uint32_t in_den, out_den, flags;
  float gamma;
  uint8_t d, t;
  char pal[MOX_MAX_PATH];
  GFileCommandLine(line, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &in_num, &in_den, &out_num, &out_den,
                   &flags, &q, &first, &fpp, &bright, &gamma, &tilde, &colon, &bo, &bc, &dollar, &d, &t, pal);
  EXPECT_EQ(std::vector<int32_t>(v, v + 8), (std::vector<int32_t>{5, 9, -3, 0, 320, 0, -1, 240}));
  EXPECT_EQ(in_num, 100000);  // a period of 66667/100000 s
  EXPECT_EQ(in_den, 66667u);
  EXPECT_EQ(out_num, 15);
  EXPECT_EQ(out_den, 1u);
  EXPECT_EQ(flags, GFILE_QUICKTIME_FIRST | GFILE_FILTER_LINEAR | 3u | GFILE_FIELD_1 | GFILE_FIELD_BLEND);
  EXPECT_EQ(q, 200);
  EXPECT_EQ(first, 28);
  EXPECT_EQ(fpp, 30);
  EXPECT_EQ(bright, 120);
  EXPECT_FLOAT_EQ(gamma, 0.5f);
  // Only the low byte of /D300 is kept: 300 & 255 = 44.
  EXPECT_EQ(d, 300 & 255);
  // The quotes around the palette name are dropped.
  EXPECT_STREQ(pal, "pal.bmp");
  char half[] = "x /(-1;2";
  int32_t w = 0;
  // Any output pointer may be null; here only the v[6] slot is asked for.
  GFileCommandLine(half, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &w, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr);
  // "-1;2" after /( comes back as -1500, the same form the size test uses.
  EXPECT_EQ(w, -1500);
}

class GFileTest : public ::testing::Test {
 protected:
  // Each test starts with no recorded messages.
  void SetUp() override { g_messages.clear(); }
  testing::TempDir dir_;
};

TEST_F(GFileTest, SoundOnlyWav) {
  test::WavSpec wav;
  wav.rate = 22050;
  wav.channels = 1;
  // 88200 bytes of silence at 22050 Hz on one channel.
  wav.data.assign(22050 * 2 * 2, 0);
  const std::string path = dir_.file("two.wav");
  testing::write_bytes(path, test::build_wav(wav));
  GFilePtr g(Open(path));
  ASSERT_TRUE(g);
  // A sound-only file still opens as a graphics source, at the default 15/1.
  EXPECT_EQ(g->kind, GFILE_SOUND_ONLY);
  EXPECT_STREQ(g->kind_name, "Sound-only");
  EXPECT_EQ(g->frames, 31u);
  EXPECT_EQ(g->source_width, 4);
  EXPECT_EQ(g->has_sound, 1);
  EXPECT_EQ(g->source_num, 15u);
}

TEST_F(GFileTest, KivoFramesAndLists) {
  kivo::testing::KivoFileSpec desc;
  desc.width = 16;
  desc.height = 8;
  desc.frame_rate = 100;  // ms: 10 frames/s
  for (int f = 0; f < 4; ++f) {
    kivo::testing::FrameSpec& frame = desc.frames.emplace_back();
    frame.palette = kivo::testing::random_palette(static_cast<uint32_t>(f + 1));
    frame.picture = std::vector<uint8_t>(16 * 8);
    // Values shift by 17 from one frame to the next, so every frame differs.
    for (size_t i = 0; i < frame.picture->size(); ++i) (*frame.picture)[i] = static_cast<uint8_t>(i * 3 + f * 17);
  }
  const kivo::testing::WrittenKivo written = kivo::testing::write_kivo(desc);
  const std::string path = dir_.file("m.kvo");
  testing::write_bytes(path, written.bytes);
  GFilePtr g(Open(path));
  ASSERT_TRUE(g) << (g_messages.empty() ? "" : g_messages.back().first);
  EXPECT_EQ(g->kind, GFILE_KIVO);
  EXPECT_EQ(g->frames, 4u);
  EXPECT_EQ(g->source_num, 10u);
  EXPECT_EQ(g->bits_per_pixel, 8);
  for (int f = 0; f < 4; ++f) {
    // Each call delivers the next frame, and the four frames come in order.
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    const auto& pic = written.pictures[f];
    const auto& pal = written.palettes[f];
    for (int i = 0; i < 16 * 8; ++i) {
      // Output pixels take 4 bytes each, with rows output_pitch apart, in blue, green, red order
      // against the RGB palette.
      const uint8_t* px = g->output + (i / 16) * g->output_pitch + (i % 16) * 4;
      const uint8_t* rgb = &pal[3 * pic[i]];
      ASSERT_EQ(px[0], rgb[2]) << f << " " << i;
      ASSERT_EQ(px[1], rgb[1]);
      ASSERT_EQ(px[2], rgb[0]);
    }
  }
  // After the last frame, at_end is set and GFileGet returns 0.
  EXPECT_EQ(g->at_end, 1);
  EXPECT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 0);

  // A list of the movie twice, the second time frames 2 to 3, at 20 frames/s: each frame twice.
  const std::string list = dir_.file("two.lst");
  const std::string text = "m.kvo\n\"m.kvo\" /S2 /E3\n";
  testing::write_bytes(list, std::vector<uint8_t>(text.begin(), text.end()));
  // Output rate 20/1, against the movie's 10 frames/s.
  GFilePtr l(Open(list, 0, 0, 0, 0, 0, 20, 1));
  ASSERT_TRUE(l) << (g_messages.empty() ? "" : g_messages.back().first);
  EXPECT_EQ(l->kind, GFILE_LIST);
  // 4 frames come from the first entry and 2 (/S2 /E3) from the second, each shown twice: (4 + 2)
  // × 2 = 12.
  EXPECT_EQ(l->output_frames, 12u);
  std::vector<std::vector<uint8_t>> frames;
  while (GFileGet(l.get(), 0, 0, 0, 100, 1.0f, 0)) frames.emplace_back(l->output, l->output + 16 * 8 * 4);
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(frames[0], frames[1]);
  EXPECT_EQ(frames[8], frames[2]);  // the second entry starts at the movie's frame 2
  // Output 10 is list frame 5, which is movie index 2; the first entry showed that frame as output
  // 4.
  EXPECT_EQ(frames[10], frames[4]);
  // Reset starts delivery again from the first output frame.
  GFileReset(l.get());
  ASSERT_EQ(GFileGet(l.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(std::vector<uint8_t>(l->output, l->output + 16 * 8 * 4), frames[0]);
  // The list's own start and end select among all its frames.
  GFilePtr part(Open(list, 0, 0, 0, 7, 9, 20, 1));
  ASSERT_TRUE(part);
  // Start 7 and end 9 count among the 12 output frames: first 6 and 3 frames, matching outputs 6
  // to 8.
  EXPECT_EQ(part->output_frames, 3u);
  EXPECT_EQ(part->first_frame, 6);
  for (int f = 6; f < 9; ++f) {
    ASSERT_EQ(GFileGet(part.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    EXPECT_EQ(std::vector<uint8_t>(part->output, part->output + 16 * 8 * 4), frames[f]) << f;
  }
  EXPECT_EQ(part->at_end, 1);
}

// The 32-bit frame a picture should come out as (8-bit ones through their palette).
std::vector<uint8_t> Bgra(const Picture& p) {
  // An indexed picture expands through its RGB palette to blue, green, red and alpha 255.
  if (!p.indexed) return p.pixels;
  std::vector<uint8_t> out;
  for (const uint8_t i : p.pixels) out.insert(out.end(), {p.palette[3 * i + 2], p.palette[3 * i + 1], p.palette[3 * i], 255});
  return out;
}

// Copies window_width pixels from each window row and drops any bytes past them in the pitch.
std::vector<uint8_t> Delivered(const GFile& g) {
  std::vector<uint8_t> out;
  for (int y = 0; y < g.window_height; ++y) out.insert(out.end(), g.output + y * g.output_pitch, g.output + y * g.output_pitch + g.window_width * 4);
  return out;
}

// Stills of every format our own readers take come out exactly, with their kind; scaled, they come
// out as the resampler makes them; a window past the frame is black there.
TEST_F(GFileTest, StillsScalingAndWindows) {
  const Picture colour = test::ColourPattern(13, 7, {8, 8, 8, 0}, 3);
  const Picture indexed = test::IndexedPattern(13, 7, 200, 8, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const Picture* picture;
    int32_t kind;
    const char* kind_name;
    int32_t bits;
  };
  // Colour stills report 24 bits and indexed ones 8; both must come out as Bgra gives.
  const Case cases[] = {
      {"a.bmp", test::WriteBmp(colour, {}), &colour, GFILE_BMP, "BMP still image", 24},
      {"b.bmp", test::WriteBmp(indexed, {8}), &indexed, GFILE_BMP, "BMP still image", 8},
      {"c.tga", test::WriteTga(colour, {}), &colour, GFILE_TGA, "TGA still image", 24},
      {"d.pcx", test::WritePcx(indexed, {}), &indexed, GFILE_PCX, "PCX still image", 8},
      {"e.rla", test::WriteRla(colour, {}), &colour, GFILE_RLA, "RLA still image", 24},
  };
  for (const Case& c : cases) {
    testing::write_bytes(dir_.file(c.name), c.bytes);
    GFilePtr g(Open(dir_.file(c.name)));
    ASSERT_TRUE(g) << c.name << " " << (g_messages.empty() ? "" : g_messages.back().first);
    EXPECT_EQ(g->kind, c.kind) << c.name;
    EXPECT_STREQ(g->kind_name, c.kind_name);
    EXPECT_EQ(g->bits_per_pixel, c.bits) << c.name;
    // Each still is one frame at the default 15/1.
    EXPECT_EQ(g->frames, 1u);
    EXPECT_EQ(g->source_num, 15u);
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    EXPECT_EQ(Delivered(*g), Bgra(*c.picture)) << c.name;
  }
  // Twice the size with the linear filter, then a window that reaches past the frame.
  GFilePtr big(GFileOpen(dir_.file("a.bmp").c_str(), GFILE_FILTER_LINEAR, 0, 0, 0, 0, -2, -2, 20, 10, 10, 6, 0, 0, 0,
                         0, 256, 0, 0, 0, nullptr, nullptr, Record));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->scaled_width, 26);
  // The scaled frame is reported as 32 bits, although the still was 24.
  EXPECT_EQ(big->bits_per_pixel, 32);
  ASSERT_EQ(GFileGet(big.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  Picture scaled;
  Picture source = colour;
  // A 24-bit still is delivered with alpha 255, so the reference is resampled from a copy with
  // alpha 255.
  for (size_t i = 3; i < source.pixels.size(); i += 4) source.pixels[i] = 255;
  ASSERT_TRUE(ResamplePicture(source, 26, 14, ResampleFilter::kLinear, &scaled));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x) {
      const uint8_t* got = big->output + y * big->output_pitch + x * 4;
      const bool inside = x + 20 < 26 && y + 10 < 14;
      for (int k = 0; k < 4; ++k) {
        // Outside the scaled frame, all four bytes are 0, alpha included.
        ASSERT_EQ(got[k], inside ? scaled.pixels[((y + 10) * 26 + x + 20) * 4 + k] : 0) << x << "," << y;
      }
    }
  }
}

// 8-bit delivery: a true-colour still through a computed palette (every pixel its nearest entry), and
// an 8-bit still in its own colours.
TEST_F(GFileTest, EightBitFramesThroughPalettes) {
  const Picture colour = test::ColourPattern(40, 30, {8, 8, 8, 0}, 5);
  testing::write_bytes(dir_.file("c.bmp"), test::WriteBmp(colour, {}));
  // Flags 1 asks for 8-bit output, which truecolour 0 confirms.
  GFilePtr g(Open(dir_.file("c.bmp"), 1));
  ASSERT_TRUE(g) << (g_messages.empty() ? "" : g_messages.back().first);
  EXPECT_EQ(g->truecolour, 0);
  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const uint8_t* px = &colour.pixels[(y * 40 + x) * 4];
      const uint8_t* got = &g->palette[3 * g->output[y * g->output_pitch + x]];
      // The chosen entry is the nearest of the palette at 6 bits per channel.
      auto d = [&](const uint8_t* rgb) {
        // The output palette is RGB and the source is BGRA, so rgb[0] pairs with px[2].
        const int r = (rgb[0] >> 2) - (px[2] >> 2), gg = (rgb[1] >> 2) - (px[1] >> 2), b = (rgb[2] >> 2) - (px[0] >> 2);
        return r * r + gg * gg + b * b;
      };
      int best = 1 << 30;
      for (int i = 0; i < 256; ++i) best = std::min(best, d(&g->palette[3 * i]));
      // Ties pass: any entry at the least distance is accepted.
      ASSERT_EQ(d(got), best) << x << "," << y;
    }
  }
  // Only colours are compared, so the output index may differ from the source index as long as its
  // palette entry matches.
  const Picture indexed = test::IndexedPattern(16, 8, 100, 8, 6);
  testing::write_bytes(dir_.file("i.bmp"), test::WriteBmp(indexed, {8}));
  GFilePtr i(Open(dir_.file("i.bmp"), 1));
  ASSERT_TRUE(i);
  ASSERT_EQ(GFileGet(i.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  for (int k = 0; k < 16 * 8; ++k) {
    const uint8_t want = indexed.pixels[k];
    const uint8_t got = i->output[(k / 16) * i->output_pitch + k % 16];
    ASSERT_EQ(std::vector<uint8_t>(i->palette + 3 * got, i->palette + 3 * got + 3),
              std::vector<uint8_t>(indexed.palette.begin() + 3 * want, indexed.palette.begin() + 3 * want + 3)) << k;
  }
}

TEST_F(GFileTest, Y4mFramesAtTheirRate) {
  test::Y4mSpec spec;
  spec.width = 8;
  spec.height = 6;
  spec.rate = "25:1";
  for (uint32_t f = 0; f < 5; ++f) spec.frames.push_back(test::y4m_planes(spec, f + 1));
  const std::string path = dir_.file("v.y4m");
  testing::write_bytes(path, test::build_y4m(spec));
  GFilePtr g(Open(path));
  ASSERT_TRUE(g) << (g_messages.empty() ? "" : g_messages.back().first);
  EXPECT_EQ(g->kind, GFILE_Y4M);
  EXPECT_EQ(g->frames, 5u);
  EXPECT_EQ(g->source_num, 25u);
  // The Y4M reader's own decode is the reference that each delivered frame must equal.
  auto reader = y4m::Y4mSource::Open(path);
  ASSERT_TRUE(reader);
  for (uint32_t f = 0; f < 5; ++f) {
    Picture want;
    ASSERT_TRUE(reader->ReadFrame(f, &want));
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    EXPECT_EQ(Delivered(*g), want.pixels) << f;
  }
  EXPECT_EQ(g->at_end, 1);
}

// A Quab movie (with alpha) comes out as the reader decodes and converts it; frames from 3 on.
TEST_F(GFileTest, QuabFramesAsTheReaderDecodesThem) {
  constexpr int kW = 24, kH = 16, kFrames = 6;
  const std::string path = dir_.file("m.qab");
  QuabMakeHandle* make = QuabMake(path.c_str(), kW * 4, kW, kH, kFrames, 0, 1000, 15, 1, 0, nullptr, 4, nullptr);
  ASSERT_TRUE(make);
  for (int f = 0; f < kFrames; ++f) {
    std::vector<uint8_t> px(kW * kH * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + f * 31);
    QuabMakePutVideo(make, 4000, 8000, 0, px.data());
  }
  ASSERT_GT(QuabMakeClose(make, 0), 0u);

  // Start 3 gives first_frame 2 and 6 - 2 = 4 frames.
  GFilePtr g(Open(path, GFILE_QUICKTIME_FIRST, 0, 0, 3));
  ASSERT_TRUE(g) << (g_messages.empty() ? "" : g_messages.back().first);
  EXPECT_EQ(g->kind, GFILE_QUAB);
  EXPECT_EQ(g->has_alpha, 1);
  EXPECT_EQ(g->frames, 4u);
  EXPECT_EQ(g->first_frame, 2);
  quab::QuabHandlePtr r(quab::QuabReaderOpen(path.c_str(), 0x08104000));
  ASSERT_TRUE(r);
  std::vector<uint8_t> want(kW * kH * 4);
  // Every frame is decoded from 0 so the reader's state follows the movie; only frames from index
  // 2 on are compared.
  for (int f = 0; f < kFrames; ++f) {
    if (f > 0) quab::QuabAdvanceFrame(r.get());
    ASSERT_EQ(quab::QuabDecodeFrame(r.get()), 0);
    quab::QuabConvertFrame(r.get(), want.data(), kW * 4, kH, 0, 0, quab::kConvert32Alpha);
    if (f < 2) continue;
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    EXPECT_EQ(Delivered(*g), want) << f;
  }
}

TEST_F(GFileTest, FailuresSayWhy) {
  EXPECT_FALSE(Open(dir_.file("missing.bmp")));
  // A missing file gives exactly one message, which names it.
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].first, "Error opening: " + dir_.file("missing.bmp"));
  // A sequence with a member missing fails on that member.
  const Picture pic = test::IndexedPattern(4, 4, 16, 8, 1);
  testing::write_bytes(dir_.file("pic001.bmp"), test::WriteBmp(pic, {8}));
  testing::write_bytes(dir_.file("pic003.bmp"), test::WriteBmp(pic, {8}));
  g_messages.clear();
  EXPECT_FALSE(Open(dir_.file("pic???.bmp*1-3")));
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back().first, "Error opening: " + dir_.file("pic002.bmp"));
  testing::write_bytes(dir_.file("pic002.bmp"), test::WriteBmp(pic, {8}));
  GFilePtr seq(Open(dir_.file("pic???.bmp*1-3")));
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->output_frames, 3u);
  // A numbered sequence opens as a list of its members.
  EXPECT_EQ(seq->kind, GFILE_LIST);
  g_messages.clear();
  testing::write_bytes(dir_.file("empty.lst"), {'#', '\n'});
  EXPECT_FALSE(Open(dir_.file("empty.lst")));
  ASSERT_FALSE(g_messages.empty());
  // A list whose only line is # has no files, and the message comes with kind 2.
  EXPECT_EQ(g_messages.back(), std::make_pair(std::string("No files in the list file."), 2));
}

}  // namespace
}  // namespace mox
