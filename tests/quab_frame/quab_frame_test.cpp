// The frame coder against the project's decoder: every coded frame decodes to exactly the coder's
// reconstruction, for key and inter frames, grayscale and alpha, at budgets from 0 to no limit; no
// limit is lossless; key frames stand alone; the bytes do not depend on the worker count or SIMD.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "quab/decode/video/quab_video.hpp"
#include "quab/encode/allocate/quab_allocate.hpp"
#include "quab/encode/costs/quab_cost_model.hpp"
#include "quab/encode/frame/quab_frame_coder.hpp"
#include "quab/encode/stages/quab_stages.hpp"
#include "support/temp_dir.hpp"

namespace mox {
namespace {

// Each scene tests a different kind of content: flat areas, hard edges, smooth ramps, full noise,
// thin lines, values at the ends of the byte range, and a tiling of them all.
enum class Scene { kFlat, kEdges, kGradient, kNoise, kStrokes, kExtremes, kMixed };

// An integer bit mixer. It gives repeatable pseudo-noise from a position key without any random
// generator state.
uint32_t Hash(uint32_t a) {
  a ^= a >> 16;
  a *= 0x7feb352d;
  a ^= a >> 15;
  a *= 0x846ca68b;
  return a ^ (a >> 16);
}

// Sample of a scene at (x, y) in frame t; the content moves by t samples to the right and t / 2 down.
uint8_t SceneSample(Scene s, int plane, int x, int y, int t) {
  // u and v move the content with t. The hash key packs u and v (10 bits each) and the plane above
  // bit 20, so the noise differs per plane and repeats every 1024 samples.
  const int u = x - t, v = y - t / 2;
  const uint32_t h = Hash(static_cast<uint32_t>((u & 1023) | (v & 1023) << 10 | plane << 20));
  switch (s) {
    case Scene::kFlat: return static_cast<uint8_t>(90 + 40 * plane);
    // A checkerboard of 11x7 cells alternating between 220 and 30.
    case Scene::kEdges: return ((u / 11 + v / 7) & 1) ? 220 : 30;
    case Scene::kGradient: return static_cast<uint8_t>(u * 3 + v * 2 + plane * 50);
    case Scene::kNoise: return static_cast<uint8_t>(h);
    case Scene::kStrokes: return (((u * 7 + v * 3) % 23) < 3 || (v % 13) == 5) ? 16 : 235;
    // Uses only 0, 1, 254 and 255, chosen by the hash's low two bits.
    case Scene::kExtremes: return (h & 3) == 0 ? 255 : (h & 3) == 1 ? 0 : (h & 3) == 2 ? 254 : 1;
    case Scene::kMixed: {
      const Scene parts[] = {Scene::kEdges, Scene::kGradient, Scene::kNoise, Scene::kStrokes, Scene::kExtremes,
                             Scene::kFlat};
      // 24x24 tiles, each taken from one of six scenes chosen by tile column plus twice the tile
      // row, mod 6. The tiles stay in place while the content inside each one moves with t.
      return SceneSample(parts[((x / 24) + 2 * (y / 24)) % 6], plane, x, y, t);
    }
  }
  return 0;
}

// Source picture over every plane's decoding size (the margins repeat the edges, as the picture
// conversion does).
QuabPicture MakePicture(const QuabPictureGeometry& g, bool alpha, Scene s, int t) {
  QuabPicture pic(g, alpha);
  for (int p = 0; p < kQuabPlanes; ++p) {
    if (pic.plane[p].empty()) continue;
    const bool chroma = p == kQuabCr || p == kQuabCb;
    // Chroma planes cover half the width and height, rounded up; a width of 7 gives 4.
    const uint32_t w = chroma ? (g.width + 1) / 2 : g.width, h = chroma ? (g.height + 1) / 2 : g.height;
    for (uint32_t y = 0; y < pic.code_height(p); ++y) {
      for (uint32_t x = 0; x < pic.code_width(p); ++x) {
        pic.plane[p][y * size_t{pic.pitch(p)} + x] =
            SceneSample(s, p, static_cast<int>(std::min(x, w - 1)), static_cast<int>(std::min(y, h - 1)), t);
      }
    }
  }
  return pic;
}

// The project's decoder, holding its two plane sets as a reader does.
class Decoder {
 public:
  // Each set holds Y, then Cr, then Cb; alpha is kept apart. Everything starts at zero, so an
  // inter frame decoded first predicts from a zero picture.
  Decoder(const QuabPictureGeometry& g, uint32_t flags) : g_(g), flags_(flags) {
    for (auto& s : set_) s.assign(g.y_bytes() + 2 * g.c_bytes(), 0);
    for (auto& a : alpha_) a.assign(g.y_bytes(), 0);
    work_ = QuabVideoWork::Create(g.y_width);
  }
  // Decodes into the current set with the other one as the previous picture (or with `prev`).
  bool Decode(const std::vector<uint8_t>& video, const std::vector<uint8_t>* prev = nullptr,
              const std::vector<uint8_t>* prev_alpha = nullptr) {
    // cur_ starts at 1, so the first call writes set 0. Each call flips it, so the set written
    // last time becomes the previous picture.
    cur_ ^= 1;
    QuabFrameArgs a;
    a.video = video;
    a.width = g_.width;
    a.height = g_.height;
    a.y_pitch = g_.y_width;
    a.y_rows = g_.y_height;
    a.dst = set_[cur_];
    // The caller's prev replaces the held previous set; the key-frame test passes noise here.
    a.prev = prev ? *prev : set_[cur_ ^ 1];
    a.dst_alpha = alpha_[cur_];
    a.prev_alpha = prev_alpha ? *prev_alpha : alpha_[cur_ ^ 1];
    a.handle_flags = (flags_ & kQuabPictureAlpha ? kQuabHandleAlpha : 0) |
                     (flags_ & kQuabPictureGrayscale ? kQuabHandleGrayscale : 0);
    a.video_flags = flags_ & (kQuabVideoAlpha | kQuabVideoGrayscale);
    const QuabFrameResult r = QuabDecodeVideo(a, *work_);
    // Success needs the decoder to report no damage and to consume exactly the whole video
    // payload.
    return !r.damaged && r.end == video.size();
  }
  // The decoded plane p over the decoding size equals the picture's.
  ::testing::AssertionResult Matches(const QuabPicture& pic, int p) const {
    const std::vector<uint8_t>& set = set_[cur_];
    // Cr starts at y_bytes and Cb starts one c_bytes after that, matching the layout set up in the
    // constructor.
    const uint8_t* base = p == kQuabAlpha ? alpha_[cur_].data()
                          : p == kQuabY   ? set.data()
                          : p == kQuabCr  ? set.data() + g_.y_bytes()
                                          : set.data() + g_.y_bytes() + g_.c_bytes();
    for (uint32_t y = 0; y < pic.code_height(p); ++y) {
      for (uint32_t x = 0; x < pic.code_width(p); ++x) {
        const size_t at = y * size_t{pic.pitch(p)} + x;
        if (base[at] != pic.plane[p][at]) {
          return ::testing::AssertionFailure() << "plane " << p << " differs at " << x << "," << y << ": decoded "
                                               << int(base[at]) << ", coder " << int(pic.plane[p][at]);
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  QuabPictureGeometry g_;
  uint32_t flags_;
  std::vector<uint8_t> set_[2], alpha_[2];
  std::unique_ptr<QuabVideoWork> work_;
  int cur_ = 1;
};

// Y is always coded, Cr and Cb only without grayscale, and alpha only with the alpha flag.
std::vector<int> CodedPlanes(uint32_t flags) {
  std::vector<int> p = {kQuabY};
  if (!(flags & kQuabPictureGrayscale)) p.insert(p.end(), {kQuabCr, kQuabCb});
  if (flags & kQuabPictureAlpha) p.push_back(kQuabAlpha);
  return p;
}

struct Case {
  Scene scene;
  uint32_t width, height, flags;
};

// The sizes include odd sizes, sizes below one block and 1x1, so partial blocks and rounded-up
// chroma sizes are covered along with each flag combination.
const Case kCases[] = {
    {Scene::kMixed, 64, 48, 0},
    {Scene::kNoise, 7, 9, 0},
    {Scene::kFlat, 1, 1, kQuabPictureAlpha},
    {Scene::kStrokes, 40, 24, kQuabPictureGrayscale},
    {Scene::kExtremes, 48, 32, kQuabPictureAlpha},
    {Scene::kGradient, 17, 33, kQuabPictureAlpha | kQuabPictureGrayscale},
    {Scene::kEdges, 72, 40, 0},
};

TEST(QuabFrameCoder, DecodesToItsReconstruction) {
  // From a budget of 0 bytes up to no limit, the last of which must be lossless.
  const int64_t budgets[] = {0, 300, 1500, 30000, kQuabNoLimitBytes};
  // Frames 0 and 3 are keys and the others are inter frames, so an inter frame follows both a key
  // and another inter frame.
  const bool keys[] = {true, false, false, true, false};
  for (const Case& c : kCases) {
    for (int64_t budget : budgets) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " flags " << c.flags << " scene "
                                        << int(c.scene) << " budget " << budget);
      QuabFrameCoder coder(c.width, c.height, c.flags);
      QuabCostModel costs;
      QuabStageRunner runner;
      Decoder dec(coder.geometry(), c.flags);
      for (int t = 0; t < 5; ++t) {
        const QuabPicture src = MakePicture(coder.geometry(), c.flags & kQuabPictureAlpha, c.scene, t);
        // The cost model is stepped once per frame before Code, as in CodeSequence.
        costs.Step();
        QuabCodedFrame frame;
        // The arguments are key flag, byte budget, costs, runner, 2 workers, no stage callback,
        // and the output frame.
        ASSERT_EQ(coder.Code(src, keys[t], budget, costs, runner, 2, nullptr, &frame), QuabCodeStatus::kCoded)
            << coder.error();
        const std::vector<uint8_t> video = QuabFrameVideo(frame);
        ASSERT_TRUE(dec.Decode(video)) << "frame " << t;
        for (int p : CodedPlanes(c.flags)) {
          // The decoded picture must match the coder's own reconstruction at every budget; at no
          // limit it must also match the source.
          ASSERT_TRUE(dec.Matches(coder.reference(), p)) << "frame " << t;
          if (budget >= kQuabNoLimitBytes) {
            ASSERT_TRUE(dec.Matches(src, p)) << "lossless, frame " << t;
          }
        }
        if (keys[t]) {
          // A key frame uses intra types only and decodes the same from any previous picture.
          for (int p : CodedPlanes(c.flags)) {
            for (const QuabBlockCoding& b : coder.codings(p)) {
              // Only these type codes are accepted in key frames; any other type would read from
              // the previous picture.
              ASSERT_TRUE(b.type == 1 || b.type == 3 || b.type == 5 || b.type == 6 || b.type == 8 || b.type == 9)
                  << int(b.type);
            }
          }
          // The previous planes are filled with noise seeded by t. A fresh decoder given them must
          // still produce the reconstruction.
          std::mt19937 rng(t);
          std::vector<uint8_t> noise(coder.geometry().y_bytes() + 2 * coder.geometry().c_bytes());
          std::vector<uint8_t> noise_alpha(coder.geometry().y_bytes());
          for (auto& v : noise) v = static_cast<uint8_t>(rng());
          for (auto& v : noise_alpha) v = static_cast<uint8_t>(rng());
          Decoder alone(coder.geometry(), c.flags);
          ASSERT_TRUE(alone.Decode(video, &noise, &noise_alpha));
          for (int p : CodedPlanes(c.flags)) ASSERT_TRUE(alone.Matches(coder.reference(), p));
        }
        // The frame's error is the SAD of reconstruction and source.
        uint64_t sad = 0;
        for (int p : CodedPlanes(c.flags)) {
          for (uint32_t y = 0; y < src.code_height(p); ++y) {
            for (uint32_t x = 0; x < src.code_width(p); ++x) {
              const size_t at = y * size_t{src.pitch(p)} + x;
              sad += static_cast<uint64_t>(std::abs(src.plane[p][at] - coder.reference().plane[p][at]));
            }
          }
        }
        // frame.error must equal the sum of absolute differences over every coded plane, margins
        // included.
        EXPECT_EQ(frame.error, sad);
      }
    }
  }
}

// Codes a 96x64 alpha sequence of mixed scenes with frame 0 as a key and returns each frame's
// video bytes for comparison.
std::vector<std::vector<uint8_t>> CodeSequence(int workers, int frames, int64_t budget) {
  QuabFrameCoder coder(96, 64, kQuabPictureAlpha);
  QuabCostModel costs;
  QuabStageRunner runner;
  std::vector<std::vector<uint8_t>> out;
  for (int t = 0; t < frames; ++t) {
    costs.Step();
    QuabCodedFrame frame;
    const QuabPicture src = MakePicture(coder.geometry(), true, Scene::kMixed, t);
    EXPECT_EQ(coder.Code(src, t == 0, budget, costs, runner, workers, nullptr, &frame), QuabCodeStatus::kCoded);
    out.push_back(QuabFrameVideo(frame));
  }
  return out;
}

TEST(QuabFrameCoder, SameBytesForAnyWorkerCountAndWithoutSimd) {
  const auto one = CodeSequence(1, 3, 3000);
  // The bytes must be identical with 1, 2, 3 and 8 workers.
  for (int workers : {2, 3, 8}) EXPECT_EQ(CodeSequence(workers, 3, 3000), one) << workers;
  // A CPU feature mask of 0 for this scope, so the same sequence is coded on scalar paths and must
  // still match.
  ScopedCpuMask scalar(0);
  EXPECT_EQ(CodeSequence(1, 3, 3000), one);
}

TEST(QuabFrameCoder, StaticInterFrameIsAllSkips) {
  QuabFrameCoder coder(64, 48, 0);
  QuabCostModel costs;
  QuabStageRunner runner;
  const QuabPicture src = MakePicture(coder.geometry(), false, Scene::kMixed, 0);
  QuabCodedFrame key, inter;
  // The key is coded losslessly, so an inter frame of the same picture has nothing to change:
  // every block is type 0, with zero error and under 300 bytes.
  ASSERT_EQ(coder.Code(src, true, kQuabNoLimitBytes, costs, runner, 1, nullptr, &key), QuabCodeStatus::kCoded);
  ASSERT_EQ(coder.Code(src, false, 5000, costs, runner, 1, nullptr, &inter), QuabCodeStatus::kCoded);
  for (int p : CodedPlanes(0)) {
    for (const QuabBlockCoding& b : coder.codings(p)) ASSERT_EQ(b.type, 0);
  }
  EXPECT_EQ(inter.error, 0u);
  EXPECT_LT(QuabFrameVideo(inter).size(), 300u);
}

// A plane 24 samples wide has one column of 16x16 areas; its last 8x8 column never becomes part of
// a scaled block, even where one flat area would be coded scaled.
TEST(QuabFrameCoder, LastColumnOfANarrowPlaneIsNeverScaled) {
  QuabFrameCoder coder(24, 32, kQuabPictureGrayscale);
  QuabCostModel costs;
  QuabStageRunner runner;
  const QuabPicture src = MakePicture(coder.geometry(), false, Scene::kFlat, 0);
  // A budget of 0 with no output frame; only the block types are inspected.
  ASSERT_EQ(coder.Code(src, true, 0, costs, runner, 1, nullptr, nullptr), QuabCodeStatus::kCoded);
  const auto& blocks = coder.codings(kQuabY);
  // A 24x32 plane holds 3 columns by 4 rows of 8x8 blocks, 12 in all.
  ASSERT_EQ(blocks.size(), 3u * 4u);
  EXPECT_EQ(blocks[0].type, 1);  // flat areas cost least at half resolution
  // Index r * 3 + 2 is the third column of row r, which must never take type 1 as blocks[0] does.
  for (uint32_t r = 0; r < 4; ++r) EXPECT_NE(blocks[r * 3 + 2].type, 1) << r;
}

TEST(QuabFrameCoder, StageTextsAndStop) {
  QuabFrameCoder coder(32, 32, kQuabPictureAlpha);
  QuabCostModel costs;
  QuabStageRunner runner;
  const QuabPicture src = MakePicture(coder.geometry(), true, Scene::kMixed, 0);
  std::vector<std::string> seen;
  // The callback returns false so every stage runs; its texts are collected in order.
  auto record = [&](const char* s) {
    seen.push_back(s);
    return false;
  };
  ASSERT_EQ(coder.Code(src, false, 2000, costs, runner, 1, record, nullptr), QuabCodeStatus::kCoded);
  // There is no Cb high-plane stage in this order.
  const std::vector<std::string> want = {
      "Compressing Y plane",      "Compressing Cr plane",         "Compressing Cb plane",
      "Compressing alpha plane",  "Compressing Y high-plane",     "Compressing Cr high-plane",
      "Compressing alpha high-plane", "Allocating bandwidth",     "Merging multi-resolution planes",
      "Encoding Y plane",         "Encoding Cr plane",            "Encoding Cb plane",
      "Encoding alpha plane"};
  EXPECT_EQ(seen, want);
  // Stopping at any stage leaves the reference as it was.
  const std::vector<uint8_t> before = coder.reference().plane[kQuabY];
  for (const std::string& at : want) {
    // Returning true at the named stage makes Code return kStopped. Y must then be byte-identical
    // to the state before the stopped call.
    auto stop_there = [&](const char* s) { return at == s; };
    const QuabPicture other = MakePicture(coder.geometry(), true, Scene::kNoise, 3);
    EXPECT_EQ(coder.Code(other, true, 2000, costs, runner, 1, stop_there, nullptr), QuabCodeStatus::kStopped) << at;
    EXPECT_EQ(coder.reference().plane[kQuabY], before) << at;
  }
}

TEST(QuabFrameCoder, SizeLimits) {
  // Widths up to 4088 are accepted, including 1x1. 4089 and a zero width or height return an error
  // text.
  EXPECT_EQ(QuabFrameCoder::CheckSize(4088, 16), nullptr);
  EXPECT_EQ(QuabFrameCoder::CheckSize(1, 1), nullptr);
  EXPECT_NE(QuabFrameCoder::CheckSize(4089, 16), nullptr);
  EXPECT_NE(QuabFrameCoder::CheckSize(0, 16), nullptr);
  EXPECT_NE(QuabFrameCoder::CheckSize(16, 0), nullptr);
}

// The widest picture with every block raw (noise at no limit) still writes.
TEST(QuabFrameCoder, WidestPictureCodesLossless) {
  // Noise at no limit leaves every block raw, so this is the largest video the coder can write for
  // one 8-row stripe.
  QuabFrameCoder coder(4088, 8, kQuabPictureGrayscale);
  QuabCostModel costs;
  QuabStageRunner runner;
  const QuabPicture src = MakePicture(coder.geometry(), false, Scene::kNoise, 0);
  QuabCodedFrame frame;
  ASSERT_EQ(coder.Code(src, true, kQuabNoLimitBytes, costs, runner, 2, nullptr, &frame), QuabCodeStatus::kCoded)
      << coder.error();
  Decoder dec(coder.geometry(), kQuabPictureGrayscale);
  ASSERT_TRUE(dec.Decode(QuabFrameVideo(frame)));
  EXPECT_TRUE(dec.Matches(src, kQuabY));
}

TEST(QuabFrameCoder, DumpsEachReconstruction) {
  testing::TempDir dir;
  QuabFrameCoder coder(40, 24, kQuabPictureAlpha);
  // SetDumpDirectory succeeds for an existing directory and returns false for a missing one, as at
  // the end of this test.
  ASSERT_TRUE(coder.SetDumpDirectory(dir.path()));
  QuabCostModel costs;
  QuabStageRunner runner;
  for (int t = 0; t < 2; ++t) {
    const QuabPicture src = MakePicture(coder.geometry(), true, Scene::kMixed, t);
    ASSERT_EQ(coder.Code(src, t == 0, 800, costs, runner, 1, nullptr, nullptr), QuabCodeStatus::kCoded);
  }
  const QuabPictureGeometry& g = coder.geometry();
  // Dumps are named f, the three-digit frame number, underscore, plane name, .raw; one file per
  // coded plane per frame.
  for (const char* name : {"f000_Y.raw", "f001_Y.raw", "f001_Cr.raw", "f001_Cb.raw", "f001_A.raw"}) {
    ASSERT_TRUE(std::filesystem::exists(dir.file(name))) << name;
  }
  EXPECT_EQ(testing::read_bytes(dir.file("f001_Y.raw")), coder.reference().plane[kQuabY]);
  // The Cb dump is c_bytes long, so the whole plane is written, margins included.
  EXPECT_EQ(std::filesystem::file_size(dir.file("f001_Cb.raw")), g.c_bytes());
  EXPECT_EQ(testing::read_bytes(dir.file("f001_A.raw")), coder.reference().plane[kQuabAlpha]);
  EXPECT_FALSE(coder.SetDumpDirectory(dir.file("missing")));
}

}  // namespace
}  // namespace mox
