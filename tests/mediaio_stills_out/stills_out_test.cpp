// Still writers: every format and depth read back through our readers (exactly, or above a PSNR
// floor for JPEG), the fixed parts of our own formats' layouts, refusals, and write failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "mediaio/stills/stills.hpp"
#include "mediaio/stills_lib/stills_lib.hpp"
#include "mediaio/stills_out/stills_out.hpp"
#include "support/pictures/picture_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::mediaio {
namespace {

using SaveFn = bool (*)(const std::string&, const Picture&, const StillSaveOptions&, std::string*);
using LoadFn = bool (*)(const std::string&, bool, Picture*, std::string*);

// One writer and reader pair, with what a round trip must keep.
struct Format {
  const char* ext;
  SaveFn save;
  LoadFn load;
  bool keeps_8bit;  // an 8-bit picture comes back as indexes and palette
  // When takes_32bit is false, save must refuse true-colour pictures.
  bool takes_32bit;
  // Lossy formats are checked against a PSNR floor instead of exact colours.
  bool lossy;
};

// By the flags, TGA and JPEG return 8-bit pictures as 24-bit colour, and PCX and GIF refuse 32-bit
// pictures.
const Format kFormats[] = {
    {"bmp", SaveBmp, LoadBmp, true, true, false},   {"tga", SaveTga, LoadTga, false, true, false},
    {"pcx", SavePcx, LoadPcx, true, false, false},  {"png", SavePng, LoadPng, true, true, false},
    {"jpg", SaveJpeg, LoadJpeg, false, true, true}, {"tif", SaveTiff, LoadTiff, true, true, false},
    {"gif", SaveGif, LoadGif, true, false, false},
};

struct Size {
  uint32_t w, h;
};
// The sizes are a single pixel, a small odd size that needs row padding, and a larger picture.
const Size kSizes[] = {{1, 1}, {37, 23}, {301, 131}};

// The colour of (x, y) as blue, green, red, through the palette for 8-bit pictures.
std::array<uint8_t, 3> Colour(const Picture& p, uint32_t x, uint32_t y) {
  if (p.indexed) {
    // The palette stores R, G, B, so the entry is reversed to match the B, G, R order of 32-bit
    // pixels.
    const uint8_t* c = &p.palette[size_t{p.pixels[size_t{y} * p.width + x]} * 3];
    return {c[2], c[1], c[0]};
  }
  const uint8_t* c = &p.pixels[(size_t{y} * p.width + x) * 4];
  return {c[0], c[1], c[2]};
}

// Peak signal to noise ratio of `got` against `want` over the three colour channels.
double Psnr(const Picture& want, const Picture& got) {
  double sum = 0;
  for (uint32_t y = 0; y < want.height; ++y) {
    for (uint32_t x = 0; x < want.width; ++x) {
      const auto a = Colour(want, x, y), b = Colour(got, x, y);
      // The uint8_t values are promoted to int before subtracting, so negative differences square
      // correctly.
      for (int c = 0; c < 3; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    }
  }
  const double mse = sum / (3.0 * want.width * want.height);
  // Identical pictures give 99 instead of dividing by zero. For example, an MSE of 6.5 gives 10 *
  // log10(65025 / 6.5), about 40.0, which is the floor used below.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Compares colours rather than bytes, so an indexed picture can be checked against a 32-bit one.
// Only the first difference is reported.
void ExpectSameColours(const Picture& want, const Picture& got) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  for (uint32_t y = 0; y < want.height; ++y) {
    for (uint32_t x = 0; x < want.width; ++x) {
      if (Colour(want, x, y) != Colour(got, x, y)) {
        ADD_FAILURE() << "colour differs at " << x << "," << y;
        return;
      }
    }
  }
}

// Each test gets its own TempDir. Name builds a file name in it with the current format's
// extension.
class StillsOut : public ::testing::TestWithParam<Format> {
 protected:
  testing::TempDir dir_;
  std::string Name(const char* stem) const { return dir_.file(std::string(stem) + "." + GetParam().ext); }
};

TEST_P(StillsOut, EightBitPicturesComeBack) {
  const Format& f = GetParam();
  for (const Size s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    // The seed comes from the size, so each size gets different content.
    const Picture in = test::RandomIndexedPicture(s.w, s.h, s.w * 7 + s.h);
    const std::string name = Name("eight");
    std::string error;
    ASSERT_TRUE(f.save(name, in, {}, &error)) << error;
    Picture back;
    ASSERT_TRUE(f.load(name, false, &back, &error)) << error;
    ASSERT_EQ(back.width, in.width);
    ASSERT_EQ(back.height, in.height);
    // Formats that keep 8 bits must return the same palette and indexes byte for byte. The others
    // must return 24-bit colour that matches through the palette.
    if (f.keeps_8bit) {
      ASSERT_TRUE(back.indexed);
      EXPECT_EQ(back.source_bits, 8u);
      EXPECT_EQ(back.palette, in.palette);
      EXPECT_EQ(back.pixels, in.pixels);
    } else {
      EXPECT_FALSE(back.indexed);
      EXPECT_EQ(back.source_bits, 24u);
      if (f.lossy) {
        // Noise at its worst, but quality 100 keeps full colour resolution.
        EXPECT_GT(Psnr(in, back), 40.0);
      } else {
        ExpectSameColours(in, back);
      }
    }
  }
}

TEST_P(StillsOut, TrueColourPicturesComeBackOrAreRefused) {
  const Format& f = GetParam();
  for (const Size s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    // Lossy formats are given PhotoPicture content and the others RandomPicture.
    const Picture in = f.lossy ? test::PhotoPicture(s.w, s.h, s.w + s.h) : test::RandomPicture(s.w, s.h, s.w + s.h);
    const std::string name = Name("true");
    std::string error;
    // A refusal must name the file, give the reason and leave no file behind.
    if (!f.takes_32bit) {
      EXPECT_FALSE(f.save(name, in, {}, &error));
      EXPECT_NE(error.find(name), std::string::npos) << error;
      EXPECT_NE(error.find("8-bit pictures only"), std::string::npos) << error;
      EXPECT_FALSE(std::filesystem::exists(name));
      continue;
    }
    ASSERT_TRUE(f.save(name, in, {}, &error)) << error;
    Picture back;
    // The file is loaded with alpha requested, and the result must still have no alpha.
    ASSERT_TRUE(f.load(name, true, &back, &error)) << error;
    EXPECT_FALSE(back.indexed);
    EXPECT_EQ(back.source_bits, 24u);
    EXPECT_FALSE(back.has_alpha);
    if (f.lossy) {
      EXPECT_GT(Psnr(in, back), 40.0);
    } else {
      ExpectSameColours(in, back);
    }
  }
}

TEST_P(StillsOut, UnusablePicturesAreRefused) {
  const Format& f = GetParam();
  Picture empty;
  Picture short_pixels = test::RandomPicture(8, 8, 1);
  // 10 bytes instead of the 8 * 8 * 4 = 256 that an 8 by 8 32-bit picture needs.
  short_pixels.pixels.resize(10);
  Picture wrong_layout = test::RandomIndexedPicture(8, 8, 1);
  wrong_layout.indexed = false;  // the pixels are a quarter of what 32 bits need
  for (const Picture* p : {&empty, &short_pixels, &wrong_layout}) {
    std::string error;
    // All three unusable pictures get the same error wording.
    EXPECT_FALSE(f.save(Name("bad"), *p, {}, &error));
    EXPECT_NE(error.find("no valid size or pixels"), std::string::npos) << error;
  }
}

TEST_P(StillsOut, AMissingFolderFailsWithTheReason) {
  const Format& f = GetParam();
  // The "missing" folder is never created, so creating the file fails. The error must start with
  // the fixed text and include the system's reason.
  const std::string name = dir_.file(std::string("missing/out.") + f.ext);
  const Picture in = test::RandomIndexedPicture(16, 16, 3);
  std::string error;
  EXPECT_FALSE(f.save(name, in, {}, &error));
  EXPECT_EQ(error.rfind(name + ": cannot create the file", 0), 0u) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST_P(StillsOut, AFullDiskFailsWithTheReason) {
  const Format& f = GetParam();
  // On systems that have it, /dev/full opens but every write fails with "No space left on device".
  // Both a small and a large picture must report this the same way.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const Size s : {Size{5, 3}, Size{700, 500}}) {  // within the file buffer, and beyond it
    const Picture in = test::RandomIndexedPicture(s.w, s.h, 4);
    std::string error;
    EXPECT_FALSE(f.save("/dev/full", in, {}, &error));
    EXPECT_EQ(error.rfind("/dev/full: cannot write the file", 0), 0u) << error;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, StillsOut, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.ext); });

// JPEG quality: lower quality gives a smaller file of lower fidelity; out-of-range values are
// brought into 1..100.
TEST(StillsOutJpeg, QualityTradesSizeForFidelity) {
  testing::TempDir dir;
  const Picture in = test::PhotoPicture(160, 120, 9);
  struct Case {
    int quality;
    double floor;
  };
  // -5 and 500 lie outside 1..100. The 500 case uses the quality-100 floor, and its file must be
  // the same size as quality 100's.
  const Case cases[] = {{100, 40.0}, {75, 30.0}, {20, 25.0}, {-5, 15.0}, {500, 40.0}};
  std::vector<uintmax_t> sizes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    const std::string name = dir.file("q" + std::to_string(c.quality) + ".jpg");
    std::string error;
    StillSaveOptions options;
    options.jpeg_quality = c.quality;
    ASSERT_TRUE(SaveJpeg(name, in, options, &error)) << error;
    Picture back;
    ASSERT_TRUE(LoadJpeg(name, false, &back, &error)) << error;
    EXPECT_GT(Psnr(in, back), c.floor);
    sizes.push_back(std::filesystem::file_size(name));
  }
  // File sizes must fall strictly from quality 100 through 75 and 20 to -5.
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GT(sizes[1], sizes[2]);
  EXPECT_GT(sizes[2], sizes[3]);
  EXPECT_EQ(sizes[4], sizes[0]);
}

// The fixed parts of our own formats' layouts: sizes in the headers, row padding, the Paintbrush
// palette trailer.
TEST(StillsOutLayout, OwnFormatsHaveTheirFixedLayout) {
  testing::TempDir dir;
  const Picture eight = test::RandomIndexedPicture(37, 5, 2);
  const Picture rgb = test::RandomPicture(37, 5, 2);
  std::string error;
  struct Case {
    const char* file;
    SaveFn save;
    const Picture* picture;
    size_t size;
  };
  // 8-bit BMP: 14-byte file header + 40-byte info header + 1024-byte palette (256 * 4) + 5 rows of
  // 37 bytes padded to 40. 24-bit BMP rows are 111 bytes padded to 112. TGA rows are 37 * 3 bytes
  // with no padding, and the 8-bit picture is also written as 24-bit.
  const Case cases[] = {
      {"a.bmp", SaveBmp, &eight, 14 + 40 + 1024 + 40 * 5},
      {"b.bmp", SaveBmp, &rgb, 14 + 40 + 112 * 5},
      {"c.tga", SaveTga, &eight, 18 + 37 * 3 * 5},
      {"d.tga", SaveTga, &rgb, 18 + 37 * 3 * 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = dir.file(c.file);
    ASSERT_TRUE(c.save(name, *c.picture, {}, &error)) << error;
    const std::vector<uint8_t> bytes = testing::read_bytes(name);
    ASSERT_EQ(bytes.size(), c.size);
    // BMP files start with 'B', and bytes 2 to 5 hold the file size in little-endian order.
    if (bytes[0] == 'B') {
      const uint32_t stored = bytes[2] | bytes[3] << 8 | bytes[4] << 16 | uint32_t(bytes[5]) << 24;
      EXPECT_EQ(stored, c.size);
    } else {
      EXPECT_EQ(bytes[2], 2);    // uncompressed true colour
      EXPECT_EQ(bytes[16], 24);  // bits per pixel
    }
  }

  const std::string pcx = dir.file("e.pcx");
  ASSERT_TRUE(SavePcx(pcx, eight, {}, &error)) << error;
  const std::vector<uint8_t> bytes = testing::read_bytes(pcx);
  ASSERT_GT(bytes.size(), 128u + 769u);
  // Bytes 66 and 67 hold the line length: 37 pixels rounded up to 38 bytes.
  EXPECT_EQ(bytes[66] | bytes[67] << 8, 38);  // scan lines of an even number of bytes
  // The file ends with a 0x0C byte followed by the 768-byte palette, as it is held in the picture.
  EXPECT_EQ(bytes[bytes.size() - 769], 0x0C);
  EXPECT_TRUE(std::equal(eight.palette.begin(), eight.palette.end(), bytes.end() - 768));
}

}  // namespace
}  // namespace mox::mediaio
