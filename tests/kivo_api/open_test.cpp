// Opening from every source, buffering (preload, ring), looping, height scaling, damaged files.
#include <fcntl.h>
#include <unistd.h>

#include "kivo_api_support.hpp"
#include "platform/debug.hpp"
#include "support/counted_heap.hpp"
#include "support/kivo_audio/kivo_audio_chunks.hpp"

namespace mox::kivo::test {
namespace {

struct Opened {
  KivoHandle* k = nullptr;
  int fd = -1;
  ~Opened() {
    KivoClose(k);
    if (fd >= 0) ::close(fd);
  }
};

// Every way of getting the same file in: by name, by descriptor at an odd offset inside a larger
// file, from memory; preloaded, or through rings of several sizes, filled or not.
TEST(KivoOpen, EverySourceAndBufferingDecodesTheSameFrames) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const bool ring = seed % 2 == 0;
    const WrittenKivo file = testing::write_kivo(random_spec(seed, 9 + seed, ring, 64, 48));
    const std::string name = temp_path("src" + std::to_string(seed) + ".kvo");
    ASSERT_TRUE(testing::write_file(name, file.bytes));
    const uint32_t lead = 1000 + seed * 777;  // Kivo data inside a bigger file
    std::vector<uint8_t> wrapped(lead, 0xCC);
    wrapped.insert(wrapped.end(), file.bytes.begin(), file.bytes.end());
    const std::string wrapped_name = temp_path("wrap" + std::to_string(seed) + ".bin");
    ASSERT_TRUE(testing::write_file(wrapped_name, wrapped));
    const int steps = static_cast<int>(2 * file.header.frame_count + 3);

    struct Case {
      int source;  // 0 name, 1 descriptor, 2 memory
      uint32_t flags;
      int32_t extra;
    };
    const Case cases[] = {{0, 0, -1}, {0, KIVO_OPEN_PRELOAD, -1}, {0, 0, 0}, {1, 0, 8192},
                          {1, KIVO_OPEN_FILL_BUFFER, 0}, {1, KIVO_OPEN_PRELOAD, -1}, {2, 0, 0},
                          {0, KIVO_OPEN_FILL_BUFFER, 12345}};
    std::vector<uint32_t> first_seq;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " source " << c.source << " flags " << c.flags
                                        << " extra " << c.extra);
      Opened o;
      KivoMemoryImage image{file.bytes.data(), file.bytes.size()};
      if (c.source == 0) {
        o.k = KivoOpen(name.c_str(), c.flags, c.extra);
      } else if (c.source == 1) {
        o.fd = ::open(wrapped_name.c_str(), O_RDONLY);
        ASSERT_GE(o.fd, 0);
        ASSERT_EQ(::lseek(o.fd, lead, SEEK_SET), off_t(lead));
        o.k = KivoOpen(&o.fd, c.flags | KIVO_OPEN_FILE_HANDLE, c.extra);
      } else {
        o.k = KivoOpen(&image, c.flags | KIVO_OPEN_FROM_MEMORY, c.extra);
      }
      ASSERT_NE(o.k, nullptr);
      EXPECT_EQ(o.k->header.width, file.header.width);
      EXPECT_EQ(o.k->header.frame_count, file.header.frame_count);
      EXPECT_EQ(std::memcmp(o.k->header.signature, seed & 1 ? "KVO4" : "KVO2", 4), 0);
      const std::vector<uint32_t> seq = play_and_check(o.k, file, steps);
      if (first_seq.empty()) first_seq = seq;
      EXPECT_EQ(seq, first_seq);
      if (c.source == 1) {
        EXPECT_GE(::fcntl(o.fd, F_GETFD), 0);  // the caller's descriptor stays open
      }
    }
    ::unlink(name.c_str());
    ::unlink(wrapped_name.c_str());
  }
}

TEST(KivoOpen, RingFrameOrderAndRestartAtFrameZero) {
  {
    const WrittenKivo file = testing::write_kivo(random_spec(8, 4, true));
    KivoMemoryImage image{file.bytes.data(), file.bytes.size()};
    KivoHandle* k = KivoOpen(&image, KIVO_OPEN_FROM_MEMORY, 0);
    ASSERT_NE(k, nullptr);
    // 0, 1, 2, 3, ring frame (numbered frame_count), then 1, 2, 3, ring, 1.
    EXPECT_EQ(play_and_check(k, file, 10), (std::vector<uint32_t>{0, 1, 2, 3, 4, 1, 2, 3, 4, 1}));
    KivoClose(k);
  }
  {
    const WrittenKivo file = testing::write_kivo(random_spec(9, 3, false));
    KivoMemoryImage image{file.bytes.data(), file.bytes.size()};
    KivoHandle* k = KivoOpen(&image, KIVO_OPEN_FROM_MEMORY, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(k->palette_changed);  // frame 0's palette counts as a change
    // Without a ring frame the palette is cleared and frame 0 starts over.
    EXPECT_EQ(play_and_check(k, file, 7), (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0}));
    KivoClose(k);
  }
}

// Frame data bytes per frame of raw video (zeros) so that buffering decisions can be tested with
// exact sizes.
WrittenKivo sized_file(uint32_t frames, uint32_t bytes_per_frame, int32_t frame_rate = 66) {
  KivoFileSpec desc;
  desc.frame_rate = frame_rate;
  for (uint32_t f = 0; f < frames; ++f) desc.frames.emplace_back().video_bytes = std::vector<uint8_t>(bytes_per_frame, 0);
  return testing::write_kivo(desc);
}

TEST(KivoOpen, SmallFilesArePreloadedAndRingsHaveAMinimum) {
  const std::string name = temp_path("sized.kvo");
  struct Case {
    uint32_t frames, bytes;
    int32_t extra;
    bool preload;
    uint32_t ring;
  };
  const Case cases[] = {
      {10, 1024, -1, true, 0},    // 10240 bytes of frame data: always preloaded
      {10, 1024, 0, true, 0},
      {11, 1024, 0, false, 8192}, // extra 0 still gives an 8192-byte ring
      {11, 1024, 100, false, 8192},
      {40, 1024, -1, false, 12288},  // automatic: at least 12288
      {40, 1024, 9000, false, 12288},  // rounded up to whole 4096-byte blocks
      {40, 1024, 40000, true, 0},  // 4/5 of the data fits: preloaded instead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frames << " x " << c.bytes << " extra " << c.extra);
    const WrittenKivo file = sized_file(c.frames, c.bytes);
    ASSERT_TRUE(testing::write_file(name, file.bytes));
    KivoHandle* k = KivoOpen(name.c_str(), 0, c.extra);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ((k->flags & KIVO_OPEN_PRELOAD) != 0, c.preload);
    KivoSummary s;
    KivoGetSummary(k, &s);
    EXPECT_EQ(s.ring_size, c.ring);
    EXPECT_EQ(s.average_frame_size, c.bytes);
    EXPECT_EQ(k->largest_frame, c.bytes);
    // The ring never holds more than its size, whatever the caller's idle time.
    for (uint32_t f = 0; f < 2 * c.frames; ++f) {
      KivoDecodeFrame(k);
      KivoAdvanceFrame(k);
      for (int i = 0; i < 8; ++i) KivoShouldWait(k);
    }
    KivoGetSummary(k, &s);
    EXPECT_LE(s.ring_highest_fill, c.ring ? c.ring : 0u);
    KivoClose(k);
  }
  ::unlink(name.c_str());
}

// A frame table promising frames of 4 GiB in a file of a few hundred bytes: buffering is sized
// by the frame data the file holds (a request past 1 MiB is refused), the largest frame is
// reported as the table says, frame 0 plays and the frames past the file's end are damaged.
TEST(KivoOpen, FrameSizesTheFileCannotBackAllocateLittle) {
  WrittenKivo file = testing::write_kivo(random_spec(4, 3, false, 16, 16));
  for (size_t i = 1; i < 3; ++i) store_le32(&file.bytes[kHeaderBytes + 4 * i], 0xFFFFFFFCu);
  const std::string name = temp_path("promises.kvo");
  ASSERT_TRUE(testing::write_file(name, file.bytes));
  struct Case {
    uint32_t flags;
    int32_t extra;
  };
  const Case cases[] = {{0, -1}, {KIVO_OPEN_FILL_BUFFER, -1}, {0, 64 << 20}, {KIVO_OPEN_PRELOAD, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags " << c.flags << " extra " << c.extra);
    mox::testing::CountedHeap heap(1 << 20);
    KivoHandle* k = KivoOpen(name.c_str(), c.flags, c.extra);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->largest_frame, 0xFFFFFFFCu);
    KivoSummary s;
    KivoGetSummary(k, &s);
    EXPECT_LE(s.ring_size, 8192u);
    std::vector<uint8_t> buf(16 * 16);
    KivoSetBuffer(k, 0, 0, 16, 16, buf.data(), 0);
    for (uint32_t want_damaged : {0u, 1u, 1u}) {
      KivoDecodeFrame(k);
      EXPECT_EQ(k->frame_damaged, want_damaged) << "frame " << k->current_frame;
      KivoAdvanceFrame(k);
    }
    EXPECT_TRUE(buf == file.pictures[0]);
    KivoClose(k);
    EXPECT_EQ(mox::testing::CountedHeap::refused(), 0);
    EXPECT_LT(mox::testing::CountedHeap::asked(), 32u << 10);
  }
  ::unlink(name.c_str());
}

TEST(KivoOpen, HighestOneSecondRate) {
  // 100 ms frames: ten frames per window; windows start at frames 1 to N - 1 - 10.
  KivoFileSpec desc;
  desc.frame_rate = 100;
  const uint32_t sizes[] = {400, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 100, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 400};
  for (uint32_t s : sizes) desc.frames.emplace_back().video_bytes = std::vector<uint8_t>(s, 0);
  const WrittenKivo file = testing::write_kivo(desc);
  KivoMemoryImage image{file.bytes.data(), file.bytes.size()};
  KivoHandle* k = KivoOpen(&image, KIVO_OPEN_FROM_MEMORY, 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->highest_rate, 100u + 9 * 8);  // frames 3..12 (a window holding frame 12)
  EXPECT_EQ(k->highest_rate_frame, 4u);      // the first such window, 1-based
  EXPECT_EQ(k->largest_frame, 400u);
  KivoClose(k);
}

TEST(KivoOpen, HeightScalingFollowsTheFileAndTheRequest) {
  struct Case {
    bool interlaced, doubled;
    uint32_t request;
    uint32_t height, flags;
  };
  const Case cases[] = {
      {false, false, 0, 24, 0},
      {true, false, 0, 48, KIVO_OPEN_Y_INTERLACE},
      {false, true, 0, 48, KIVO_OPEN_Y_DOUBLE},
      {true, true, 0, 24, 0},  // both bits: neither
      {true, false, KIVO_OPEN_NO_Y_SCALE, 24, 0},
      {false, false, KIVO_OPEN_Y_DOUBLE, 48, KIVO_OPEN_Y_DOUBLE},
      {false, true, KIVO_OPEN_Y_INTERLACE, 48, KIVO_OPEN_Y_INTERLACE},
  };
  for (const Case& c : cases) {
    KivoFileSpec desc = random_spec(3, 2, false);
    desc.interlaced = c.interlaced;
    desc.doubled = c.doubled;
    const WrittenKivo file = testing::write_kivo(desc);
    KivoMemoryImage image{file.bytes.data(), file.bytes.size()};
    KivoHandle* k = KivoOpen(&image, KIVO_OPEN_FROM_MEMORY | c.request, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->header.height, c.height);
    EXPECT_EQ(k->flags & KIVO_OPEN_Y_SCALE_MASK, c.flags);
    KivoClose(k);
  }
}

TEST(KivoOpen, ForeignAndBrokenFilesFailWithTheirDebugText) {
  platform::debug_set_enabled(true);
  const std::vector<uint8_t> foreign{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  std::vector<uint8_t> big(200, 0);
  std::memcpy(big.data(), "QABf", 4);
  const WrittenKivo good = testing::write_kivo(random_spec(5, 3, false));
  std::vector<uint8_t> short_tables(good.bytes.begin(), good.bytes.begin() + 110);
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {{foreign, "Wasn't a Kivo file\r\n"},
                        {big, "Wasn't a Kivo file\r\n"},
                        {short_tables, "Kivo frame tables run past the end of the file\r\n"}};
  for (const Case& c : cases) {
    KivoMemoryImage image{c.bytes.data(), c.bytes.size()};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(KivoOpen(&image, KIVO_OPEN_FROM_MEMORY, -1), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.text), std::string::npos) << c.text;
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KivoOpen(temp_path("missing.kvo").c_str(), 0, -1), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Couldn't open the Kivo file\r\n"), std::string::npos);
  platform::debug_set_enabled(false);
  EXPECT_EQ(KivoOpen(nullptr, 0, -1), nullptr);
  KivoClose(nullptr);
}

// A file cut inside its frame data opens, plays the frames it holds, then stops quickly: decodes
// do nothing and advancing only counts frames. Cutting inside a frame reports the damage.
TEST(KivoOpen, TruncatedFilesPlayToWhereTheDataStop) {
  const WrittenKivo file = testing::write_kivo(random_spec(12, 8, false, 64, 64));
  const uint64_t data_start = frame_data_offset(file.header);
  const size_t cut = static_cast<size_t>(data_start + (file.bytes.size() - data_start) * 6 / 10);
  const std::vector<uint8_t> bytes(file.bytes.begin(), file.bytes.begin() + cut);
  const std::string name = temp_path("cut.kvo");
  ASSERT_TRUE(testing::write_file(name, bytes));
  for (uint32_t flags : {0u, static_cast<uint32_t>(KIVO_OPEN_PRELOAD)}) {
    KivoHandle* k = KivoOpen(name.c_str(), flags, 0);
    ASSERT_NE(k, nullptr);
    std::vector<uint8_t> buf(64 * 64);
    KivoSetBuffer(k, 0, 0, 64, 64, buf.data(), 0);
    uint32_t good = 0;
    for (int i = 0; i < 20; ++i) {
      KivoDecodeFrame(k);
      if (k->frame_damaged) break;
      EXPECT_TRUE(buf == file.pictures[k->current_frame]);
      ++good;
      KivoAdvanceFrame(k);
    }
    EXPECT_GT(good, 0u);
    EXPECT_LT(good, 8u);
    EXPECT_GE(k->damaged_frames, 1u);
    const std::vector<uint8_t> last = buf;
    const uint32_t at = k->current_frame;
    EXPECT_EQ(KivoDecodeFrame(k), 0);
    EXPECT_EQ(KivoShouldWait(k), 0);
    KivoAdvanceFrame(k);
    EXPECT_EQ(k->current_frame, at + 1);
    EXPECT_TRUE(buf == last);  // the last good picture stays
    KivoClose(k);
  }
  ::unlink(name.c_str());
}

}  // namespace
}  // namespace mox::kivo::test

namespace mox::kivo::test {
namespace {

// A chunk whose length runs past its frame, and a palette copy past entry 255: the frame is
// reported damaged, and playing goes on (frame 0, which codes every block, is whole again).
TEST(KivoOpen, DamagedChunksAreReportedAndPlayGoesOn) {
  KivoFileSpec desc = random_spec(21, 4, false);
  desc.audio_format[0] = testing::audio_format_word(8000, false, false, testing::TrackCoding::kRaw);
  desc.frames[1].chunks.push_back({1, std::vector<uint8_t>(16, 0x80), 0x7FFFFFF0u});
  desc.frames[2].palette_update = std::vector<uint8_t>{0xFF, 0xFE, 0x81};  // 128 + 127 + 2 entries
  const WrittenKivo file = testing::write_kivo(desc);
  KivoMemoryImage image{file.bytes.data(), file.bytes.size()};
  KivoHandle* k = KivoOpen(&image, KIVO_OPEN_FROM_MEMORY | KIVO_OPEN_TRACKS, 0);
  ASSERT_NE(k, nullptr);
  std::vector<uint8_t> buf(32 * 24);
  KivoSetBuffer(k, 0, 0, 32, 24, buf.data(), 0);
  const uint32_t want_damaged[] = {0, 1, 1, 0, 0, 1, 1, 0};
  for (uint32_t step = 0; step < 8; ++step) {
    KivoDecodeFrame(k);
    EXPECT_EQ(k->frame_damaged, want_damaged[step]) << "step " << step;
    if (step == 4) {
      EXPECT_TRUE(buf == file.pictures[0]);
    }
    KivoAdvanceFrame(k);
  }
  EXPECT_EQ(k->damaged_frames, 4u);
  KivoClose(k);
}

}  // namespace
}  // namespace mox::kivo::test
