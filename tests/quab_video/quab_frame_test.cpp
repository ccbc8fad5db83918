// Whole frames: alpha, Y and chroma planes behind their length fields, versions, grayscale.
#include <gtest/gtest.h>

#include <random>

#include "quab/decode/video/quab_video.hpp"
#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "support/quab_plane/quab_plane_model.hpp"

namespace mox {
namespace {

using test::ModelPlane;

// Appends x as four little-endian bytes; for example, 0x01020304 gives 04 03 02 01.
void Le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

struct FrameCase {
  uint32_t width, height;
  bool version_i, alpha_in_file, alpha_wanted, grayscale;
};

// Keeps the coding beside its bytes so the model can decode the same blocks that the writer
// encoded.
struct CodedPlane {
  std::vector<QuabBlockCoding> codings;
  QuabPlaneCoding coding;
  std::vector<uint8_t> bytes;
};

// old_colours must match the version flag that the decoder will get, because old versions read
// colours as sign and magnitude.
CodedPlane MakePlane(std::mt19937& rng, uint32_t w, uint32_t h, bool old_colours) {
  CodedPlane p;
  test::RandomPlaneOptions opt;
  opt.old_colours = old_colours;
  p.codings = test::RandomCodings(rng, w, h, opt);
  p.coding = {w, h, old_colours, p.codings};
  const QuabWriteResult r = QuabWritePlane(p.coding);
  EXPECT_TRUE(r.ok) << r.error;
  p.bytes = r.bytes;
  return p;
}

// The model's picture of one plane inside a plane-set buffer.
ModelPlane Slice(const std::vector<uint8_t>& buf, size_t off, uint32_t w, uint32_t h, uint32_t pitch) {
  // The caller must keep off plus pitch*h inside buf; columns past w up to pitch are copied too.
  ModelPlane m{w, h, pitch, std::vector<uint8_t>(buf.begin() + static_cast<long>(off),
                                                 buf.begin() + static_cast<long>(off + size_t{pitch} * h))};
  return m;
}

// Builds a frame from freshly coded planes, decodes it over random previous pictures and compares
// every plane and the shared mask with the model's decode of the same codings.
void CheckFrame(std::mt19937& rng, const FrameCase& fc) {
  {
    SCOPED_TRACE(testing::Message() << fc.width << "x" << fc.height << " i=" << fc.version_i << " alpha="
                                    << fc.alpha_in_file << "/" << fc.alpha_wanted << " gray=" << fc.grayscale);
    // g lays out the plane set: a Y plane y_width by y_height, then two chroma planes with half
    // the pitch and half the rows.
    const QuabPlaneGeometry g = QuabPlaneSizes(fc.width, fc.height);
    const bool old = !fc.version_i;
    // Planes are coded at their decoding sizes: alpha like Y (multiples of 8), not the plane size.
    const uint32_t yw = QuabLumaDecodeSize(fc.width), yh = QuabLumaDecodeSize(fc.height);
    const uint32_t cw = QuabChromaDecodeSize(fc.width), ch = QuabChromaDecodeSize(fc.height);
    // All four planes are coded whatever the flags say, so the rng is drawn the same number of
    // times before the previous pictures are filled.
    const CodedPlane alpha = MakePlane(rng, yw, yh, old);
    const CodedPlane y = MakePlane(rng, yw, yh, old);
    const CodedPlane c1 = MakePlane(rng, cw, ch, old);
    const CodedPlane c2 = MakePlane(rng, cw, ch, old);

    std::vector<uint8_t> video;
    if (fc.alpha_in_file) {
      Le32(video, static_cast<uint32_t>(4 + alpha.bytes.size()));
      video.insert(video.end(), alpha.bytes.begin(), alpha.bytes.end());
    }
    if (fc.version_i) {
      // A spare word inside the Y part: the chroma planes start where the length field says.
      Le32(video, static_cast<uint32_t>(4 + y.bytes.size() + 4));
      video.insert(video.end(), y.bytes.begin(), y.bytes.end());
      Le32(video, 0xFFFFFFFFu);
    } else {
      video.insert(video.end(), y.bytes.begin(), y.bytes.end());
    }
    if (!fc.grayscale) {
      video.insert(video.end(), c1.bytes.begin(), c1.bytes.end());
      video.insert(video.end(), c2.bytes.begin(), c2.bytes.end());
    }
    // The span given to the decoder stops at video_end, so the padding lies outside it, and r.end
    // must land exactly on video_end.
    const size_t video_end = video.size();
    video.resize(video.size() + 12, 0xA5);  // whatever follows

    // Random previous pictures make any sample taken from them show up in the comparisons.
    std::vector<uint8_t> prev(g.plane_set_bytes()), prev_alpha(g.y_bytes());
    for (auto& s : prev) s = static_cast<uint8_t>(rng());
    for (auto& s : prev_alpha) s = static_cast<uint8_t>(rng());
    // Destinations start at zero; samples outside each plane's decoding size are expected to stay
    // zero.
    std::vector<uint8_t> dst(g.plane_set_bytes(), 0), dst_alpha(g.y_bytes(), 0), mask(g.mask_bytes(), 0);

    // The work area is sized by the Y pitch, which is also the width used for chroma.
    auto work = QuabVideoWork::Create(g.y_width);
    QuabFrameArgs a;
    a.video = std::span<const uint8_t>(video.data(), video_end);
    a.width = fc.width;
    a.height = fc.height;
    a.y_pitch = g.y_width;
    a.y_rows = g.y_height;
    a.dst = dst;
    a.prev = prev;
    a.dst_alpha = dst_alpha;
    a.prev_alpha = prev_alpha;
    a.mask = mask;
    // Handle flags say what the caller wants and video flags say what the frame holds; below,
    // alpha is expected only when both are set.
    a.handle_flags = (old ? kQuabHandleOldVersion : 0) | (fc.grayscale ? kQuabHandleGrayscale : 0) |
                     (fc.alpha_wanted ? kQuabHandleAlpha : 0);
    a.video_flags = (fc.alpha_in_file ? kQuabVideoAlpha : 0) | (fc.grayscale ? kQuabVideoGrayscale : 0);
    const QuabFrameResult r = QuabDecodeVideo(a, *work);
    ASSERT_FALSE(r.damaged);
    EXPECT_EQ(r.end, video_end);


    // The expected planes start as zeros, like dst.
    std::vector<uint8_t> zero_set(g.plane_set_bytes(), 0), expect_mask(g.mask_bytes(), 0);
    ModelPlane ey = Slice(zero_set, 0, yw, yh, g.y_width);
    // Y marks the mask in 16-sample units and chroma in 8-sample units, both into one expect_mask
    // at g.mask_pitch.
    test::ModelDecode(y.coding, Slice(prev, 0, yw, yh, g.y_width), ey, &expect_mask, 16, g.mask_pitch);
    EXPECT_EQ(Slice(dst, 0, yw, yh, g.y_width).samples, ey.samples);
    const uint32_t cp = g.y_width / 2;
    for (int i = 0; i < 2; ++i) {
      // For 20x12: y_bytes is 32*16 = 512, cp is 16 and there are 8 chroma rows, so chroma 0
      // starts at 512 and chroma 1 at 640.
      const size_t off = g.y_bytes() + i * size_t{cp} * (g.y_height / 2);
      ModelPlane ec = Slice(zero_set, off, cw, ch, cp);
      // Grayscale frames leave both chroma planes zero.
      if (!fc.grayscale)
        test::ModelDecode(i ? c2.coding : c1.coding, Slice(prev, off, cw, ch, cp), ec, &expect_mask, 8, g.mask_pitch);
      EXPECT_EQ(Slice(dst, off, cw, ch, cp).samples, ec.samples) << "chroma " << i;
    }
    std::vector<uint8_t> zero_alpha(g.y_bytes(), 0);
    ModelPlane ea = Slice(zero_alpha, 0, yw, yh, g.y_width);
    // Alpha that is in the file but not wanted is skipped, so dst_alpha must stay zero.
    if (fc.alpha_in_file && fc.alpha_wanted)
      test::ModelDecode(alpha.coding, Slice(prev_alpha, 0, yw, yh, g.y_width), ea, &expect_mask, 16, g.mask_pitch);
    EXPECT_EQ(Slice(dst_alpha, 0, yw, yh, g.y_width).samples, ea.samples);
    EXPECT_EQ(mask, expect_mask);
  }
}

// The cases cover alpha wanted or not, old and new versions, grayscale and an 8x8 frame.
TEST(QuabFrame, EveryLayoutDecodesEachPlaneAtItsDecodingSize) {
  std::mt19937 rng(42);
  const FrameCase cases[] = {
      {20, 12, true, true, true, false},   {20, 12, true, true, false, false}, {20, 12, false, true, true, false},
      {33, 17, false, false, false, false}, {33, 17, true, false, false, true}, {64, 48, false, true, true, true},
      {8, 8, true, false, false, false},
  };
  for (const FrameCase& fc : cases) CheckFrame(rng, fc);
}

TEST(QuabFrame, RandomSizesVersionsAlphaAndGrayscaleRoundTrip) {
  std::mt19937 rng(77);
  for (int i = 0; i < 30; ++i) {
    // Sizes run from 1 to 90 by 1 to 70; about a quarter of the frames are grayscale.
    const FrameCase fc{1 + static_cast<uint32_t>(rng() % 90), 1 + static_cast<uint32_t>(rng() % 70), (rng() & 1) != 0,
                       (rng() & 1) != 0, (rng() & 1) != 0, (rng() % 4) == 0};
    CheckFrame(rng, fc);
  }
}

// For 20x12, the half sizes 10 and 6 become 16 and 8, and Y is twice these; the mask pitch is
// 32/16 = 2. At 640x480 nothing is rounded.
TEST(QuabFrame, PlaneSizesRoundHalfSizesUpToWholeBlocks) {
  const QuabPlaneGeometry g = QuabPlaneSizes(20, 12);
  EXPECT_EQ(g.c_width, 16u);
  EXPECT_EQ(g.c_height, 8u);
  EXPECT_EQ(g.y_width, 32u);
  EXPECT_EQ(g.y_height, 16u);
  EXPECT_EQ(g.mask_pitch, 2u);
  EXPECT_EQ(g.plane_set_bytes(), 32u * 16 + 2 * 16 * 8);
  EXPECT_EQ(QuabLumaDecodeSize(20), 24u);   // the alpha plane too: 24 wide, not 32
  EXPECT_EQ(QuabChromaDecodeSize(33), 24u);
  const QuabPlaneGeometry h = QuabPlaneSizes(640, 480);
  EXPECT_EQ(h.y_width, 640u);
  EXPECT_EQ(h.y_height, 480u);
}

// prev and prev_alpha are left unset in these runs.
TEST(QuabFrame, BadLengthFieldsAndShortFramesAreDamage) {
  const QuabPlaneGeometry g = QuabPlaneSizes(16, 16);
  std::vector<uint8_t> dst(g.plane_set_bytes()), alpha(g.y_bytes());
  auto work = QuabVideoWork::Create(g.y_width);
  auto run = [&](std::vector<uint8_t> video, uint32_t flags, uint32_t vflags) {
    QuabFrameArgs a;
    a.video = video;
    a.width = a.height = 16;
    a.y_pitch = g.y_width;
    a.y_rows = g.y_height;
    a.dst = dst;
    a.dst_alpha = alpha;
    a.handle_flags = flags;
    a.video_flags = vflags;
    const QuabFrameResult r = QuabDecodeVideo(a, *work);
    // Even on damage, end never passes the input.
    EXPECT_LE(r.end, video.size());
    return r.damaged;
  };
  EXPECT_TRUE(run({}, 0, 0));
  // A length of 1 is smaller than the field itself.
  EXPECT_TRUE(run({1, 0, 0, 0}, 0, 0));                              // Y length below 4
  // 200 runs past the 8-byte frame.
  EXPECT_TRUE(run({200, 0, 0, 0, 0, 0, 0, 0}, 0, 0));                // Y length past the frame
  // The alpha length of 9 exceeds the 4 bytes there.
  EXPECT_TRUE(run({9, 0, 0, 0}, kQuabHandleAlpha, kQuabVideoAlpha));  // alpha length past the frame
  // Old versions have no length field, so these four zero bytes are read as plane data and run
  // out.
  EXPECT_TRUE(run({0, 0, 0, 0}, kQuabHandleOldVersion, 0));          // plane cut short
  // Plane sets smaller than the picture are refused rather than written past.
  QuabFrameArgs small;
  small.width = small.height = 64;
  small.y_pitch = g.y_width;
  small.y_rows = g.y_height;
  small.dst = dst;
  EXPECT_TRUE(QuabDecodeVideo(small, *work).damaged);
}

}  // namespace
}  // namespace mox
