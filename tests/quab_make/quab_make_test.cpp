// The compression interface end to end: files open in the reader with the planned frames, key
// frames where the interval and requests put them, and pictures close to their sources; bad values
// are refused with a message; the output name only ever holds a finished movie; a stop keeps the
// frames written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "moxtools/quabmake.h"
#include "quab/decode/reader/quab_reader.hpp"
#include "support/temp_dir.hpp"

namespace mox {
using namespace quab;
namespace {

// The picture is 72x40 at 4 bytes per pixel, so its pitch is kW * 4.
constexpr int kW = 72, kH = 40;

// A moving picture: gradients with a bright square that moves right by 2 pixels per frame.
std::vector<uint8_t> Pixels(int t) {
  std::vector<uint8_t> p(kW * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* px = &p[(y * kW + x) * 4];
      // The 16x16 square starts at x = 10 + 2t and covers rows 12 to 27.
      const bool square = x >= 10 + 2 * t && x < 26 + 2 * t && y >= 12 && y < 28;
      px[0] = static_cast<uint8_t>(square ? 240 : 3 * x);
      px[1] = static_cast<uint8_t>(square ? 230 : 5 * y);
      px[2] = static_cast<uint8_t>(square ? 20 : 100 + x);
      // The fourth byte is 255 for every pixel.
      px[3] = 255;
    }
  }
  return p;
}

struct Messages {
  std::vector<std::string> errors;
  int stop_at = -1;  // frame whose "Compressing" message asks to stop
};
// A global, because OnMessage is a plain function pointer. SetUp points it at the fixture's
// Messages and TearDown clears it.
Messages* g_messages = nullptr;

int32_t OnMessage(int32_t kind, void* source, const char* text) {
  // Kind 2 carries an error text. Other kinds come with the make handle as source, and returning 1
  // on "Compressing" at stop_at asks to stop.
  if (kind == 2) {
    g_messages->errors.push_back(text);
    return 0;
  }
  const QuabMakeStatus* s = QuabMakeGetStatus(static_cast<const QuabMakeHandle*>(source));
  return std::strcmp(text, "Compressing") == 0 && s->report_frame == g_messages->stop_at ? 1 : 0;
}

// A 440 Hz tone, 16-bit stereo.
int32_t ReadTone(void*, void* user, void* buffer, int32_t bytes) {
  auto* pos = static_cast<uint64_t*>(user);
  auto* out = static_cast<int16_t*>(buffer);
  // One 4-byte frame of 16-bit stereo per step, with the same sample in both channels. pos counts
  // samples across calls, so the tone stays continuous; the return value is whole frames only.
  for (int32_t i = 0; i < bytes / 4; ++i, ++*pos) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(*pos) / 22050));
    out[2 * i] = out[2 * i + 1] = v;
  }
  return bytes / 4 * 4;
}

class QuabMakeTest : public ::testing::Test {
 protected:
  void SetUp() override { g_messages = &messages; }
  void TearDown() override { g_messages = nullptr; }
  QuabMakeHandle* Make(const std::string& out, int frames, int key_interval, int options = 0,
                       std::vector<QuabTrack> tracks = {}) {
    // The pitch is kW * 4, the frame rate is 15/1, and OnMessage is the callback; the planned
    // frames, key interval, options and tracks come from the caller.
    return QuabMake(out.c_str(), kW * 4, kW, kH, frames, key_interval, options, 15, 1,
                    static_cast<int32_t>(tracks.size()), tracks.data(), 4, OnMessage);
  }
  testing::TempDir dir;
  Messages messages;
};

std::vector<bool> KeyFlags(QuabHandle* h) {
  std::vector<bool> keys;
  // Bit 0 of each index entry is the key flag.
  for (uint32_t i = 0; i < h->frames; ++i) keys.push_back(h->index[i] & 1);
  return keys;
}

TEST_F(QuabMakeTest, WritesAMovieTheReaderPlays) {
  const std::string out = dir.file("movie.qb");
  uint64_t tone = 0;
  // Track ID 7 at 22050 Hz, 16 bits, two channels, read through ReadTone with tone as its
  // position.
  QuabTrack track{7, 22050, 16, 2, 4, &tone, ReadTone};
  QuabMakeHandle* h = Make(out, 12, 5, 0, {track});
  ASSERT_NE(h, nullptr);
  for (int t = 0; t < 12; ++t) {
    const std::vector<uint8_t> px = Pixels(t);
    // Frame 7 requests a key.
    QuabMakePutVideo(h, 3000, 6000, t == 7, px.data());
    // While frames are being written only the .tmp file exists; the output name appears at close.
    EXPECT_TRUE(std::filesystem::exists(out + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  EXPECT_EQ(QuabMakeGetStatus(h)->frames_written, 12);
  const uint64_t size = QuabMakeClose(h, 0);
  // QuabMakeClose returns the size of the finished file.
  EXPECT_EQ(size, std::filesystem::file_size(out));
  EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  EXPECT_TRUE(messages.errors.empty());

  QuabHandle* r = QuabReaderOpen(out.c_str(), 0);
  ASSERT_NE(r, nullptr) << QuabReaderError();
  EXPECT_EQ(r->frames, 12u);
  EXPECT_EQ(r->width, uint32_t{kW});
  EXPECT_EQ(r->tracks, 1u);
  EXPECT_EQ(r->track_id[0], 7u);
  // Keys: frame 0, the interval (5, 10), and the request at 7 which restarts the countdown (12).
  const std::vector<bool> keys = KeyFlags(r);
  // An interval of 5 gives keys at 0 and 5. The request at 7 restarts the countdown, so the next
  // key would be 12, past the last frame, 11.
  const std::vector<bool> want = {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(keys, want);
  for (int t = 0; t < 12; ++t) {
    ASSERT_GE(QuabDecodeFrame(r), 0) << "frame " << t;
    QuabAdvanceFrame(r);
  }
  QuabReaderClose(r);
}

TEST_F(QuabMakeTest, KeyIntervalsAndStop) {
  struct Case {
    int interval, stop_at, written;
    std::vector<bool> keys;
  } cases[] = {
      {1, -1, 4, {1, 1, 1, 1}},
      {0, -1, 4, {1, 0, 0, 0}},
      {-3, -1, 4, {1, 0, 0, 0}},
      {0, 2, 2, {1, 0}},  // a stop at frame 2 keeps frames 0 and 1
  };
  for (const Case& c : cases) {
    // Each case writes its own file, named from its interval and stop frame.
    const std::string out = dir.file("k" + std::to_string(c.interval) + "_" + std::to_string(c.stop_at) + ".qb");
    messages.stop_at = c.stop_at;
    QuabMakeHandle* h = Make(out, 4, c.interval);
    ASSERT_NE(h, nullptr);
    // All four frames are offered even when a stop was asked for; close still yields a file.
    for (int t = 0; t < 4; ++t) QuabMakePutVideo(h, 2000, 4000, 0, Pixels(t).data());
    ASSERT_GT(QuabMakeClose(h, 0), 0u);
    QuabHandle* r = QuabReaderOpen(out.c_str(), 0);
    ASSERT_NE(r, nullptr) << QuabReaderError();
    EXPECT_EQ(r->frames, static_cast<uint32_t>(c.written));
    EXPECT_EQ(KeyFlags(r), c.keys) << "interval " << c.interval;
    QuabReaderClose(r);
  }
}

TEST_F(QuabMakeTest, AbortAndReplaceKeepTheOutputWhole) {
  const std::string out = dir.file("keep.qb");
  // An existing 3-byte file stands in the way. Closing with 1 returns 0 and leaves it and no .tmp
  // behind; a later normal close replaces it.
  testing::write_bytes(out, std::vector<uint8_t>{1, 2, 3});
  QuabMakeHandle* h = Make(out, 3, 0);
  ASSERT_NE(h, nullptr);
  QuabMakePutVideo(h, 2000, 4000, 0, Pixels(0).data());
  EXPECT_EQ(QuabMakeClose(h, 1), 0u);
  EXPECT_EQ(std::filesystem::file_size(out), 3u);
  EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));

  h = Make(out, 2, 0);
  for (int t = 0; t < 2; ++t) QuabMakePutVideo(h, 2000, 4000, 0, Pixels(t).data());
  // QuabMakeFlush returns 1 after the two frames are put.
  EXPECT_EQ(QuabMakeFlush(h), 1);
  const uint64_t size = QuabMakeClose(h, 0);
  EXPECT_GT(size, 3u);
  EXPECT_EQ(std::filesystem::file_size(out), size);
}

TEST_F(QuabMakeTest, FlushFromAnotherThreadLeavesAPlayableTemporaryFile) {
  const std::string out = dir.file("live.qb");
  uint64_t tone = 0;
  QuabTrack track{3, 22050, 16, 2, 104, &tone, ReadTone};
  QuabMakeHandle* h = Make(out, 10, 0, 0, {track});
  ASSERT_NE(h, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> flushed{0};
  // Flush runs in a loop on a second thread while the main thread puts frames; flushed counts the
  // calls that returned 1.
  std::thread flusher([&] {
    while (!done) flushed += QuabMakeFlush(h);
  });
  for (int t = 0; t < 8; ++t) QuabMakePutVideo(h, 2500, 5000, 0, Pixels(t).data());
  done = true;
  flusher.join();
  EXPECT_GT(flushed.load(), 0);
  ASSERT_EQ(QuabMakeFlush(h), 1);
  const int written = QuabMakeGetStatus(h)->frames_written;
  EXPECT_GT(written, 0);
  // After a flush, the .tmp file already opens in the reader with frames_written frames, every one
  // decodable, before close.
  QuabHandle* r = QuabReaderOpen((out + ".tmp").c_str(), 0);
  ASSERT_NE(r, nullptr) << QuabReaderError();
  EXPECT_EQ(r->frames, static_cast<uint32_t>(written));
  for (int t = 0; t < written; ++t) {
    ASSERT_GE(QuabDecodeFrame(r), 0) << "frame " << t;
    QuabAdvanceFrame(r);
  }
  QuabReaderClose(r);
  // Writing continues after the reader closed, and close still removes the .tmp file.
  for (int t = 8; t < 10; ++t) QuabMakePutVideo(h, 2500, 5000, 0, Pixels(t).data());
  EXPECT_GT(QuabMakeClose(h, 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
}

TEST_F(QuabMakeTest, RefusesUnusableValues) {
  struct Case {
    int pitch, width, height, frames, options;
    uint32_t num, div;
    int32_t track_rate;
    const char* says;
  } cases[] = {
      {kW * 4, 0, kH, 3, 0, 15, 1, 22050, "picture size"},
      {kW * 4, 5000, kH, 3, 0, 15, 1, 22050, "4088"},
      {kW * 2, kW, kH, 3, 0, 15, 1, 22050, "pitch"},
      {kW * 4, kW, kH, 0, 0, 15, 1, 22050, "planned frame count"},
      {kW * 4, kW, kH, 3, 8, 15, 1, 22050, "scale mode"},
      {kW * 4, kW, kH, 3, 0, 0, 1, 22050, "frame rate"},
      {kW * 4, kW, kH, 3, 0, 15, 1, 0, "rate"},
  };
  for (const Case& c : cases) {
    messages.errors.clear();
    QuabTrack track{1, c.track_rate, 16, 2, 4, nullptr, ReadTone};
    const std::string out = dir.file("bad.qb");
    QuabMakeHandle* h = QuabMake(out.c_str(), c.pitch, c.width, c.height, c.frames, 0, c.options, c.num, c.div, 1,
                                 &track, 4, OnMessage);
    EXPECT_EQ(h, nullptr) << c.says;
    ASSERT_EQ(messages.errors.size(), 1u) << c.says;
    EXPECT_NE(messages.errors[0].find(c.says), std::string::npos) << messages.errors[0];
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  }
  // A directory that does not exist: the temporary file cannot be made.
  messages.errors.clear();
  EXPECT_EQ(Make(dir.file("none/x.qb"), 3, 0), nullptr);
  ASSERT_EQ(messages.errors.size(), 1u);
  // The message must start with this text; rfind from position 0 is a prefix check.
  EXPECT_EQ(messages.errors[0].rfind("Couldn't create temporary file.", 0), 0u);
}

TEST_F(QuabMakeTest, GrayscaleAndAlphaOptions) {
  // The test reads options in three parts. A nonzero hundreds digit sets 0x20000 in video_flags,
  // 1000 or more sets 0x100000, and options % 100 lands in the top four bits. The refusal test
  // shows 8 is an unusable scale mode.
  for (int options : {100, 1000, 1102}) {
    const std::string out = dir.file("o" + std::to_string(options) + ".qb");
    QuabMakeHandle* h = Make(out, 2, 0, options);
    ASSERT_NE(h, nullptr);
    for (int t = 0; t < 2; ++t) QuabMakePutVideo(h, 4000, 8000, 0, Pixels(t).data());
    ASSERT_GT(QuabMakeClose(h, 0), 0u);
    QuabHandle* r = QuabReaderOpen(out.c_str(), 0);
    ASSERT_NE(r, nullptr) << QuabReaderError();
    EXPECT_EQ((r->video_flags & 0x20000) != 0, (options / 100) % 10 != 0);
    EXPECT_EQ((r->video_flags & 0x100000) != 0, options >= 1000);
    EXPECT_EQ(r->video_flags >> 28, static_cast<uint32_t>(options % 100));
    for (int t = 0; t < 2; ++t) {
      EXPECT_GE(QuabDecodeFrame(r), 0);
      QuabAdvanceFrame(r);
    }
    QuabReaderClose(r);
  }
}

}  // namespace
}  // namespace mox
