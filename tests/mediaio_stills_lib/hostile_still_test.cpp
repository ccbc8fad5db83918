// Files the readers must refuse cleanly: every format cut short at many lengths and with bytes
// flipped, pictures beyond the size limit, a missing file, and other formats' files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "mediaio/stills_lib/stills_lib.hpp"
#include "mediaio_stills_lib/stills_test_util.hpp"
#include "support/stills/still_writers.hpp"

namespace mox::mediaio {
namespace {

using Probe = bool (*)(const std::string&, StillInfo*);
using Load = bool (*)(const std::string&, bool, Picture*, std::string*);

// Format pairs one reader's probe and load with a writer that builds a valid file of any size, so
// each hostile test below can run the same loop over all four formats.
struct Format {
  const char* label;
  Probe probe;
  Load load;
  // Returns the complete bytes of a valid w by h file; the tests then cut, flip or widen these
  // bytes.
  std::function<std::vector<uint8_t>(uint32_t w, uint32_t h)> write;
};

// Builds a fresh table on each call. Each writer turns on features that take the decoder past its
// simplest path: PNG colour type 6 (RGBA), progressive JPEG, TIFF compression 5 with extra samples
// 2 as in the TIFF test's lzw and unassociated cases, and a full GIF palette.
std::vector<Format> Formats() {
  return {
      {"png", &ProbePng, &LoadPng,
       [](uint32_t w, uint32_t h) {
         testing::PngSpec s;
         s.colour_type = 6;
         s.samples = testing::sample_pattern(w, h, 4, 255);
         return testing::png_file(s);
       }},
      {"jpeg", &ProbeJpeg, &LoadJpeg,
       [](uint32_t w, uint32_t h) {
         testing::JpegSpec s;
         s.samples = testing::smooth_pattern(w, h, 3);
         s.progressive = true;
         return testing::jpeg_file(s);
       }},
      {"tiff", &ProbeTiff, &LoadTiff,
       [](uint32_t w, uint32_t h) {
         testing::TiffSpec s;
         s.samples = testing::sample_pattern(w, h, 4, 255);
         s.extra = 2;
         s.compression = 5;
         return testing::tiff_file(s);
       }},
      {"gif", &ProbeGif, &LoadGif,
       [](uint32_t w, uint32_t h) {
         testing::GifSpec s;
         s.screen_width = s.width = w;
         s.screen_height = s.height = h;
         // 768 bytes is 256 RGB entries, all 7. Every index is 9, so the image data only refers to
         // an entry that exists.
         s.global_palette.assign(768, 7);
         s.indexes.assign(size_t{w} * h, 9);
         return testing::gif_file(s);
       }},
  };
}

TEST(HostileStill, CutAndFlippedFilesNeverCrash) {
  testing::TempDir dir;
  for (const Format& f : Formats()) {
    SCOPED_TRACE(f.label);
    const std::vector<uint8_t> whole = f.write(29, 19);
    const std::string name = dir.file(std::string("x.") + f.label);
    // The step grows with the length: 0 to 6 one byte apart, then 8, 10, 12, 15, 18, 22 and onward
    // at about a sixth of the length. len never reaches whole.size(), so every file tried here is
    // cut short.
    for (size_t len = 0; len < whole.size(); len += 1 + len / 6) {
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
      testing::write_bytes(name, cut);
      StillInfo info;
      Picture p;
      std::string error;
      // The probe's answer is ignored; it only has to return on a cut file.
      f.probe(name, &info);
      // Some cut files may still load. A refusal must begin with "<name>: " and carry some text
      // after that prefix.
      if (!f.load(name, true, &p, &error)) {
        // rfind starting at position 0 only matches at the start, so this is a prefix check.
        EXPECT_EQ(error.rfind(name + ": ", 0), 0u) << error;
        EXPECT_GT(error.size(), name.size() + 2);
      }
    }
    // Every third byte is XORed with 0xA5, one byte per file. Neither result is checked; the loop
    // only requires that probe and load return.
    for (size_t at = 0; at < whole.size(); at += 3) {
      std::vector<uint8_t> flipped = whole;
      flipped[at] ^= 0xA5;
      testing::write_bytes(name, flipped);
      StillInfo info;
      Picture p;
      std::string error;
      f.probe(name, &info);
      f.load(name, false, &p, &error);
    }
  }
}

// One row kMaxPictureSide + 1 pixels wide, with a height of 1 to keep the file small. The probe
// must still succeed and report the true width, and only the load refuses, with this exact text.
TEST(HostileStill, PicturesBeyondTheLimitAreRefusedAfterAnHonestProbe) {
  testing::TempDir dir;
  for (const Format& f : Formats()) {
    SCOPED_TRACE(f.label);
    const std::string name = dir.file(std::string("wide.") + f.label);
    testing::write_bytes(name, f.write(kMaxPictureSide + 1, 1));
    StillInfo info;
    ASSERT_TRUE(f.probe(name, &info));
    EXPECT_EQ(info.width, kMaxPictureSide + 1);
    Picture p;
    std::string error;
    EXPECT_FALSE(f.load(name, true, &p, &error));
    EXPECT_EQ(error, name + ": picture too large");
  }
}

// Each format's file is probed by every reader. Comparing the probe pointers picks out the
// writer's own reader as the only one allowed to accept the file.
TEST(HostileStill, OtherFormatsAndMissingFilesAreNotTaken) {
  testing::TempDir dir;
  const std::vector<Format> formats = Formats();
  for (const Format& written : formats) {
    const std::string name = dir.file(std::string("y.") + written.label);
    testing::write_bytes(name, written.write(8, 8));
    for (const Format& reader : formats) {
      StillInfo info;
      EXPECT_EQ(reader.probe(name, &info), reader.probe == written.probe)
          << written.label << " read as " << reader.label;
    }
  }
  // No file named "missing" is ever written. Every reader's probe and load must fail, and the load
  // must give the same wording.
  for (const Format& f : formats) {
    StillInfo info;
    Picture p;
    std::string error;
    const std::string missing = dir.file("missing");
    EXPECT_FALSE(f.probe(missing, &info));
    EXPECT_FALSE(f.load(missing, false, &p, &error));
    EXPECT_EQ(error, missing + ": cannot open the file");
  }
}

// Writes the fuzz target's seeds into $MOX_STILLS_CORPUS (run by hand when the writers change).
TEST(HostileStill, DISABLED_WriteFuzzCorpus) {
  // The test is disabled, so it only runs when disabled tests are asked for. The assert stops it
  // before a null pointer is used to build a string.
  const char* dir = std::getenv("MOX_STILLS_CORPUS");
  ASSERT_NE(dir, nullptr);
  const std::string d = dir;
  // A small seed from each table writer first, then layouts the table's writers do not produce.
  for (const Format& f : Formats()) testing::write_bytes(d + "/small." + f.label, f.write(13, 7));
  testing::PngSpec png;
  png.colour_type = 3;
  png.depth = 4;
  png.interlaced = true;
  png.samples = testing::sample_pattern(11, 6, 1, 15);
  // 48 bytes is 16 RGB entries, one for each 4-bit index. palette_alpha gives transparency to the
  // first three entries only.
  png.palette = std::vector<uint8_t>(48, 200);
  png.palette_alpha = {0, 1, 2};
  testing::write_bytes(d + "/palette_interlaced.png", testing::png_file(png));
  testing::JpegSpec grey;
  grey.samples = testing::smooth_pattern(17, 9, 1);
  testing::write_bytes(d + "/grey.jpg", testing::jpeg_file(grey));
  testing::JpegSpec cmyk;
  cmyk.samples = testing::smooth_pattern(9, 9, 4);
  testing::write_bytes(d + "/cmyk.jpg", testing::jpeg_file(cmyk));
  testing::TiffSpec tiled;
  tiled.photometric = 3;
  tiled.bits = 4;
  tiled.tile = 16;
  tiled.samples = testing::sample_pattern(20, 18, 1, 15);
  // 48 16-bit values are the three colour planes of 16 entries each, matching 4 bits per sample.
  tiled.colormap.assign(48, 0x1234);
  testing::write_bytes(d + "/palette_tiled.tif", testing::tiff_file(tiled));
  testing::TiffSpec planes;
  planes.separate_planes = true;
  planes.samples = testing::sample_pattern(8, 8, 3, 255);
  testing::write_bytes(d + "/planes.tif", testing::tiff_file(planes));
  testing::GifSpec gif;
  gif.screen_width = 12;
  gif.screen_height = 10;
  gif.left = 2;
  gif.top = 1;
  gif.width = 8;
  gif.height = 9;
  gif.interlaced = true;
  gif.transparent = 1;
  gif.local_palette = std::vector<uint8_t>(12, 50);
  // 72 indexes fill the 8 by 9 image. Placed at (2, 1), its right edge is at 10 of a screen 12
  // wide, and its bottom edge is at 10 of a screen 10 high.
  gif.indexes.assign(72, 3);
  gif.second_image = true;
  testing::write_bytes(d + "/placed_interlaced.gif", testing::gif_file(gif));
}

}  // namespace
}  // namespace mox::mediaio
