// Which tracks have sound, choosing one, and what the header says about length and timing.
#include "track_files.hpp"

namespace mox::kivo::test {
namespace {

using testing::audio_format_word;

TEST(KivoTrackReader, TracksWithSoundAreListedAndChosen) {
  KivoFileSpec desc;
  desc.frame_rate = -6667;
  desc.audio_format[0] = audio_format_word(11025, false, false, TrackCoding::kRaw);
  desc.audio_format[1] = 0;                                  // no track
  desc.audio_format[2] = audio_format_word(22050, true, true, TrackCoding::kDpcm);
  desc.audio_format[3] = (1u << 30) | (1u << 29);            // rate 0
  desc.audio_format[4] = audio_format_word(44100, true, true, TrackCoding::kTransformRdft);
  desc.audio_format[5] = audio_format_word(400000, false, false, TrackCoding::kRaw);  // beyond any device
  desc.audio_format[6] = 22050u | (1u << 31) | (1u << 29);   // neither bit 30 nor bit 26
  for (int f = 0; f < 3; ++f) {
    testing::FrameSpec& fs = desc.frames.emplace_back();
    fs.chunks.push_back(chunk_of(1, std::vector<uint8_t>(8, static_cast<uint8_t>(0x10 + f))));
    std::vector<uint8_t> pcm(16 * 4, static_cast<uint8_t>(f));
    fs.chunks.push_back(chunk_of(3, testing::dpcm_payload(pcm, true, true)));
  }
  const WrittenKivo file = testing::write_kivo(desc);
  auto r = open_memory(file);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->frame_count(), 3u);
  EXPECT_EQ(r->frame_period(), -6667);
  EXPECT_EQ(r->frame_duration(), 6667u);

  ASSERT_EQ(r->tracks().size(), 3u);
  const KivoTrackInfo& a = r->tracks()[0];
  EXPECT_EQ(a.track, 1);
  EXPECT_EQ(a.rate, 11025u);
  EXPECT_EQ(a.channels, 1u);
  EXPECT_EQ(a.bits, 8u);
  EXPECT_FALSE(a.compressed);
  EXPECT_EQ(r->tracks()[1].track, 3);
  EXPECT_EQ(r->tracks()[1].block_bytes(), 4u);
  EXPECT_TRUE(r->tracks()[1].compressed);
  EXPECT_FALSE(r->tracks()[1].transform);
  const KivoTrackInfo& e = r->tracks()[2];
  EXPECT_EQ(e.track, 5);
  EXPECT_TRUE(e.transform);
  EXPECT_FALSE(e.dct);
  EXPECT_EQ(e.format, desc.audio_format[4]);
  EXPECT_EQ(e.bytes_per_second(), 176400u);

  // Open chose the first track with sound; tracks without sound cannot be chosen.
  EXPECT_EQ(r->selected(), 1);
  for (const int t : {0, 2, 4, 6, 7, 8, -1}) {
    EXPECT_FALSE(r->Select(t)) << t;
    EXPECT_EQ(r->selected(), 1);
  }
  std::vector<uint8_t> pcm;
  ASSERT_TRUE(r->NextFrame(&pcm));
  EXPECT_EQ(pcm, std::vector<uint8_t>(8, 0x10));

  // Choosing goes back to frame 0.
  ASSERT_TRUE(r->Select(3));
  EXPECT_EQ(r->next_frame(), 0u);
  for (int f = 0; f < 3; ++f) {
    ASSERT_TRUE(r->NextFrame(&pcm));
    EXPECT_EQ(pcm, std::vector<uint8_t>(64, static_cast<uint8_t>(f)));
  }
  EXPECT_FALSE(r->NextFrame(&pcm));
  EXPECT_TRUE(pcm.empty());
  EXPECT_FALSE(r->read_failed());

  // A track with sound but no chunks gives an empty frame for every frame.
  ASSERT_TRUE(r->Select(5));
  for (int f = 0; f < 3; ++f) {
    ASSERT_TRUE(r->NextFrame(&pcm));
    EXPECT_TRUE(pcm.empty());
  }
  EXPECT_FALSE(r->NextFrame(&pcm));
}

TEST(KivoTrackReader, FilesWithoutSoundOpenWithNoTracks) {
  KivoFileSpec desc;
  desc.audio_format[0] = 1u << 30;  // data bit, rate 0
  desc.frames.emplace_back();
  desc.frames.emplace_back();
  const WrittenKivo file = testing::write_kivo(desc);
  auto r = open_memory(file);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->tracks().empty());
  EXPECT_EQ(r->selected(), 0);
  EXPECT_EQ(r->nominal_bytes(), 0u);
  std::vector<uint8_t> pcm{1, 2, 3};
  EXPECT_FALSE(r->NextFrame(&pcm));
  EXPECT_TRUE(pcm.empty());
}

// The header's length of a track: bytes per second x frame period x frame count, whole sample
// frames; a ring frame is neither counted nor read.
TEST(KivoTrackReader, NominalLengthAndRingFrame) {
  struct Case {
    int32_t frame_rate;
    uint32_t rate;
    bool stereo, wide;
    uint64_t want;
  };
  const Case cases[] = {
      {-6667, 22050, false, false, 22050ull * 6667 * 4 / 100000},  // 5880
      {66, 11025, true, true, 44100ull * 66 * 4 / 1000 / 4 * 4},   // 11642 -> 11640
      {-7100, 8000, true, false, 16000ull * 7100 * 4 / 100000},    // 4544
      {0, 44100, true, true, 0},                                   // unpaced
  };
  for (const Case& c : cases) {
    KivoFileSpec desc;
    desc.frame_rate = c.frame_rate;
    desc.ring_frame = true;
    desc.audio_format[1] = audio_format_word(c.rate, c.stereo, c.wide, TrackCoding::kRaw);
    for (int f = 0; f < 5; ++f) {
      desc.frames.emplace_back().chunks.push_back(chunk_of(2, std::vector<uint8_t>(4, static_cast<uint8_t>(f))));
    }
    const WrittenKivo file = testing::write_kivo(desc);
    auto r = open_memory(file);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_count(), 4u);
    EXPECT_EQ(r->nominal_bytes(), c.want) << c.frame_rate;
    std::vector<uint8_t> pcm;
    for (int f = 0; f < 4; ++f) {
      ASSERT_TRUE(r->NextFrame(&pcm));
      EXPECT_EQ(pcm, std::vector<uint8_t>(4, static_cast<uint8_t>(f)));
    }
    EXPECT_FALSE(r->NextFrame(&pcm));  // the ring frame is not read
  }
}

// Without bit 31 a track's chunks are plain PCM, whatever bits 26 and 27 say.
TEST(KivoTrackReader, TracksWithoutCompressionBitAreRaw) {
  KivoFileSpec desc;
  desc.audio_format[0] = 22050u | (1u << 30) | (1u << 27) | (1u << 29);
  desc.audio_format[1] = 22050u | (1u << 26) | (1u << 28);  // exists through bit 26 alone
  testing::FrameSpec& fs = desc.frames.emplace_back();
  fs.chunks.push_back(chunk_of(1, {1, 2, 3, 4, 5, 6, 7, 8}));
  fs.chunks.push_back(chunk_of(2, {9, 10, 11, 12}));
  const WrittenKivo file = testing::write_kivo(desc);
  auto r = open_memory(file);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->tracks().size(), 2u);
  EXPECT_FALSE(r->tracks()[0].transform);
  EXPECT_EQ(r->tracks()[0].bits, 16u);
  EXPECT_FALSE(r->tracks()[1].transform);
  EXPECT_EQ(r->tracks()[1].bits, 8u);
  EXPECT_EQ(r->tracks()[1].channels, 2u);
  std::vector<uint8_t> pcm;
  ASSERT_TRUE(r->NextFrame(&pcm));
  EXPECT_EQ(pcm, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(r->Select(2));
  ASSERT_TRUE(r->NextFrame(&pcm));
  EXPECT_EQ(pcm, (std::vector<uint8_t>{9, 10, 11, 12}));
}

}  // namespace
}  // namespace mox::kivo::test
