// The Kivo compressor end to end: a small clip with sound losslessly into a Kivo movie whose frames
// decode to the indexes graphics input delivers for the same settings, a lossy run, and refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kivo/track_reader/kivo_track_reader.hpp"
#include "moxtools/gfile.h"
#include "moxtools/kivo.h"
#include "support/riff/riff_writer.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/y4m/y4m_writer.hpp"

namespace mox {
namespace {

class KivoToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Y4mSpec spec;
    spec.width = 48;
    spec.height = 36;
    spec.rate = "15:1";
    for (uint32_t f = 0; f < 8; ++f) spec.frames.push_back(test::y4m_planes(spec, f + 1));
    clip_ = dir_.file("clip.y4m");
    testing::write_bytes(clip_, test::build_y4m(spec));
    test::WavSpec wav;
    wav.rate = 22050;
    wav.channels = 1;
    wav.data = test::sound_pattern(16, 1, 22050 * 8 / 15, 3);
    sound_ = dir_.file("tone.wav");
    testing::write_bytes(sound_, test::build_wav(wav));
  }
  testing::TempDir dir_;
  std::string clip_, sound_;
};

TEST_F(KivoToolTest, LosslessMovieDecodesToTheMappedFrames) {
  const std::string out = dir_.file("out.kvo");
  const auto r = testing::run_program({MOX_KIVO_PROGRAM, clip_, out, sound_, "/n0", "/l4"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // What graphics input makes of the clip at 8 bits with the compressor's settings.
  GFile* g = GFileOpen(clip_.c_str(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65536, 0, 256, 0, 0, 0, nullptr, nullptr,
                       nullptr);
  ASSERT_TRUE(g);
  KivoHandle* k = KivoOpen(out.c_str(), KIVO_OPEN_NO_SKIP, -1);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->header.frame_count, 8u);
  std::vector<uint8_t> picture(48 * 36);
  KivoSetBuffer(k, 0, 0, 48, 36, picture.data(), 0);
  for (int f = 0; f < 8; ++f) {
    ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1);
    KivoDecodeFrame(k);
    for (int y = 0; y < 36; ++y) {
      ASSERT_EQ(std::vector<uint8_t>(picture.begin() + y * 48, picture.begin() + (y + 1) * 48),
                std::vector<uint8_t>(g->output + y * g->output_pitch, g->output + y * g->output_pitch + 48))
          << "frame " << f << " row " << y;
    }
    KivoAdvanceFrame(k);
  }
  KivoClose(k);
  GFileClose(g);
  // The track: DPCM of the WAV, all of it (8 frames at 15 frames/s).
  std::string error;
  auto reader = kivo::KivoTrackReader::Open(out, &error);
  ASSERT_TRUE(reader) << error;
  ASSERT_EQ(reader->tracks().size(), 1u);
  EXPECT_FALSE(reader->tracks()[0].transform);
  uint64_t bytes = 0;
  std::vector<uint8_t> pcm;
  while (reader->NextFrame(&pcm)) bytes += pcm.size();
  EXPECT_EQ(bytes, 22050u * 8 / 15 * 2);
}

TEST_F(KivoToolTest, LossyRateAndRefusals) {
  const std::string out = dir_.file("small.kvo");
  const auto lossy = testing::run_program({MOX_KIVO_PROGRAM, clip_, out, "/n2000", "/l-1", "/p2"}, dir_.path());
  ASSERT_EQ(lossy.status, 0) << lossy.err;
  KivoHandle* k = KivoOpen(out.c_str(), KIVO_OPEN_NO_SKIP, -1);
  ASSERT_TRUE(k);
  KivoClose(k);
  // The output may not be the input; a missing input; an unknown value.
  EXPECT_EQ(testing::run_program({MOX_KIVO_PROGRAM, clip_, clip_, "/o"}, dir_.path()).status, 1);
  const auto missing = testing::run_program({MOX_KIVO_PROGRAM, dir_.file("none.y4m"), out, "/o"}, dir_.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.y4m"), std::string::npos) << missing.err;
  EXPECT_EQ(testing::run_program({MOX_KIVO_PROGRAM, clip_, out, "/p7"}, dir_.path()).status, 2);
  EXPECT_EQ(testing::run_program({MOX_KIVO_PROGRAM, "--help"}, dir_.path()).status, 0);
}

}  // namespace
}  // namespace mox
