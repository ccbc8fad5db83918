// Whole movies through the reader: random block codings of every type written as real planes,
// placed in Quab files of every version with and without alpha and chroma, decoded frame by frame
// and compared with a plain reconstruction, then converted to pixels.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "moxtools/yuv.h"
#include "quab/decode/reader/quab_reader.hpp"
#include "support/quab_file/quab_file_writer.hpp"
#include "support/quab_plane/quab_plane_model.hpp"
#include "support/temp_dir.hpp"

namespace mox::quab {
namespace {

// The four planes the reader is expected to hold for one picture buffer. Alpha is a copy of the
// luma model and the second chroma plane a copy of the first, so each pair shares one geometry.
struct ModelPicture {
  test::ModelPlane y, c1, c2, alpha;
};

// The decoded width and height come from the luma and chroma decode sizes of the picture. The
// sample storage is pitch × rows from the plane geometry and starts all zero. Each model therefore
// spans the reader's whole buffer, and the later std::equal checks cover every stored byte, not
// only the visible area.
ModelPicture blank_picture(const QuabPlaneGeometry& g, uint32_t width, uint32_t height) {
  auto plane = [](uint32_t w, uint32_t h, uint32_t pitch, uint32_t rows) {
    test::ModelPlane p;
    p.width = w;
    p.height = h;
    p.pitch = pitch;
    p.samples.assign(size_t{pitch} * rows, 0);
    return p;
  };
  ModelPicture m;
  m.y = plane(QuabLumaDecodeSize(width), QuabLumaDecodeSize(height), g.y_width, g.y_height);
  m.alpha = m.y;
  m.c1 = plane(QuabChromaDecodeSize(width), QuabChromaDecodeSize(height), g.c_width, g.c_height);
  m.c2 = m.c1;
  return m;
}

// Codes one plane from random codings and applies the same codings to the model.
std::vector<uint8_t> code_plane(std::mt19937& rng, const test::ModelPlane& prev, test::ModelPlane& dst, bool inter,
                                bool old_colours) {
  // Key frames pass inter = false, so their codings have no reference to the previous picture.
  test::RandomPlaneOptions opt;
  opt.inter = inter;
  opt.old_colours = old_colours;
  auto blocks = test::RandomCodings(rng, dst.width, dst.height, opt);
  QuabPlaneCoding coding;
  coding.width = dst.width;
  coding.height = dst.height;
  coding.old_colours = old_colours;
  coding.blocks = blocks;
  // The written bytes are what the reader gets. The model is updated from the same coding struct,
  // so both sides see identical blocks.
  QuabWriteResult written = QuabWritePlane(coding);
  EXPECT_TRUE(written.ok) << written.error;
  // prev is passed as the reference picture, and dst receives the expected result.
  test::ModelDecode(coding, prev, dst);
  return written.bytes;
}

void append_le32(std::vector<uint8_t>& v, uint32_t x) { test::put_le32(v, x); }

struct MovieCase {
  const char* name;
  char version;
  uint32_t width, height;
  uint32_t video_flags;
  bool all_key;
};

class QuabMovieTest : public ::testing::TestWithParam<MovieCase> {};

TEST_P(QuabMovieTest, DecodesEveryFrameAsTheWriterCodedIt) {
  const MovieCase c = GetParam();
  const bool alpha = c.video_flags & kQuabVideoAlpha;
  const bool gray = c.video_flags & kQuabVideoGrayscale;
  // Every version except 'i' codes planes with old_colours set.
  const bool old_colours = c.version != 'i';
  const QuabPlaneGeometry g = QuabPlaneSizes(c.width, c.height);
  // The seed mixes in the version and width, so each case gets its own movie, and reruns give the
  // same bytes.
  std::mt19937 rng(1234 + c.version + c.width);

  test::QuabFileSpec desc;
  desc.version = c.version;
  desc.width = c.width;
  desc.height = c.height;
  desc.video_flags = c.video_flags;
  // Models of the two picture buffers, as the reader alternates them.
  std::vector<ModelPicture> sets(c.all_key ? 1 : 2, blank_picture(g, c.width, c.height));
  std::vector<ModelPicture> expected;
  int current = 0;
  const int frames = 6;
  for (int f = 0; f < frames; ++f) {
    // Without all_key, frames 0 and 3 of the six are key frames and the rest are inter frames.
    const bool key = c.all_key || f % 3 == 0;
    // With all_key there is one buffer, so next equals current. The plain alternation 1 - current
    // only applies when two buffers exist.
    const int next = c.all_key ? 0 : 1 - current;
    // This has to be a copy, not a reference: with one buffer, dst below is the same element, and
    // coding into it would change the reference mid-frame.
    ModelPicture prev = sets[current];
    ModelPicture& dst = sets[next];
    std::vector<uint8_t> video;
    if (alpha) {
      auto plane = code_plane(rng, prev.alpha, dst.alpha, !key, old_colours);
      // The alpha plane leads the frame with a little-endian 32-bit length that counts its own
      // four bytes. For example, a 100-byte plane gets the prefix 104.
      append_le32(video, static_cast<uint32_t>(4 + plane.size()));
      video.insert(video.end(), plane.begin(), plane.end());
    }
    auto y = code_plane(rng, prev.y, dst.y, !key, old_colours);
    // Only version 'i' puts such a length before luma. The chroma planes that follow never get
    // one.
    if (c.version == 'i') append_le32(video, static_cast<uint32_t>(4 + y.size()));
    video.insert(video.end(), y.begin(), y.end());
    if (!gray) {
      for (auto [p, d] : {std::pair{&prev.c1, &dst.c1}, std::pair{&prev.c2, &dst.c2}}) {
        auto plane = code_plane(rng, *p, *d, !key, old_colours);
        video.insert(video.end(), plane.begin(), plane.end());
      }
    }
    test::QuabFrameSpec frame;
    frame.key = key;
    frame.video = std::move(video);
    desc.frames.push_back(std::move(frame));
    // This snapshots the buffer as it stands after frame f, because later frames overwrite it.
    expected.push_back(dst);
    current = next;
  }

  const mox::testing::TempDir dir;
  const std::string path = dir.file(std::string(c.name) + ".qab");
  ASSERT_TRUE(test::write_file(path, test::build_quab_file(desc)));
  QuabHandlePtr h(QuabReaderOpen(path.c_str(), 0x08104000));
  ASSERT_TRUE(h) << QuabReaderError();
  // The reader must work out from the file whether every frame is a key frame.
  EXPECT_EQ(h->all_key_frames, c.all_key);

  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(f);
    ASSERT_EQ(QuabDecodeFrame(h.get()), 0);
    EXPECT_FALSE(h->damaged_frame);
    // planes[plane_set] is the buffer the reader just decoded into. Luma starts at offset 0, the
    // first chroma plane at y_bytes and the second at y_bytes + c_bytes. Alpha lives in its own
    // array under the same set index.
    const uint8_t* set = h->planes[h->plane_set];
    const ModelPicture& want = expected[f];
    EXPECT_TRUE(std::equal(want.y.samples.begin(), want.y.samples.end(), set)) << "Y";
    if (!gray) {
      EXPECT_TRUE(std::equal(want.c1.samples.begin(), want.c1.samples.end(), set + g.y_bytes())) << "C1";
      EXPECT_TRUE(std::equal(want.c2.samples.begin(), want.c2.samples.end(), set + g.y_bytes() + g.c_bytes()))
          << "C2";
    }
    if (alpha) {
      EXPECT_TRUE(std::equal(want.alpha.samples.begin(), want.alpha.samples.end(), h->alpha[h->plane_set]))
          << "alpha";
    }

    // Conversion goes through the converter with the handle's chroma order, scale and alpha.
    std::vector<uint8_t> got(size_t{h->width} * h->height * 4, 0xCC), ref(got.size(), 0xCC);
    // Both images start filled with 0xCC, so bytes the converter leaves alone must be left alone
    // by the reference too.
    QuabConvertFrame(h.get(), got.data(), static_cast<int32_t>(h->width * 4), h->height, 0, 0, 5);
    std::vector<uint8_t> planes(want.y.samples);
    planes.insert(planes.end(), want.c1.samples.begin(), want.c1.samples.end());
    planes.insert(planes.end(), want.c2.samples.begin(), want.c2.samples.end());
    // The reference blit gets mode 5 plus the handle's bits under mask 0x70030000. This checks
    // that the converter forwards the same bits from the handle.
    const uint32_t flags = 5 | (h->flags & 0x70030000u);
    if (alpha)
      YUV_blit_32abpp(ref.data(), 0, 0, static_cast<int32_t>(h->width * 4), planes.data(), 0, 0, c.width, c.height,
                      g.y_width, g.y_height, flags, want.alpha.samples.data());
    else
      YUV_blit_32bpp(ref.data(), 0, 0, static_cast<int32_t>(h->width * 4), planes.data(), 0, 0, c.width, c.height,
                     g.y_width, g.y_height, flags);
    EXPECT_EQ(got, ref);
    // Advancing after the checks makes the next loop pass decode frame f + 1.
    QuabAdvanceFrame(h.get());
  }
}

// The sizes include 33×17, whose odd dimensions exercise the rounding in the decode sizes and
// plane geometry. The cases cover four versions, alpha, grayscale with no chroma planes, and an
// all-key movie with a single buffer.
INSTANTIATE_TEST_SUITE_P(
    Versions, QuabMovieTest,
    ::testing::Values(MovieCase{"i_plain", 'i', 40, 24, 0, false}, MovieCase{"i_alpha", 'i', 33, 17, 0x00100000, false},
                      MovieCase{"h_gray", 'h', 48, 32, 0x00020000, false},
                      MovieCase{"f_alpha_keys", 'f', 24, 40, 0x00100000, true},
                      MovieCase{"g_doubled", 'g', 16, 16, 0x40000000, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mox::quab
