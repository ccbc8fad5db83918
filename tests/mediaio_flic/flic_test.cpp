// Flic files from the test writer, each chunk type made by hand from plain pictures: the reader
// must give back every picture and palette the writer started from. Then the frame period rules,
// rewinding and wrapping, names without extensions, and damaged or hostile files.
#include "mediaio/flic/flic_source.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mediaio/flic/flic_chunks.hpp"
#include "support/flic/flic_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::flic {
namespace {

using test::Bytes;
using test::FlicChunk;
using test::FlicFrame;
using test::FlicPalette;
using test::FlicSpec;

// A picture with runs, noise and a band that moves with `seed`.
Bytes picture(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes p(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t v = uint8_t((x / 5 + y + seed) & 0x3F);
      if ((x + seed) % 7 == 0) v = uint8_t(rng());
      p[size_t(y) * w + x] = v;
    }
  return p;
}

// The same picture with a few pixels changed (so deltas have skips, runs and literals).
Bytes touched(Bytes p, uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 12; ++i) p[rng() % p.size()] = uint8_t(rng());
  for (uint32_t x = 0; x < w / 2; ++x) p[size_t(h / 2) * w + x] = 0x77;  // a run
  return p;
}

FlicPalette palette(uint32_t seed, bool six_bit) {
  FlicPalette pal;
  std::mt19937 rng(seed);
  for (auto& c : pal) {
    c = uint8_t(rng());
    if (six_bit) c = Expand6(c >> 2);
  }
  return pal;
}

struct Expected {
  Bytes pixels;
  FlicPalette palette;
  StepResult step;
};

// Frames using every chunk type in turn, with the pictures and palettes they must give.
void every_chunk_type(uint32_t w, uint32_t h, FlicSpec* spec, std::vector<Expected>* want) {
  spec->width = uint16_t(w);
  spec->height = uint16_t(h);
  const FlicPalette p8 = palette(1, false), p6 = palette(2, true);
  Bytes cur = picture(w, h, 1);
  spec->frames.push_back({{{kColor256, test::color_chunk(p8, false)}, {kByteRun, test::byte_run_chunk(cur, w, h)}}});
  want->push_back({cur, p8, StepResult::kPaletteChanged});

  Bytes next = touched(cur, w, h, 2);
  spec->frames.push_back({{{kDeltaFlc, test::delta_flc_chunk(cur, next, w, h)}}});
  want->push_back({next, p8, StepResult::kFrame});
  cur = next;

  next = touched(cur, w, h, 3);
  spec->frames.push_back({{{kDeltaFli, test::delta_fli_chunk(cur, next, w, h)}, {kPostage, test::postage_chunk()}}});
  want->push_back({next, p8, StepResult::kFrame});
  cur = next;

  next = picture(w, h, 4);
  spec->frames.push_back({{{kCopy, test::copy_chunk(next)}}});
  want->push_back({next, p8, StepResult::kFrame});
  cur = next;

  spec->frames.push_back({{{kBlack, test::black_chunk()}, {kColor64, test::color_chunk(p6, true)}}});
  want->push_back({Bytes(size_t(w) * h, 0), p6, StepResult::kPaletteChanged});
  cur.assign(size_t(w) * h, 0);

  next = picture(w, h, 5);
  spec->frames.push_back({{{kDeltaFlc, test::delta_flc_chunk(cur, next, w, h)}}});
  want->push_back({next, p6, StepResult::kFrame});
  cur = next;

  next = touched(cur, w, h, 6);  // an unchanged frame between: empty deltas
  spec->frames.push_back({{{kDeltaFli, test::delta_fli_chunk(cur, cur, w, h)}, {kDeltaFlc, test::delta_flc_chunk(cur, cur, w, h)}}});
  want->push_back({cur, p6, StepResult::kFrame});
}

void expect_frames(FlicSource& src, const std::vector<Expected>& want, const char* what) {
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(std::string(what) + " frame " + std::to_string(i));
    ASSERT_EQ(src.Next(), want[i].step);
    EXPECT_EQ(src.picture(), want[i].pixels);
    EXPECT_EQ(src.palette(), want[i].palette);
  }
}

TEST(FlicReader, EveryChunkTypeGivesBackThePictures) {
  struct Case {
    bool fli;
    uint32_t w, h;
    bool prefix;
  };
  const Case cases[] = {{false, 8, 4, false}, {false, 7, 5, true}, {false, 320, 3, false},
                        {true, 9, 6, false},  {true, 600, 2, false}, {false, 1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.fli ? " FLI" : " FLC"));
    FlicSpec spec;
    spec.fli = c.fli;
    spec.prefix_chunk = c.prefix;
    std::vector<Expected> want;
    every_chunk_type(c.w, c.h, &spec, &want);
    const Bytes file = test::build_flic(spec);
    auto src = FlicSource::OpenMemory(file);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->width(), c.w);
    EXPECT_EQ(src->height(), c.h);
    EXPECT_EQ(src->frame_count(), want.size());
    EXPECT_EQ(src->source_bits(), 8u);
    expect_frames(*src, want, "first pass");
    expect_frames(*src, want, "after wrapping");  // the last frame leads back to the first
  }
}

TEST(FlicReader, ReadFrameDeliversIndexedPicturesInAnyOrder) {
  FlicSpec spec;
  std::vector<Expected> want;
  every_chunk_type(11, 7, &spec, &want);
  // A ring frame after the counted ones turns the last picture into the first; it is never read.
  spec.ring_frame = FlicFrame{{{kColor256, test::color_chunk(palette(9, false), false)}, {kCopy, picture(11, 7, 99)}}};
  const Bytes file = test::build_flic(spec);
  auto src = FlicSource::OpenMemory(file);
  ASSERT_TRUE(src);
  const uint32_t order[] = {3, 3, 0, 6, 2, 5, 1, 4};
  mediaio::Picture pic;
  for (uint32_t i : order) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(src->ReadFrame(i, &pic));
    EXPECT_TRUE(pic.indexed);
    EXPECT_EQ(pic.width, 11u);
    EXPECT_EQ(pic.pitch(), 11u);
    EXPECT_EQ(pic.pixels, want[i].pixels);
    EXPECT_EQ(pic.palette, want[i].palette);
  }
  EXPECT_FALSE(src->ReadFrame(7, &pic));  // past the last frame
  EXPECT_FALSE(src->damaged());
}

TEST(FlicReader, GotoReportsAPaletteChangeOnTheWay) {
  FlicSpec spec;
  std::vector<Expected> want;
  every_chunk_type(6, 3, &spec, &want);
  const Bytes file = test::build_flic(spec);
  auto src = FlicSource::OpenMemory(file);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->Goto(5), StepResult::kPaletteChanged);  // frames 0 and 4 set palettes
  EXPECT_EQ(src->picture(), want[5].pixels);
  EXPECT_EQ(src->Goto(6), StepResult::kFrame);
  EXPECT_EQ(src->Goto(2), StepResult::kPaletteChanged);  // rewound through frame 0
  EXPECT_EQ(src->picture(), want[2].pixels);
  EXPECT_EQ(src->Goto(7), StepResult::kFailed);
}

TEST(FlicReader, FramePeriods) {
  struct Case {
    bool fli;
    uint32_t speed;
    int32_t creator;
    int32_t period;
    uint32_t num, den;
  };
  const Case cases[] = {
      {false, 0, 0, -20000, 5, 1},         // no speed: 200 ms
      {false, 30001, 0, -20000, 5, 1},     // beyond 30 s: 200 ms
      {false, 30000, 0, -3000000, 1, 30},  // 30 s exactly
      {false, 66, 0, -6600, 500, 33},
      {false, 66, -6667, -6667, 100000, 6667},  // the exact period carried in the creator field
      {false, 67, -6667, -6700, 1000, 67},      // ... only when it agrees with the speed
      {false, 66, 6667, -6600, 500, 33},        // ... and only when negative
      {true, 5, 0, -7100, 1000, 71},            // 5/70 s = 71 ms
      {true, 0, 0, -20000, 5, 1},
      {true, 5, -7142, -7100, 1000, 71},        // FLI files carry no exact period
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.speed) + " " + std::to_string(c.creator));
    FlicSpec spec;
    spec.fli = c.fli;
    spec.speed = c.speed;
    spec.creator = c.creator;
    spec.frames.push_back({{{kBlack, {}}}});
    const Bytes file = test::build_flic(spec);
    auto src = FlicSource::OpenMemory(file);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->period(), c.period);
    EXPECT_EQ(src->rate().num, c.num);
    EXPECT_EQ(src->rate().den, c.den);
  }
}

TEST(FlicReader, NamesWithoutExtensionTryFlcThenFli) {
  testing::TempDir dir;
  FlicSpec flc;
  flc.frames.push_back({{{kBlack, {}}}});
  FlicSpec fli = flc;
  fli.fli = true;
  testing::write_bytes(dir.file("a.flc"), test::build_flic(flc));
  testing::write_bytes(dir.file("a.fli"), test::build_flic(fli));
  testing::write_bytes(dir.file("b.fli"), test::build_flic(fli));
  auto a = FlicSource::Open(dir.file("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name(), dir.file("a.flc"));
  auto b = FlicSource::Open(dir.file("b"));
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->header().fli);
  EXPECT_FALSE(FlicSource::Open(dir.file("c")));
  EXPECT_FALSE(FlicSource::Open(dir.file("b.flc")));
}

TEST(FlicReader, RefusesHeadersItCannotUse) {
  FlicSpec good;
  good.frames.push_back({{{kBlack, {}}}});
  const Bytes base = test::build_flic(good);
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Case cases[] = {{"magic", 4, 0x13}, {"width 0", 8, 0}, {"height 0", 10, 0}, {"width 65288", 9, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = base;
    f[c.at] = c.value;
    if (std::string(c.what) == "width 0") f[9] = 0;
    if (std::string(c.what) == "height 0") f[11] = 0;
    EXPECT_FALSE(FlicSource::OpenMemory(f));
  }
  EXPECT_FALSE(FlicSource::OpenMemory(Bytes(base.begin(), base.begin() + 127)));
}

TEST(FlicReader, ChunksAreBoundedByTheFrame) {
  const uint32_t w = 16, h = 4;
  const Bytes pic = picture(w, h, 7);
  struct Case {
    const char* what;
    FlicFrame frame;
    Bytes want;
  };
  Bytes half = pic;
  std::fill(half.begin() + half.size() / 2, half.end(), 0);
  Bytes copy_cut(pic.begin(), pic.begin() + pic.size() / 2);
  const Bytes run = test::byte_run_chunk(pic, w, h);
  const Bytes run_cut(run.begin(), run.begin() + 20);
  std::vector<Case> cases = {
      // A copy chunk holding half a picture fills half.
      {"short copy", FlicFrame{{{kCopy, copy_cut}}}, half},
      // A chunk whose size claims more than the frame holds is cut at the frame's end.
      {"oversized chunk", FlicFrame{{{kCopy, copy_cut, 6 + 4000}}}, half},
      // A run-length chunk cut short keeps what it decoded.
      {"short byte run", FlicFrame{{{kByteRun, run_cut}}}, {}},
      // A chunk size below its own header stops the frame's chunks.
      {"tiny size", FlicFrame{{{kBlack, {}, 2}, {kCopy, pic}}}, Bytes(pic.size(), 0)},
      // More chunks counted than present.
      {"count past the end", FlicFrame{{{kCopy, pic}}}, pic},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlicSpec spec;
    spec.width = w;
    spec.height = h;
    spec.frames.push_back(c.frame);
    Bytes file = test::build_flic(spec);
    if (std::string(c.what) == "count past the end") file[128 + 6] = 9;
    auto src = FlicSource::OpenMemory(file);
    ASSERT_TRUE(src);
    ASSERT_EQ(src->Next(), StepResult::kFrame);
    if (!c.want.empty()) {
      EXPECT_EQ(src->picture(), c.want);
    }
  }
}

TEST(FlicReader, HostilePacketsStayInsideThePicture) {
  // Counts and skips that point past rows and lines, each in every decoder.
  const uint32_t w = 5, h = 3;
  const struct {
    uint16_t type;
    Bytes data;
  } cases[] = {
      {kDeltaFli, {1, 0, 0xFF, 0xFF, 2, 250, 5, 1, 2, 3, 4, 5, 3, 0x80, 9}},
      {kDeltaFli, {0xFF, 0xFF, 2, 0, 1, 0, 3, 1, 2, 3}},
      {kDeltaFlc, {3, 0, 0xFF, 0x7F, 1, 0, 4, 0x11, 0x22, 0x33, 0x44}},
      {kDeltaFlc, {2, 0, 0x02, 0x80, 1, 0, 200, 0x81, 9, 9, 0x00, 0xC0, 0x05, 0x80}},
      {kByteRun, {1, 0x7F, 3, 0x80, 1, 2}},
      {kColor256, {2, 0, 250, 20, 1, 2, 3, 4, 5, 6}},
      {kColor64, {1, 0, 0, 63, 63}},
  };
  for (const auto& c : cases) {
    FlicSpec spec;
    spec.width = w;
    spec.height = h;
    spec.frames.push_back({{{c.type, c.data}}});
    const Bytes file = test::build_flic(spec);
    auto src = FlicSource::OpenMemory(file);
    ASSERT_TRUE(src);
    EXPECT_NE(src->Next(), StepResult::kFailed);
    EXPECT_EQ(src->picture().size(), size_t(w) * h);
  }
}

TEST(FlicReader, TruncatedFilesEndAtTheLastWholeFrame) {
  FlicSpec spec;
  std::vector<Expected> want;
  every_chunk_type(8, 4, &spec, &want);
  const Bytes file = test::build_flic(spec);
  const Bytes cut(file.begin(), file.end() - 3);
  auto src = FlicSource::OpenMemory(cut);
  ASSERT_TRUE(src);
  mediaio::Picture pic;
  for (uint32_t i = 0; i + 1 < want.size(); ++i) {
    ASSERT_TRUE(src->ReadFrame(i, &pic));
    EXPECT_EQ(pic.pixels, want[i].pixels);
  }
  EXPECT_FALSE(src->ReadFrame(uint32_t(want.size() - 1), &pic));
  EXPECT_FALSE(src->damaged());
  // A frame-level chunk that is not a frame and claims the rest of the file ends it too.
  FlicSpec two;
  two.frames = {FlicFrame{{{kBlack, {}}}}, FlicFrame{{{kBlack, {}}}}};
  two.frames[1].stored_size = 100000;
  const Bytes two_file = test::build_flic(two);
  auto s2 = FlicSource::OpenMemory(two_file);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->Next(), StepResult::kFrame);
  EXPECT_EQ(s2->Next(), StepResult::kFailed);
}

}  // namespace
}  // namespace mox::flic
