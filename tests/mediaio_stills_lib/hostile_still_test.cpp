// Files the readers must refuse cleanly: every format cut short at many lengths and with bytes
// flipped, pictures beyond the size limit, a missing file, and other formats' files.
#include <gtest/gtest.h>

#include <functional>

#include "mediaio/stills_lib/stills_lib.hpp"
#include "mediaio_stills_lib/stills_test_util.hpp"
#include "support/stills/still_writers.hpp"

namespace mox::mediaio {
namespace {

using Probe = bool (*)(const std::string&, StillInfo*);
using Load = bool (*)(const std::string&, bool, Picture*, std::string*);

struct Format {
  const char* label;
  Probe probe;
  Load load;
  std::function<std::vector<uint8_t>(uint32_t w, uint32_t h)> write;
};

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
    for (size_t len = 0; len < whole.size(); len += 1 + len / 6) {
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
      testing::write_bytes(name, cut);
      StillInfo info;
      Picture p;
      std::string error;
      f.probe(name, &info);
      if (!f.load(name, true, &p, &error)) {
        EXPECT_EQ(error.rfind(name + ": ", 0), 0u) << error;
        EXPECT_GT(error.size(), name.size() + 2);
      }
    }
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

}  // namespace
}  // namespace mox::mediaio
