// Pacing against the clock and against the sound, late frames and skipping, pausing, the frame-rate
// override, simulated read speed and the summary record. Time comes from a hand-driven clock.
#include "kivo/sound/sound_driver.hpp"
#include "kivo_api_support.hpp"
#include "support/kivo_audio/kivo_audio_chunks.hpp"

namespace mox::kivo::test {
namespace {

using Pacing = ClockedTest;

uint32_t g_recorded_rate = 0;

KivoHandle* open_memory(const WrittenKivo& f, uint32_t flags) {
  static KivoMemoryImage image;
  image = KivoMemoryImage{f.bytes.data(), f.bytes.size()};
  return KivoOpen(&image, flags | KIVO_OPEN_FROM_MEMORY, 0);
}

TEST_F(Pacing, UnpacedFilesNeverWait) {
  KivoFileSpec desc = random_spec(2, 3, false);
  desc.frame_rate = 0;
  const WrittenKivo file = testing::write_kivo(desc);
  KivoHandle* k = open_memory(file, 0);
  ASSERT_NE(k, nullptr);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(KivoDecodeFrame(k), 0);
    KivoAdvanceFrame(k);
    EXPECT_EQ(KivoShouldWait(k), 0);
  }
  KivoClose(k);
}

TEST_F(Pacing, VideoOnlyFilesFollowTheClockAndNeverHurry) {
  KivoFileSpec desc = random_spec(4, 4, false);
  desc.frame_rate = -7100;  // 71 ms
  const WrittenKivo file = testing::write_kivo(desc);
  KivoHandle* k = open_memory(file, 0);
  ASSERT_NE(k, nullptr);
  KivoDecodeFrame(k);
  KivoAdvanceFrame(k);
  EXPECT_EQ(KivoShouldWait(k), 1);  // the first call starts the schedule
  advance(70);
  EXPECT_EQ(KivoShouldWait(k), 1);
  advance(1);
  EXPECT_EQ(KivoShouldWait(k), 0);
  EXPECT_EQ(KivoShouldWait(k), 0);  // due until the next frame is parsed
  KivoDecodeFrame(k);
  KivoAdvanceFrame(k);
  EXPECT_EQ(KivoShouldWait(k), 1);
  advance(71);
  EXPECT_EQ(KivoShouldWait(k), 0);
  // Decoding fell a second behind: the schedule moves later instead of rushing frames.
  KivoDecodeFrame(k);
  KivoAdvanceFrame(k);
  advance(1000);
  EXPECT_EQ(KivoShouldWait(k), 0);
  KivoDecodeFrame(k);
  KivoAdvanceFrame(k);
  EXPECT_EQ(KivoShouldWait(k), 1);
  advance(70);
  EXPECT_EQ(KivoShouldWait(k), 1);
  advance(1);
  EXPECT_EQ(KivoShouldWait(k), 0);
  KivoSummary s;
  KivoGetSummary(k, &s);
  EXPECT_EQ(s.frame_duration, 7100u);
  EXPECT_EQ(s.frames_skipped, 0u);
  KivoClose(k);
}

// 8000 Hz 8-bit mono at 10 frames/s: 800 bytes of sound per frame, and one second ahead in the
// first chunk, as sound compressors lay tracks out.
WrittenKivo audio_file(uint32_t frames) {
  KivoFileSpec desc = random_spec(6, frames, false);
  desc.frame_rate = 100;
  desc.audio_format[0] = testing::audio_format_word(8000, false, false, testing::TrackCoding::kRaw);
  for (uint32_t f = 0; f < frames; ++f) {
    std::vector<uint8_t> pcm(f == 0 ? 8800 : 800);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(f * 3 + i);
    desc.frames[f].chunks.push_back({1, pcm, std::nullopt});
  }
  return testing::write_kivo(desc);
}

TEST_F(Pacing, SoundClocksTheVideoAndLateFramesAreSkipped) {
  install_sound_driver(null_sound_driver());
  const WrittenKivo file = audio_file(12);
  for (bool no_skip : {false, true}) {
    HandClock::ms = 1000;
    KivoHandle* k = open_memory(file, KIVO_OPEN_TRACK(0) | KIVO_OPEN_TRACK(3) | (no_skip ? KIVO_OPEN_NO_SKIP : 0));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->flags & KIVO_OPEN_TRACKS, KIVO_OPEN_TRACK(0));  // track 3 does not exist
    std::vector<uint8_t> buf(32 * 24);
    KivoSetBuffer(k, 0, 0, 32, 24, buf.data(), 0);
    EXPECT_EQ(KivoDecodeFrame(k), 0);
    KivoAdvanceFrame(k);
    EXPECT_EQ(KivoShouldWait(k), 1);  // nothing played yet
    advance(98);
    EXPECT_EQ(KivoShouldWait(k), 1);  // 784 bytes played
    advance(1);
    EXPECT_EQ(KivoShouldWait(k), 0);  // 792: within 8 bytes of the frame's end
    EXPECT_EQ(KivoDecodeFrame(k), 0);
    KivoAdvanceFrame(k);
    // The player stalls for a second: the sound runs on and the next frame is late.
    advance(1000);
    EXPECT_EQ(KivoShouldWait(k), 0);
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(KivoDecodeFrame(k), 1);
    KivoSummary s;
    KivoGetSummary(k, &s);
    EXPECT_EQ(s.frames_decoded, 3u);
    EXPECT_EQ(s.frames_skipped, no_skip ? 0u : 1u);
    EXPECT_EQ(KivoNextDirtyRect(k, 1), no_skip ? 1 : 0);
    KivoClose(k);
  }
}

TEST_F(Pacing, PausedSoundDoesNotPaceOrSkip) {
  install_sound_driver(null_sound_driver());
  const WrittenKivo file = audio_file(6);
  KivoHandle* k = open_memory(file, KIVO_OPEN_TRACKS);
  ASSERT_NE(k, nullptr);
  KivoDecodeFrame(k);
  KivoAdvanceFrame(k);
  EXPECT_EQ(KivoPauseSound(k, 0), 1);
  EXPECT_EQ(KivoShouldWait(k), 0);
  advance(5000);
  EXPECT_EQ(KivoDecodeFrame(k), 0);
  EXPECT_EQ(KivoPauseSound(k, 1), 1);
  KivoAdvanceFrame(k);
  KivoClose(k);
}

TEST_F(Pacing, FrameRateOverrideScalesFrameAndSoundRate) {
  SoundDriver d = null_sound_driver();
  d.open = [](SoundTrack* t, uint32_t flags) {
    g_recorded_rate = t->play_rate;
    return null_sound_driver().open(t, flags);
  };
  install_sound_driver(d);
  KivoFileSpec desc = random_spec(7, 2, false);
  desc.frame_rate = -6666;  // 15 frames/s
  desc.audio_format[0] = testing::audio_format_word(22050, false, false, testing::TrackCoding::kRaw);
  const WrittenKivo file = testing::write_kivo(desc);
  KivoSetFrameRateOverride(30);
  KivoHandle* k = open_memory(file, KIVO_OPEN_RATE_OVERRIDE | KIVO_OPEN_TRACKS);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->header.frame_rate, -3333);
  EXPECT_EQ(g_recorded_rate, 44100u);  // 22050 x 6666 / 3333: twice the rate
  KivoClose(k);
  k = open_memory(file, KIVO_OPEN_TRACKS);  // without the flag the file's rate stands
  EXPECT_EQ(k->header.frame_rate, -6666);
  EXPECT_EQ(g_recorded_rate, 22050u);
  KivoClose(k);
  KivoSetFrameRateOverride(-50);
  k = open_memory(file, KIVO_OPEN_RATE_OVERRIDE);
  EXPECT_EQ(k->header.frame_rate, -50);
  KivoClose(k);
  KivoSetFrameRateOverride(0);
  install_sound_driver(null_sound_driver());
}

TEST_F(Pacing, SimulatedReadSpeedAndSummary) {
  HandClock::auto_step = 1;  // every clock reading moves 1 ms on
  KivoFileSpec desc;
  desc.frame_rate = 50;
  for (int f = 0; f < 20; ++f) desc.frames.emplace_back().video_bytes = std::vector<uint8_t>(5000, 0);
  const WrittenKivo file = testing::write_kivo(desc);
  const std::string name = temp_path("speed.kvo");
  ASSERT_TRUE(testing::write_file(name, file.bytes));
  KivoSetReadSpeed(100000);
  KivoHandle* k = KivoOpen(name.c_str(), KIVO_OPEN_SIMULATE, 8192);
  ASSERT_NE(k, nullptr);
  for (int f = 0; f < 11; ++f) {
    KivoDecodeFrame(k);
    KivoAdvanceFrame(k);
  }
  KivoSummary s;
  KivoGetSummary(k, &s);
  // 10 frames read after the open: 50000 bytes at 100000 bytes per second take at least 500 ms of (simulated) reading.
  EXPECT_GE(s.read_time + s.background_read_time, 500u);
  EXPECT_GT(s.read_speed, 0u);
  EXPECT_LE(s.read_speed, 100000u);
  EXPECT_EQ(s.frames_decoded, 11u);
  EXPECT_EQ(s.ring_size, 8192u);
  EXPECT_EQ(s.average_frame_size, 5000u);
  EXPECT_GE(s.slowest_frame, 1u);
  EXPECT_GT(s.peak_memory, 8192u);
  KivoClose(k);
  KivoSetReadSpeed(0);
  ::unlink(name.c_str());
}

TEST_F(Pacing, SlowestFramesAreRecorded) {
  const WrittenKivo file = testing::write_kivo(random_spec(10, 6, false));
  KivoHandle* k = open_memory(file, 0);
  const uint32_t costs[] = {5, 40, 10, 30, 20, 1};
  for (uint32_t c : costs) {
    KivoDecodeFrame(k);
    advance(c);
    KivoAdvanceFrame(k);
  }
  KivoSummary s;
  KivoGetSummary(k, &s);
  EXPECT_EQ(s.slowest_time, 40u);
  EXPECT_EQ(s.slowest_frame, 2u);
  EXPECT_EQ(s.second_slowest_time, 30u);
  EXPECT_EQ(s.second_slowest_frame, 4u);
  EXPECT_EQ(s.total_time, 106u);
  KivoClose(k);
}

}  // namespace
}  // namespace mox::kivo::test
