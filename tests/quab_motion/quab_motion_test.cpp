// Motion search: the result of every kernel equals a brute-force search over the whole window
// (smallest SAD, ties to the earliest position in ring order), on planes made to stress ties,
// exact matches, abandonment and the plane edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "quab/encode/motion/dsp/quab_motion_scan.hpp"
#include "quab/encode/motion/quab_motion.hpp"

namespace mox {
namespace {

// A plane in a buffer of exactly pitch * height bytes, so reads past it are caught by sanitizers.
struct Plane {
  uint32_t width = 0, height = 0;
  ptrdiff_t pitch = 0;
  std::vector<uint8_t> data;
  Plane(uint32_t w, uint32_t h, uint32_t extra = 0) : width(w), height(h), pitch(w + extra), data(size_t(w + extra) * h) {}
  uint8_t& at(uint32_t x, uint32_t y) { return data[y * pitch + x]; }
  const uint8_t* row(uint32_t y) const { return data.data() + y * pitch; }
};

// Ring, then row, then column: the visiting order.
std::tuple<int, int, int> Rank(int dx, int dy) { return {std::max(std::abs(dx), std::abs(dy)), dy, dx}; }

QuabMotion BruteForce(const Plane& src, const Plane& ref, uint32_t x, uint32_t y, int range) {
  QuabMotion best;
  bool have = false;
  for (int dy = -range; dy <= range; ++dy) {
    for (int dx = -range; dx <= range; ++dx) {
      const int64_t rx = int64_t(x) + dx, ry = int64_t(y) + dy;
      if (rx < 0 || ry < 0 || rx + 8 > ref.width || ry + 8 > ref.height) continue;
      uint32_t sad = 0;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          sad += uint32_t(std::abs(src.row(y + r)[x + c] - ref.row(uint32_t(ry) + r)[uint32_t(rx) + c]));
        }
      }
      if (!have || sad < best.sad || (sad == best.sad && Rank(dx, dy) < Rank(best.dx, best.dy))) {
        best = {int8_t(dx), int8_t(dy), sad};
        have = true;
      }
    }
  }
  return best;
}

enum class Kind { kRandom, kFewLevels, kFlat, kShifted, kShiftedNoisy, kSmooth };

// Source and reference planes of one kind.
std::pair<Plane, Plane> MakePlanes(Kind kind, uint32_t w, uint32_t h, std::mt19937& rng) {
  Plane src(w, h, rng() % 2 ? 0 : 5), ref(w, h, rng() % 2 ? 0 : 3);
  const int sx = int(rng() % 9) - 4, sy = int(rng() % 9) - 4;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      switch (kind) {
        case Kind::kRandom:
          src.at(x, y) = uint8_t(rng());
          ref.at(x, y) = uint8_t(rng());
          break;
        case Kind::kFewLevels:  // many equal SADs
          src.at(x, y) = uint8_t(rng() % 3);
          ref.at(x, y) = uint8_t(rng() % 3);
          break;
        case Kind::kFlat:  // every SAD equal: (0, 0) must win
          src.at(x, y) = 100;
          ref.at(x, y) = 107;
          break;
        case Kind::kSmooth:
          ref.at(x, y) = uint8_t((x * 3 + y * 5) / 2 + rng() % 4);
          src.at(x, y) = uint8_t((x * 3 + y * 5) / 2 + rng() % 4);
          break;
        default:
          ref.at(x, y) = uint8_t(rng());
          break;
      }
    }
  }
  if (kind == Kind::kShifted || kind == Kind::kShiftedNoisy) {
    // The source is the reference moved by (sx, sy): an exact (or near) match inside the plane.
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const int rx = std::clamp(int(x) + sx, 0, int(w) - 1), ry = std::clamp(int(y) + sy, 0, int(h) - 1);
        int v = ref.at(uint32_t(rx), uint32_t(ry));
        if (kind == Kind::kShiftedNoisy) v = std::clamp(v + int(rng() % 7) - 3, 0, 255);
        src.at(x, y) = uint8_t(v);
      }
    }
  }
  return {std::move(src), std::move(ref)};
}

void ExpectSame(const QuabMotion& got, const QuabMotion& want, const char* what, uint32_t x, uint32_t y, int range) {
  ASSERT_TRUE(got.dx == want.dx && got.dy == want.dy && got.sad == want.sad)
      << what << " block (" << x << "," << y << ") range " << range << ": got (" << int(got.dx) << ","
      << int(got.dy) << ") " << got.sad << ", want (" << int(want.dx) << "," << int(want.dy) << ") " << want.sad;
}

// Every block position of the plane (8-aligned or not), with and without SIMD, and each scan
// kernel directly.
void CheckPlane(const Plane& src, const Plane& ref, int range, uint32_t step) {
  std::vector<QuabMotionScanFn> scans = {QuabMotionScanScalar};
#if defined(MOX_X86)
  scans.push_back(QuabMotionScanSse2);
  if (cpu_detected_flags() & kCpuAvx2) scans.push_back(QuabMotionScanAvx2);
#endif
  for (uint32_t y = 0; y + 8 <= src.height; y += step) {
    for (uint32_t x = 0; x + 8 <= src.width; x += step) {
      const QuabMotion want = BruteForce(src, ref, x, y, range);
      ExpectSame(QuabMotionSearch(src.row(y) + x, src.pitch, ref.data.data(), ref.pitch, ref.width, ref.height, x, y, range),
                 want, "selected", x, y, range);
      {
        ScopedCpuMask scalar(0);
        ExpectSame(QuabMotionSearch(src.row(y) + x, src.pitch, ref.data.data(), ref.pitch, ref.width, ref.height, x, y, range),
                   want, "masked", x, y, range);
      }
      // The kernels from the whole window, started from a best that (0, 0) cannot beat, so that
      // ring 1 onwards is searched even where (0, 0) is an exact match.
      QuabSearchWindow w;
      w.dx_min = -std::min(int(x), range);
      w.dy_min = -std::min(int(y), range);
      w.dx_max = std::min(int(ref.width - 8 - x), range);
      w.dy_max = std::min(int(ref.height - 8 - y), range);
      w.rings = std::max({-w.dx_min, w.dx_max, -w.dy_min, w.dy_max});
      for (QuabMotionScanFn scan : scans) {
        const QuabMotion a = scan(src.row(y) + x, src.pitch, ref.row(y) + x, ref.pitch, w, QuabMotion{0, 0, 64 * 255 + 1});
        const QuabMotion b = scan(src.row(y) + x, src.pitch, ref.row(y) + x, ref.pitch, w, QuabMotion{0, 0, want.sad});
        if (want.dx != 0 || want.dy != 0) ExpectSame(a, want, "scan", x, y, range);
        ExpectSame(b, QuabMotion{0, 0, want.sad}, "scan from the best", x, y, range);
      }
    }
  }
}

TEST(QuabMotion, MatchesBruteForceOnEveryKindOfPlane) {
  std::mt19937 rng(11);
  struct Case {
    Kind kind;
    uint32_t w, h;
    int range;
    uint32_t step;
  };
  const Case cases[] = {
      {Kind::kRandom, 8, 8, 15, 1},          {Kind::kRandom, 16, 8, 15, 1},
      {Kind::kRandom, 8, 16, 3, 1},          {Kind::kRandom, 48, 40, 15, 1},
      {Kind::kRandom, 64, 48, 5, 3},         {Kind::kFewLevels, 48, 48, 15, 1},
      {Kind::kFewLevels, 40, 24, 2, 1},      {Kind::kFlat, 32, 24, 15, 1},
      {Kind::kShifted, 64, 64, 15, 2},       {Kind::kShifted, 24, 16, 1, 1},
      {Kind::kShiftedNoisy, 80, 64, 15, 4},  {Kind::kSmooth, 56, 48, 15, 1},
      {Kind::kRandom, 40, 40, 0, 1},         {Kind::kFewLevels, 24, 24, 1, 1},
      {Kind::kShiftedNoisy, 64, 40, 40, 5},  {Kind::kFewLevels, 72, 24, 7, 3},
  };
  for (const Case& c : cases) {
    auto [src, ref] = MakePlanes(c.kind, c.w, c.h, rng);
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " " << c.w << "x" << c.h);
    CheckPlane(src, ref, c.range, c.step);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(QuabMotion, TiesGoToTheEarliestPositionInRingOrder) {
  // The source block occurs in the reference at several offsets; a random background elsewhere.
  struct Case {
    std::vector<std::pair<int, int>> copies;
    int dx, dy;
  };
  // Copies at least 8 apart, so that none overwrites another.
  const Case cases[] = {
      {{{9, 0}, {-9, 0}}, -9, 0},     // same ring and row: left first
      {{{-9, 0}, {0, -9}}, 0, -9},    // same ring: upper row first
      {{{4, 4}, {-5, -5}}, 4, 4},     // inner ring first
      {{{8, 0}, {-8, 2}}, 8, 0},      // ring 8: row 0 before row 2
      {{{2, 10}, {-8, 10}}, -8, 10},  // bottom row of ring 10, left to right
      {{{12, -12}, {-12, 4}}, 12, -12},  // the top row of a ring before its sides
  };
  for (const Case& c : cases) {
    std::mt19937 rng(5);
    Plane src(64, 64), ref(64, 64);
    for (auto& v : src.data) v = uint8_t(rng());
    for (auto& v : ref.data) v = uint8_t(rng());
    for (auto [dx, dy] : c.copies) {
      for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) ref.at(uint32_t(24 + dx + k), uint32_t(24 + dy + r)) = src.at(24 + uint32_t(k), 24 + uint32_t(r));
      }
    }
    for (uint32_t mask : {0u, uint32_t(kCpuAllSimd)}) {
      ScopedCpuMask m(mask);
      const QuabMotion got = QuabMotionSearch(src.row(24) + 24, src.pitch, ref.data.data(), ref.pitch, 64, 64, 24, 24, 15);
      EXPECT_EQ(got.dx, c.dx) << c.dx << "," << c.dy << " mask " << mask;
      EXPECT_EQ(got.dy, c.dy) << c.dx << "," << c.dy << " mask " << mask;
      EXPECT_EQ(got.sad, 0u);
    }
  }
}

TEST(QuabMotion, SimdMaskSelectsTheScanKernel) {
  {
    ScopedCpuMask scalar(0);
    EXPECT_EQ(QuabSelectMotionScan(), &QuabMotionScanScalar);
  }
#if defined(MOX_X86)
  {
    ScopedCpuMask sse2(kCpuSse2);
    EXPECT_EQ(QuabSelectMotionScan(), &QuabMotionScanSse2);
  }
  if (cpu_detected_flags() & kCpuAvx2) {
    ScopedCpuMask all(kCpuAllSimd);
    EXPECT_EQ(QuabSelectMotionScan(), &QuabMotionScanAvx2);
  }
#endif
}

TEST(QuabMotion, WindowIsLimitedByRangeAndPlane) {
  // A reference block matching exactly just outside the range or the plane is not found.
  std::mt19937 rng(8);
  Plane src(64, 64), ref(64, 64);
  for (auto& v : src.data) v = uint8_t(rng());
  for (auto& v : ref.data) v = uint8_t(rng());
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 8; ++k) ref.at(uint32_t(40 + k), uint32_t(8 + r)) = src.at(uint32_t(20 + k), uint32_t(8 + r));
  }
  EXPECT_EQ(QuabMotionSearch(src.row(8) + 20, src.pitch, ref.data.data(), ref.pitch, 64, 64, 20, 8, 20).dx, 20);
  EXPECT_NE(QuabMotionSearch(src.row(8) + 20, src.pitch, ref.data.data(), ref.pitch, 64, 64, 20, 8, 19).sad, 0u);
  // The same match beyond a narrower decoding width of the reference.
  EXPECT_NE(QuabMotionSearch(src.row(8) + 20, src.pitch, ref.data.data(), ref.pitch, 47, 64, 20, 8, 20).sad, 0u);
  EXPECT_EQ(QuabMotionSearch(src.row(8) + 20, src.pitch, ref.data.data(), ref.pitch, 48, 64, 20, 8, 20).dx, 20);
  // A negative range searches (0, 0) only.
  const QuabMotion none = QuabMotionSearch(src.row(8) + 20, src.pitch, ref.data.data(), ref.pitch, 64, 64, 20, 8, -3);
  EXPECT_EQ(none.dx, 0);
  EXPECT_EQ(none.dy, 0);
  EXPECT_EQ(none.sad, BruteForce(src, ref, 20, 8, 0).sad);
}

}  // namespace
}  // namespace mox
