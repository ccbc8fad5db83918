// Writer-to-decoder round trips over random codings of every block type and coding form.
#include <gtest/gtest.h>

#include <random>

#include "foundation/cpu/cpu.hpp"
#include "quab/decode/video/quab_video.hpp"
#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "support/quab_plane/quab_plane_model.hpp"

namespace mox {
namespace {

using test::ModelPlane;

// Fills the full pitch, including the columns past w, so any write beyond the width shows up in
// the comparison.
ModelPlane RandomPicture(std::mt19937& rng, uint32_t w, uint32_t h, uint32_t pitch) {
  ModelPlane p{w, h, pitch, std::vector<uint8_t>(size_t{pitch} * h)};
  for (auto& s : p.samples) s = static_cast<uint8_t>(rng());
  return p;
}

// kind picks the mask unit (16 for luma, 8 for chroma) and the work width.
struct PlaneCase {
  uint32_t width, height, pitch;
  QuabPlaneKind kind;
};

// The parameter is the CPU feature mask for the run.
class QuabRoundTrip : public testing::TestWithParam<uint32_t> {};

// Every plane decodes exactly with the SIMD kernels and with the scalar ones alone.
TEST_P(QuabRoundTrip, RandomPlanesOfEveryBlockTypeDecodeExactly) {
  // A mask of 0 leaves only the scalar kernels.
  ScopedCpuMask mask(GetParam());
  std::mt19937 rng(1234);
  // Some pitches exceed the width (24 in 32, 128 in 160, 88 in 96) to check that the columns past
  // the width are left alone.
  const PlaneCase cases[] = {{8, 8, 8, QuabPlaneKind::kLuma},     {16, 16, 16, QuabPlaneKind::kLuma},
                             {24, 40, 32, QuabPlaneKind::kLuma},  {64, 48, 64, QuabPlaneKind::kLuma},
                             {40, 24, 40, QuabPlaneKind::kChroma}, {128, 72, 160, QuabPlaneKind::kLuma},
                             {88, 56, 96, QuabPlaneKind::kChroma}};
  int planes = 0;
  for (int iter = 0; iter < 12; ++iter) {
    for (const PlaneCase& pc : cases) {
      test::RandomPlaneOptions opt;
      // The mod-3, mod-4 and mod-2 cycles repeat every 12 iterations, so each combination of
      // inter, scaled and old colours appears once.
      opt.inter = iter % 3 != 0;
      opt.scaled = iter % 4 != 1;
      opt.old_colours = iter % 2 == 1;
      const auto codings = test::RandomCodings(rng, pc.width, pc.height, opt);
      QuabPlaneCoding coding{pc.width, pc.height, opt.old_colours, codings};
      const QuabWriteResult written = QuabWritePlane(coding);
      ASSERT_TRUE(written.ok) << written.error;
      // The writer emits whole 32-bit words.
      ASSERT_EQ(written.bytes.size() % 4, 0u);

      const ModelPlane prev = RandomPicture(rng, pc.width, pc.height, pc.pitch);
      ModelPlane expect = RandomPicture(rng, pc.width, pc.height, pc.pitch);
      // dst starts as a copy of expect's random samples, so anything the decoder leaves untouched
      // still matches.
      std::vector<uint8_t> dst = expect.samples;
      const uint32_t unit = pc.kind == QuabPlaneKind::kLuma ? 16 : 8;
      const uint32_t mask_pitch = (pc.pitch + unit - 1) / unit;
      // For example, luma pitch 160 gives a mask pitch of 160/16 = 10, and chroma pitch 96 gives
      // 96/8 = 12.
      const uint32_t mask_rows = (pc.height + unit - 1) / unit;
      std::vector<uint8_t> expect_mask(size_t{mask_pitch} * mask_rows), mask(expect_mask.size());
      test::ModelDecode(coding, prev, expect, &expect_mask, unit, mask_pitch);

      // Chroma planes get a work area twice their pitch, matching the frame case where chroma
      // pitch is half the Y pitch.
      auto work = QuabVideoWork::Create(pc.kind == QuabPlaneKind::kLuma ? pc.pitch : 2 * pc.pitch);
      QuabPlaneArgs a;
      a.dst = dst;
      a.prev = prev.samples;
      a.width = pc.width;
      a.height = pc.height;
      a.pitch = pc.pitch;
      a.data = written.bytes;
      a.mask = mask;
      a.mask_pitch = mask_pitch;
      a.kind = pc.kind;
      a.handle_flags = opt.old_colours ? kQuabHandleOldVersion : 0;
      const QuabPlaneResult r = QuabDecodePlane(a, *work);
      ASSERT_FALSE(r.damaged) << iter << " " << pc.width << "x" << pc.height;
      EXPECT_EQ(r.end, written.bytes.size());
      ASSERT_EQ(dst, expect.samples) << iter << " " << pc.width << "x" << pc.height;
      EXPECT_EQ(mask, expect_mask);
      ++planes;
    }
  }
  // 12 iterations of 7 cases give 84, so no case was skipped.
  EXPECT_EQ(planes, 84);
}

// Runs once with all SIMD levels and once with none, named Simd and Scalar.
INSTANTIATE_TEST_SUITE_P(SimdLevels, QuabRoundTrip, testing::Values(kCpuAllSimd, 0u),
                         [](const testing::TestParamInfo<uint32_t>& i) { return i.param ? "Simd" : "Scalar"; });

}  // namespace
}  // namespace mox

namespace mox {
namespace {

// The same plane is decoded with an owned work area and with one over caller memory; the outputs
// must be equal.
TEST(QuabWork, CallerMemoryAtAnyAlignmentWorksLikeAnOwnedWorkArea) {
  std::mt19937 rng(8);
  const auto codings = test::RandomCodings(rng, 48, 32, {});
  const QuabWriteResult w = QuabWritePlane({48, 32, false, codings});
  ASSERT_TRUE(w.ok);
  std::vector<uint8_t> prev(48 * 32, 3), a(48 * 32, 0), b(48 * 32, 0);
  auto owned = QuabVideoWork::Create(48);
  // One spare byte lets subspan(1) start at an odd address and still hold RequiredBytes.
  std::vector<uint8_t> memory(QuabVideoWork::RequiredBytes(48) + 1);
  QuabVideoWork outside(std::span<uint8_t>(memory).subspan(1), 48);  // odd start
  QuabPlaneArgs args;
  args.prev = prev;
  args.width = 48;
  args.height = 32;
  args.pitch = 48;
  args.data = w.bytes;
  args.dst = a;
  EXPECT_FALSE(QuabDecodePlane(args, *owned).damaged);
  args.dst = b;
  EXPECT_FALSE(QuabDecodePlane(args, outside).damaged);
  EXPECT_EQ(a, b);
  // Too little memory, or a plane wider than the work area was made for: refused.
  QuabVideoWork small(std::span<uint8_t>(memory).first(10), 48);
  // Ten bytes is far below RequiredBytes(48).
  EXPECT_TRUE(QuabDecodePlane(args, small).damaged);
  auto narrow = QuabVideoWork::Create(16);
  // The work area is made for width 16, but the plane is 48 wide.
  EXPECT_TRUE(QuabDecodePlane(args, *narrow).damaged);
}

}  // namespace
}  // namespace mox
