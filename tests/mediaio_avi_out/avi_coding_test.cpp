/*
 * Tests how an AVI video coding choice is read from text, how run-length coding gives way at
 * depths other than 8 bits, and how the choice is taken from a profile file named by
 * MOXTOOLS_PROFILE. The cases show that the default choice is kDib with quality 90. ParseAviCoding
 * leaves its output untouched on failure. AviCodingFromProfile falls back to the default for a
 * missing or unknown value.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "mediaio/avi_out/avi_coding.hpp"
#include "support/temp_dir.hpp"

namespace mox::mediaio {
namespace {

TEST(AviCodingSetting, TextsNameTheirCodings) {
  struct Case {
    const char* text;
    bool ok;
    AviCoding coding;
    int quality;
  };
  // Empty and space-padded text give DIB at quality 90, and names match in any case. A quality
  // after the colon must be a whole number from 1 to 100, so 0, 101, an empty quality and trailing
  // characters are all refused, as is an unknown name.
  for (const Case c : {Case{"", true, AviCoding::kDib, 90}, Case{" DIB ", true, AviCoding::kDib, 90},
                       Case{"rle8", true, AviCoding::kRle8, 90}, Case{"MJPEG", true, AviCoding::kMotionJpeg, 90},
                       Case{"mjpeg:75", true, AviCoding::kMotionJpeg, 75},
                       Case{"mjpeg:100", true, AviCoding::kMotionJpeg, 100}, Case{"mjpeg:0", false, {}, 0},
                       Case{"mjpeg:101", false, {}, 0}, Case{"mjpeg:", false, {}, 0},
                       Case{"mjpeg:7x", false, {}, 0}, Case{"xvid", false, {}, 0}}) {
    // The choice starts away from the default, so a success must overwrite both fields (quality 90
    // when none is given) and a failure must leave both as they were.
    AviVideoCodingChoice got{AviCoding::kRle8, 11};
    EXPECT_EQ(ParseAviCoding(c.text, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got.coding, c.coding) << c.text;
      EXPECT_EQ(got.quality, c.quality) << c.text;
    } else {
      EXPECT_EQ(got.coding, AviCoding::kRle8) << c.text;  // unchanged
      EXPECT_EQ(got.quality, 11) << c.text;
    }
  }
}

TEST(AviCodingSetting, RunLengthCodingIsForEightBitOutputsOnly) {
  // kRle8 is kept at 8 bits but becomes kDib at 24. Another coding keeps its quality, here 60.
  EXPECT_EQ(AviCodingForDepth({AviCoding::kRle8}, 8).coding, AviCoding::kRle8);
  EXPECT_EQ(AviCodingForDepth({AviCoding::kRle8}, 24).coding, AviCoding::kDib);
  EXPECT_EQ(AviCodingForDepth({AviCoding::kMotionJpeg, 60}, 8).quality, 60);
}

TEST(AviCodingSetting, ProfileValueChoosesTheCoding) {
  testing::TempDir dir;
  const std::string profile = dir.file("moxtools.ini");
  // setenv changes the variable for the whole process, so its old value is saved and restored at
  // the end.
  const char* old = getenv("MOXTOOLS_PROFILE");
  const std::string saved = old ? old : "";
  setenv("MOXTOOLS_PROFILE", profile.c_str(), 1);
  struct Case {
    const char* file;
    AviCoding coding;
    int quality;
  };
  // Section and key names match in any case and spaces around '=' are allowed. An empty file or an
  // unknown value such as divx gives the default kDib at 90.
  for (const Case c : {Case{"", AviCoding::kDib, 90}, Case{"[Moxtools]\nAVICodec=mjpeg:70\n", AviCoding::kMotionJpeg, 70},
                       Case{"[moxtools]\navicodec = RLE8\n", AviCoding::kRle8, 90},
                       Case{"[Moxtools]\nAVICodec=divx\n", AviCoding::kDib, 90}}) {
    // The same file is rewritten for each case, and each case expects its own result from the call
    // after it.
    testing::write_text(profile, c.file);
    const AviVideoCodingChoice got = AviCodingFromProfile();
    EXPECT_EQ(got.coding, c.coding) << c.file;
    EXPECT_EQ(got.quality, c.quality) << c.file;
  }
  // Puts the variable back as it was, or removes it if it was unset, so later tests see the
  // original environment.
  if (old)
    setenv("MOXTOOLS_PROFILE", saved.c_str(), 1);
  else
    unsetenv("MOXTOOLS_PROFILE");
}

}  // namespace
}  // namespace mox::mediaio
