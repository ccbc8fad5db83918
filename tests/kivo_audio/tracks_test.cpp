// Audio tracks: ring sizes, playback rate, overflow and underrun handling, positions for pacing,
// transform-coded chunks. A scripted sound driver stands in for the hardware.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kivo/audio/tracks.hpp"
#include "kivo/sound/sound_driver.hpp"
#include "support/kivo_audio/kivo_audio_chunks.hpp"

namespace mox::kivo {
namespace {

using testing::audio_format_word;
using testing::TrackCoding;

struct Script {
  uint32_t position = 0;
  bool refuse = false;
  int opened = 0, closed = 0, resets = 0, stops = 0, starts = 0;
  uint32_t play_rate = 0;
} g;

const SoundDriver kScripted{
    [] {},
    [](SoundTrack* t, uint32_t) {
      g.play_rate = t->play_rate;
      ++g.opened;
      return !g.refuse;
    },
    [](SoundTrack*) { ++g.closed; },
    [](SoundTrack*) { return g.position; },
    [](SoundTrack*) { ++g.resets; },
    [](SoundTrack*) { ++g.stops; },
    [](SoundTrack*) {
      ++g.starts;
      return true;
    },
    [](SoundTrack*, uint32_t, uint32_t) {},
};

class Tracks : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Script{};
    ASSERT_TRUE(install_sound_driver(kScripted));
  }
  void TearDown() override {
    set.close();
    install_sound_driver(null_sound_driver());
  }
  // One track 0 with `format`, frame duration d (hundredths of ms), file duration d0.
  uint32_t open(uint32_t format, uint32_t d, uint32_t d0 = 0, uint32_t frames = 1000) {
    TrackSetup s;
    s.formats[0] = format;
    s.open_flags = 0x2000;
    s.duration = d;
    s.file_duration = d0 ? d0 : d;
    s.frame_count = frames;
    return set.open(s, &meter);
  }
  static std::vector<uint8_t> chunk(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> c(4);
    c.insert(c.end(), payload.begin(), payload.end());
    while (c.size() % 4) c.push_back(0);
    const uint32_t n = static_cast<uint32_t>(c.size());
    for (int i = 0; i < 4; ++i) c[i] = static_cast<uint8_t>(n >> (8 * i));
    return c;
  }
  bool decode(const std::vector<uint8_t>& c) {
    std::array<std::span<const uint8_t>, 7> chunks{};
    chunks[0] = c;
    return set.decode_frame(chunks);
  }
  std::vector<uint8_t> ring_bytes(uint32_t from, uint32_t n) const {
    const SoundTrack& s = set.track(0)->sound;
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(s.ring[(from + i) % s.ring_size]);
    return out;
  }

  MemoryMeter meter;
  TrackSet set;
};

TEST_F(Tracks, RingPrerollAndPlaybackRate) {
  // 22050 Hz 8-bit mono at 15 frames/s: R = 22050, a frame is 1470 bytes.
  ASSERT_EQ(open(audio_format_word(22050, false, false, TrackCoding::kRaw), 6666), 0x2000u);
  const AudioTrack& t = *set.track(0);
  EXPECT_EQ(t.bytes_per_second, 22050u);
  EXPECT_EQ(t.sound.ring_size, 28672u);  // 2 x 1469 + 22050 = 24988, rounded up to 4096s
  EXPECT_EQ(t.preroll, 23520u);          // 22050 + 1469 = 23519, rounded up to 4
  EXPECT_EQ(t.late_mark, 22050u * 512);
  EXPECT_EQ(g.play_rate, 22050u);
  set.close();
  // Played at 30 frames/s: the sound plays twice as fast.
  open(audio_format_word(22050, false, false, TrackCoding::kRaw), 3333, 6666);
  EXPECT_EQ(g.play_rate, 44100u);
  set.close();
  // A short track limits the preroll; tiny rates still get 8192 bytes of ring.
  open(audio_format_word(8000, false, false, TrackCoding::kRaw), 10000, 10000, 3);
  EXPECT_EQ(set.track(0)->sound.ring_size, 12288u);
  EXPECT_EQ(set.track(0)->preroll, 2400u);
}

TEST_F(Tracks, MissingRefusedAndUnusableTracksAreDropped) {
  EXPECT_EQ(open(0, 6666), 0u);                                  // no such track
  EXPECT_EQ(open((1u << 30), 6666), 0u);                         // rate 0
  g.refuse = true;
  EXPECT_EQ(open(audio_format_word(22050, false, false, TrackCoding::kRaw), 6666), 0u);
  EXPECT_FALSE(set.any());
  EXPECT_EQ(meter.in_use, 0u);
}

TEST_F(Tracks, RawAndDpcmChunksLandInTheRing) {
  ASSERT_TRUE(open(audio_format_word(11025, true, true, TrackCoding::kDpcm), 6666));
  std::vector<uint8_t> pcm;
  for (int i = 0; i < 400; ++i) pcm.push_back(static_cast<uint8_t>(i * 7 + (i >> 3)));
  EXPECT_TRUE(decode(chunk(testing::dpcm_payload(pcm, true, true))));
  EXPECT_EQ(ring_bytes(0, 400), pcm);
  EXPECT_EQ(set.track(0)->sound.bytes_held.load(), 400u);
  // A no-data chunk advances the write position over the old contents.
  EXPECT_TRUE(decode(chunk(testing::dpcm_no_data_payload(64))));
  EXPECT_EQ(set.track(0)->write_pos, 464u);
  EXPECT_EQ(set.track(0)->queued, 464u);
}

TEST_F(Tracks, ChunksLargerThanTheFreeSpaceAreCut) {
  ASSERT_TRUE(open(audio_format_word(8000, false, false, TrackCoding::kRaw), 10000));
  const uint32_t size = set.track(0)->sound.ring_size;  // 12288
  std::vector<uint8_t> big(size - 100, 1), more(300, 2), last(8, 3);
  decode(chunk(big));
  decode(chunk(more));  // only 100 bytes fit
  EXPECT_EQ(set.track(0)->overflows, 1u);
  EXPECT_EQ(set.track(0)->write_pos, 0u);
  EXPECT_EQ(ring_bytes(size - 100, 100), std::vector<uint8_t>(100, 2));
  // The player took 50 bytes; the next chunk goes on at the new write position.
  set.track(0)->sound.bytes_held -= 50;
  decode(chunk(last));
  EXPECT_EQ(ring_bytes(0, 8), std::vector<uint8_t>(8, 3));
  EXPECT_EQ(set.track(0)->write_pos, 8u);
}

TEST_F(Tracks, UnderrunsArePaddedWithSilenceOnce) {
  ASSERT_TRUE(open(audio_format_word(8000, false, false, TrackCoding::kRaw), 10000, 10000, 100));
  AudioTrack& t = *set.track(0);
  const uint32_t preroll = t.preroll;  // 8000 + 800
  decode(chunk(std::vector<uint8_t>(800, 9)));
  t.sound.bytes_held = 0;  // all played
  t.sound.underrun = true;
  decode(chunk(std::vector<uint8_t>(800, 9)));
  EXPECT_EQ(t.sound_skips, 1u);
  EXPECT_EQ(t.base, preroll - 800);
  EXPECT_EQ(ring_bytes(800, preroll - 800), std::vector<uint8_t>(preroll - 800, 0x80));
  EXPECT_EQ(ring_bytes(preroll, 800), std::vector<uint8_t>(800, 9));
  // The next chunk clears the handled underrun without padding again.
  decode(chunk(std::vector<uint8_t>(800, 9)));
  EXPECT_EQ(t.sound_skips, 1u);
  EXPECT_FALSE(t.sound.underrun.load());
}

TEST_F(Tracks, PositionsPaceTheVideo) {
  // 8000 bytes/s, 10 frames/s: 800 bytes per frame.
  ASSERT_TRUE(open(audio_format_word(8000, false, false, TrackCoding::kRaw), 10000));
  decode(chunk(std::vector<uint8_t>(800, 1)));
  EXPECT_TRUE(set.audio_pending());
  g.position = 700;
  EXPECT_TRUE(set.should_wait());
  g.position = 792;  // expected position minus 8 bytes
  EXPECT_FALSE(set.should_wait());
  EXPECT_FALSE(set.audio_pending());
  decode(chunk(std::vector<uint8_t>(800, 1)));
  g.position = 1600 + 4000 - 1;  // just before half a second past the frame's end
  EXPECT_FALSE(set.late());
  g.position = 1600 + 4000;
  EXPECT_TRUE(set.late());
  // Frames without sound: the expected position follows the sound that exists.
  decode({});
  EXPECT_EQ(set.clock()->expected, 0u);
  EXPECT_EQ(set.clock()->base, 1600u);
  EXPECT_EQ(set.clock()->late_mark, 8000u * 512);
  set.restart();
  EXPECT_EQ(g.resets, 1);
  EXPECT_EQ(set.clock()->queued, 0u);
  EXPECT_EQ(set.clock()->base, 0u);
}

TEST_F(Tracks, PauseAndResumeRestartBeforeTheWritePosition) {
  ASSERT_TRUE(open(audio_format_word(8000, false, false, TrackCoding::kRaw), 10000, 10000, 5));
  decode(chunk(std::vector<uint8_t>(4000, 1)));
  set.pause(3);
  EXPECT_EQ(g.stops, 1);
  EXPECT_FALSE(set.should_wait());
  EXPECT_TRUE(set.resume(1, 3));  // same frame: the bytes before the write position replay
  const AudioTrack& t = *set.track(0);
  EXPECT_EQ(t.sound.bytes_held.load(), t.preroll);
  EXPECT_EQ(t.sound.read_pos.load(), (4000 + t.sound.ring_size - t.preroll) % t.sound.ring_size);
  EXPECT_EQ(ring_bytes(4000 - 100, 100), std::vector<uint8_t>(100, 1));
  set.pause(3);
  EXPECT_TRUE(set.resume(1, 4));  // the frame moved: that stretch becomes silence
  EXPECT_EQ(ring_bytes(4000 - 100, 100), std::vector<uint8_t>(100, 0x80));
  EXPECT_EQ(g.starts, 2);
}

TEST_F(Tracks, TransformChunksDecodeThroughTheAudioDecoder) {
  std::vector<int16_t> s;
  for (int i = 0; i < 22050; ++i) s.push_back(static_cast<int16_t>((i * 37 % 2000) - 1000));
  std::vector<uint8_t> decoded;
  const auto payloads =
      testing::transform_payloads(testing::pcm16(s), 22050, 1, true, 10, 2, &decoded);
  ASSERT_GE(payloads.size(), 2u);
  ASSERT_TRUE(open(audio_format_word(22050, false, true, TrackCoding::kTransformDct), 100000));
  size_t at = 0;
  for (size_t i = 0; i < 3 && i < payloads.size(); ++i) {
    AudioTrack& t = *set.track(0);
    t.sound.bytes_held = 0;
    const uint32_t wp = t.write_pos;
    ASSERT_TRUE(decode(chunk(payloads[i])));
    const uint32_t n = t.write_pos >= wp ? t.write_pos - wp : t.write_pos + t.sound.ring_size - wp;
    ASSERT_EQ(ring_bytes(wp, n), std::vector<uint8_t>(decoded.begin() + at, decoded.begin() + at + n));
    at += n;
  }
  // A truncated chunk is reported and filled with silence.
  std::vector<uint8_t> cut = payloads[0];
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(decode(chunk(cut)));
}

}  // namespace
}  // namespace mox::kivo
