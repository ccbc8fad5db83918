// The Quab mixer end to end, run in-process as the program: a small movie gets a track added,
// replaced and removed, read back with the project's reader (tracks, decoded sound lengths, video
// bytes); errors leave the output alone and end with the documented statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "moxtools/quabmake.h"
#include "quab/decode/reader/quab_reader.hpp"
#include "support/quab_sound/quab_sound_source.hpp"
#include "support/riff/riff_writer.hpp"
#include "support/temp_dir.hpp"
#include "tools/quabmix/run/quab_mix_tool.hpp"

namespace mox::tool {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 32, kH = 32, kFrames = 20;  // 2 s at 10 frames per second

int32_t Quiet(int32_t, void*, const char*) { return 0; }

// A movie with one track (ID 1: a 22050 Hz mono tone) and a moving picture.
void MakeMovie(const std::string& path) {
  test::ToneSource tone;
  const QuabTrack track{1, 22050, 16, 1, 4, &tone, test::ToneSource::Read};
  QuabMakeHandle* h = QuabMake(path.c_str(), kW * 4, kW, kH, kFrames, 5, 0, 10, 1, 1, &track, 4, Quiet);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> px(kW * kH * 4);
  for (int t = 0; t < kFrames; ++t) {
    for (int i = 0; i < kW * kH; ++i) {
      px[4 * i] = static_cast<uint8_t>(i * 3 + t * 9);
      px[4 * i + 1] = static_cast<uint8_t>(i / kW * 7);
      px[4 * i + 2] = static_cast<uint8_t>(t * 20);
      px[4 * i + 3] = 255;
    }
    QuabMakePutVideo(h, 2000, 4000, 0, px.data());
  }
  ASSERT_GT(QuabMakeClose(h, 0), 0u);
}

int Mix(std::vector<std::string> args) {
  args.insert(args.begin(), "quabmix");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunQuabMix(static_cast<int>(args.size()), argv.data());
}

class QuabMixTool : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeMovie(movie_);
    // One second of 16-bit mono sound at 22050 Hz.
    test::WavSpec wav;
    wav.channels = 1;
    wav.rate = 22050;
    wav.bits = 16;
    wav.data = test::sound_pattern(16, 1, 22050, 3);
    mox::testing::write_bytes(wav_, test::build_wav(wav));
  }
  void ExpectSameVideo(const std::string& out) {
    const test::MovieFile a = test::SplitMovie(movie_), b = test::SplitMovie(out);
    ASSERT_EQ(a.frames, b.frames);
    for (uint32_t f = 0; f < a.frames; ++f) {
      EXPECT_EQ(a.frame[f].video, b.frame[f].video) << f;
      EXPECT_EQ(a.frame[f].key, b.frame[f].key) << f;
    }
  }
  std::vector<uint32_t> Ids(const std::string& path) {
    std::vector<uint32_t> ids;
    quab::QuabHandle* h = quab::QuabReaderOpen(path.c_str(), 0);
    EXPECT_NE(h, nullptr) << quab::QuabReaderError();
    if (!h) return ids;
    for (uint32_t t = 0; t < h->tracks; ++t) ids.push_back(quab::QuabTrackId(h, t));
    quab::QuabReaderClose(h);
    return ids;
  }

  mox::testing::TempDir dir_;
  std::string movie_ = dir_.file("movie.qab");
  std::string wav_ = dir_.file("sound one.wav");
  std::string out_ = dir_.file("New_movie.qab");
};

TEST_F(QuabMixTool, AddsReplacesAndRemovesATrack) {
  const std::vector<uint8_t> original = test::DecodeTrack(movie_, 0);
  ASSERT_FALSE(original.empty());
  const size_t sound_bytes = 22050 * 2;  // one second of 16-bit mono

  // Added: a second track with ID 2; the first is copied.
  ASSERT_EQ(Mix({movie_, wav_, out_, "/l104", "/t2"}), kOk);
  EXPECT_FALSE(fs::exists(out_ + ".tmp"));
  EXPECT_EQ(Ids(out_), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(test::DecodeTrack(out_, 0), original);
  const size_t added = test::DecodeTrack(out_, 1).size();
  EXPECT_GE(added, sound_bytes);
  EXPECT_LT(added, sound_bytes + 4096);
  ExpectSameVideo(out_);

  // Replaced (the default track is the movie's first), at 11025 Hz: half the bytes.
  ASSERT_EQ(Mix({out_, wav_, dir_.file("replaced.qab"), "/r11025"}), kOk);
  EXPECT_EQ(Ids(dir_.file("replaced.qab")), (std::vector<uint32_t>{1, 2}));
  const size_t replaced = test::DecodeTrack(dir_.file("replaced.qab"), 0).size();
  EXPECT_GE(replaced, sound_bytes / 2);
  EXPECT_LT(replaced, sound_bytes / 2 + 4096);
  EXPECT_EQ(test::DecodeTrack(dir_.file("replaced.qab"), 1).size(), added);
  ExpectSameVideo(dir_.file("replaced.qab"));

  // Looped: the sound runs to the end of the video (2 s) and beyond it by the audio lead at most.
  ASSERT_EQ(Mix({movie_, wav_, dir_.file("looped.qab"), "/p", "/t1"}), kOk);
  EXPECT_GE(test::DecodeTrack(dir_.file("looped.qab"), 0).size(), 2 * sound_bytes);

  // A lead of 500 ms of silence comes before the sound.
  ASSERT_EQ(Mix({movie_, wav_, dir_.file("late.qab"), "/n-500"}), kOk);
  const size_t late = test::DecodeTrack(dir_.file("late.qab"), 0).size();
  EXPECT_GE(late, sound_bytes + sound_bytes / 2);

  // Removed: only track 2 is left.
  ASSERT_EQ(Mix({out_, "-", dir_.file("removed.qab"), "/t1"}), kOk);
  EXPECT_EQ(Ids(dir_.file("removed.qab")), (std::vector<uint32_t>{2}));
  EXPECT_EQ(test::DecodeTrack(dir_.file("removed.qab"), 0).size(), added);
  ExpectSameVideo(dir_.file("removed.qab"));

  // A forced frame rate lands in the header.
  ASSERT_EQ(Mix({movie_, wav_, dir_.file("fast.qab"), "/f25"}), kOk);
  quab::QuabHandle* h = quab::QuabReaderOpen(dir_.file("fast.qab").c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rate_num * 1, 25u * h->rate_div);
  quab::QuabReaderClose(h);
}

TEST_F(QuabMixTool, ErrorsLeaveTheOutputAloneWithTheirStatus) {
  mox::testing::write_text(out_, "keep me");
  mox::testing::write_text(dir_.file("not a movie.qab"), "QABx and nothing else");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"existing output without /o", {movie_, wav_, out_}, kFailed},
      {"output is the video", {movie_, wav_, movie_, "/o"}, kFailed},
      {"output is the sound", {movie_, wav_, wav_, "/o"}, kFailed},
      {"missing video", {dir_.file("none.qab"), wav_, dir_.file("a.qab")}, kFailed},
      {"not a Quab movie", {dir_.file("not a movie.qab"), wav_, dir_.file("a.qab")}, kFailed},
      {"missing sound", {movie_, dir_.file("none.wav"), dir_.file("a.qab")}, kFailed},
      {"removing a track that is not there", {movie_, "-", dir_.file("a.qab"), "/t9"}, kFailed},
      {"two names", {movie_, wav_}, kUsage},
      {"unknown switch", {movie_, wav_, dir_.file("a.qab"), "/q7"}, kUsage},
      {"level out of range", {movie_, wav_, dir_.file("a.qab"), "/l250"}, kUsage},
      {"no arguments", {}, kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Mix(c.args), c.status);
    EXPECT_FALSE(fs::exists(dir_.file("a.qab")));
    EXPECT_FALSE(fs::exists(dir_.file("a.qab.tmp")));
    EXPECT_EQ(mox::testing::read_text(out_), "keep me");
  }
  EXPECT_EQ(Mix({"--help"}), kOk);
  EXPECT_EQ(Mix({"--version"}), kOk);
  // With /o the existing output is replaced by the new movie.
  EXPECT_EQ(Mix({movie_, wav_, out_, "/o"}), kOk);
  EXPECT_EQ(Ids(out_), (std::vector<uint32_t>{1}));
}

}  // namespace
}  // namespace mox::tool
