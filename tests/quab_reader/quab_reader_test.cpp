/*
 * Drives the reader with files built by the test file writer and checks what each call leaves in
 * the handle. Each test writes its bytes into the fixture's temporary directory and opens them by
 * path, or by descriptor for a movie embedded in a larger file. patterned() fills each frame with
 * a counter sequence, and frame_bytes() locates frame n through the file's own index, so
 * expect_frame can match the handle's current frame buffer byte for byte. The tests cover open
 * failures and their messages, truncated files, headers that overstate sizes, preload versus ring
 * reading, decode-once behaviour, plane-set sharing, handle flags and the audio track readers.
 * Several tests go through QuabDecodeFrame then QuabAdvanceFrame per frame and expect the last
 * frame to wrap to the first.
 */
#include "quab/decode/reader/quab_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "audio/encode/audio_encoder.hpp"
#include "platform/file.hpp"
#include "support/counted_heap.hpp"
#include "support/quab_file/quab_file_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::quab {
namespace {

using test::build_quab_file;
using test::QuabFileSpec;

// Every test gets its own temporary directory. write() records a failed write as a test failure
// and still returns the path, so the open that follows fails visibly.
class QuabReaderTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_.file(name); }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string p = path(name);
    EXPECT_TRUE(test::write_file(p, bytes));
    return p;
  }
  mox::testing::TempDir dir_;
};

// Frames whose video bytes are a counter pattern, so each frame's bytes identify it.
QuabFileSpec patterned(uint32_t frames, size_t frame_bytes, uint32_t rate = 30) {
  // Byte i of frame f is (f * 7 + i) mod 256, so frame 2 starts 14, 15, 16. Frames 0, 10, 20 and
  // so on are key frames. rate sets rate_num, and the ring case below passes 1.
  QuabFileSpec desc;
  desc.rate_num = rate;
  for (uint32_t f = 0; f < frames; ++f) {
    test::QuabFrameSpec frame;
    frame.key = f % 10 == 0;
    frame.video.resize(frame_bytes);
    for (size_t i = 0; i < frame_bytes; ++i) frame.video[i] = static_cast<uint8_t>(f * 7 + i);
    desc.frames.push_back(std::move(frame));
  }
  return desc;
}

// The track count sits at byte 40, and the index follows the header and 12 bytes per track. Frame
// n runs from index entry n - 1 to entry n, each passed through frame_offset. For example, frame 1
// spans entries 0 and 1. n is 1-based, so n = 0 would read before the index.
std::span<const uint8_t> frame_bytes(const std::vector<uint8_t>& file, uint32_t n) {
  const uint32_t tracks = load_le32(&file[40]);
  const size_t index_at = kHeaderSize + 12 * tracks;
  const uint32_t start = frame_offset(load_le32(&file[index_at + 4 * (n - 1)]));
  const uint32_t end = frame_offset(load_le32(&file[index_at + 4 * n]));
  return std::span(file).subspan(start, end - start);
}

// current_frame is 1-based. A failing ASSERT here returns only from this helper, not from the
// calling test.
void expect_frame(const QuabHandle& h, const std::vector<uint8_t>& file, uint32_t n) {
  ASSERT_EQ(h.current_frame, n);
  auto want = frame_bytes(file, n);
  ASSERT_EQ(h.frame_size, want.size()) << "frame " << n;
  EXPECT_EQ(std::memcmp(h.frame, want.data(), want.size()), 0) << "frame " << n;
}

TEST_F(QuabReaderTest, OpenFailuresLeaveTheirMessages) {
  QuabFileSpec good = patterned(3, 8);
  // Each case starts from a fresh copy of the valid three-frame file and patches one or two
  // little-endian fields. The reader must refuse the file and leave exactly the listed message.
  auto with = [&](auto edit) {
    auto bytes = build_quab_file(good);
    edit(bytes);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"sig", with([](auto& b) { b[3] = 'z'; }), kErrorNotQuab},
      {"short", std::vector<uint8_t>{'Q', 'A', 'B', 'i'}, kErrorNotQuab},
      {"empty", build_quab_file(QuabFileSpec{}), kErrorNoFrames},
      {"backwards", with([](auto& b) { test::set_le32(b, 44 + 8, 60); }), kErrorBadIndex},
      {"more_frames_than_index", with([](auto& b) { test::set_le32(b, 16, 1); }), kErrorBadIndex},
      {"huge_index", with([](auto& b) { test::set_le32(b, 16, 0x3FFFFFFF); test::set_le32(b, 8, 2); }),
       kErrorBadIndex},
      {"huge_tracks", with([](auto& b) { test::set_le32(b, 40, 0x7FFFFFFF); }), kErrorBadIndex},
      {"huge_picture", with([](auto& b) { test::set_le32(b, 20, 100000); }), kErrorTooLarge},
      {"zero_width", with([](auto& b) { test::set_le32(b, 20, 0); }), kErrorTooLarge},
  };
  for (auto& c : cases) {
    QuabHandlePtr h(QuabReaderOpen(write(c.name, c.bytes).c_str(), 0x08104000));
    EXPECT_FALSE(h) << c.name;
    EXPECT_STREQ(QuabReaderError(), c.message) << c.name;
  }
  // An open that fails before any parsing reports kErrorOpening.
  EXPECT_FALSE(QuabReaderOpen(path("missing").c_str(), 0x08104000));
  EXPECT_STREQ(QuabReaderError(), kErrorOpening);

  QuabHandlePtr h(QuabReaderOpen(write("good", build_quab_file(good)).c_str(), 0x08104000));
  ASSERT_TRUE(h);
  // A successful open clears the message left by the failures above.
  EXPECT_STREQ(QuabReaderError(), "");
}

TEST_F(QuabReaderTest, TruncatedFileKeepsTheFramesItHolds) {
  auto bytes = build_quab_file(patterned(5, 40));
  // With no tracks, index entry 3 lies at 44 + 12 and gives the end of frame 3. Keeping 10 bytes
  // past it leaves frame 4 incomplete, so only three frames count.
  const uint32_t end_of_3 = frame_offset(load_le32(&bytes[44 + 12]));
  bytes.resize(end_of_3 + 10);
  QuabHandlePtr h(QuabReaderOpen(write("cut", bytes).c_str(), 0x08104000));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->frames, 3u);
}

// Header fields that ask for more than the file holds: the file opens, reads its one frame and
// opens its track with a few kilobytes (a request past 1 MiB is refused), and the header's figures
// are reported as the file says. A size field past 18 KiB sends the frame through the frame buffer
// instead of the preload.
TEST_F(QuabReaderTest, SizeFieldsTheFileCannotBackAllocateLittle) {
  // These are byte offsets in the header of the fields each case overwrites.
  constexpr size_t kSize = 4, kLargestFrame = 12, kRate = 28, kLargestPacket = 44;
  struct Case {
    const char* name;
    bool track;
    std::vector<std::pair<size_t, uint32_t>> fields;
  } cases[] = {
      {"largest_frame", false, {{kLargestFrame, 0xDC000008}, {kSize, 0x00100000}}},  // 68 bytes in all
      {"largest_frame_preloaded", false, {{kLargestFrame, 0xFFFFFFFF}}},
      {"file_size", false, {{kSize, 0xFFFFFFF7}}},
      {"frame_rate", false, {{kRate, 0xFFFFFFFF}, {kSize, 0x00100000}}},
      {"largest_packet", true, {{kLargestPacket, 0xFFFFFFFC}, {kSize, 0x00100000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuabFileSpec desc;
    // The header plans three frames but only one is written, so frames must report 1.
    desc.planned_frames = 3;
    desc.frames.push_back({true, {}, {1, 2, 3, 4, 5, 6, 7, 8}});
    if (c.track) desc.tracks = {{0x10000000 | 0x40000000 | 22050, 1}};
    auto bytes = build_quab_file(desc);
    for (const auto& [at, value] : c.fields) test::set_le32(bytes, at, value);
    const std::string name = write(std::string(c.name) + ".qab", bytes);

    // The counting heap refuses single requests over 1 MiB. The checks at the end need no refusal
    // and less than 32 KiB asked in total, so the reader cannot size buffers from the inflated
    // fields.
    testing::CountedHeap heap(1 << 20);
    QuabHandlePtr h(QuabReaderOpen(name.c_str(), 0x08104000));
    ASSERT_TRUE(h) << QuabReaderError();
    EXPECT_EQ(h->frames, 1u);
    expect_frame(*h, bytes, 1);
    EXPECT_EQ(QuabDecodeFrame(h.get()), 0);
    EXPECT_FALSE(h->read_error);
    // The handle keeps the header figures exactly as written, even though it did not allocate by
    // them.
    EXPECT_EQ(h->largest_frame, load_le32(&bytes[kLargestFrame]));
    EXPECT_EQ(h->size_minus_8, load_le32(&bytes[kSize]));
    if (c.track) {
      std::unique_ptr<QuabTrackReader, decltype(&QuabTrackReaderClose)> r(QuabTrackReaderOpen(h.get(), 0),
                                                                          QuabTrackReaderClose);
      ASSERT_TRUE(r);
      EXPECT_EQ(h->largest_packet[0], 0xFFFFFFFCu);
      uint8_t out[64];
      EXPECT_EQ(QuabTrackReaderGet(r.get(), out, sizeof out), 0u);  // the frame has no packet
    }
    EXPECT_EQ(testing::CountedHeap::refused(), 0);
    EXPECT_LT(testing::CountedHeap::asked(), 32u << 10);
  }
}

TEST_F(QuabReaderTest, FramesReadBackThroughPreloadRingAndEmbeddedDescriptor) {
  struct Case {
    const char* name;
    uint32_t frames;
    size_t frame_size;
    uint32_t rate;
    bool expect_preload;
  } cases[] = {
      {"small_preloaded", 12, 100, 30, true},
      {"ring", 90, 3000, 1, false},  // one second = one frame: the ring is far smaller than the file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = build_quab_file(patterned(c.frames, c.frame_size, c.rate));
    // Embedded: the movie starts 1000 bytes into a larger file and is opened by descriptor.
    std::vector<uint8_t> outer(1000, 0xEE);
    outer.insert(outer.end(), file.begin(), file.end());
    // The 77 trailing bytes mean the movie does not end where the descriptor's file ends.
    outer.resize(outer.size() + 77, 0xDD);
    const std::string by_name = write(std::string(c.name) + ".qab", file);
    const std::string embedded = write(std::string(c.name) + ".bin", outer);
    const int fd = ::open(embedded.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The descriptor's position is moved to the movie's first byte before it is handed to the
    // reader.
    ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);

    QuabHandlePtr handles[] = {QuabHandlePtr(QuabReaderOpen(by_name.c_str(), 0x08104000)),
                               QuabHandlePtr(QuabReaderOpenFd(fd, 0x08B04000))};
    for (auto& h : handles) {
      ASSERT_TRUE(h);
      // Twelve 100-byte frames are preloaded. Ninety 3000-byte frames at one frame per second are
      // not, so those reads go through the ring.
      EXPECT_EQ(h->preload != nullptr, c.expect_preload);
      EXPECT_EQ(h->frames, c.frames);
      // Every frame is checked, including its decode, before the index wraps.
      for (uint32_t n = 1; n <= c.frames; ++n) {
        expect_frame(*h, file, n);
        EXPECT_EQ(QuabDecodeFrame(h.get()), 0);
        QuabAdvanceFrame(h.get());
      }
      expect_frame(*h, file, 1);  // the last frame wraps to the first
      QuabAdvanceFrame(h.get());
      QuabAdvanceFrame(h.get());
      // Two more advances move off frame 1, and the rewind must bring the handle back to it.
      QuabRewind(h.get());
      expect_frame(*h, file, 1);
      EXPECT_FALSE(h->read_error);
    }
    handles[1].reset();
    // F_GETFD succeeds with no flags set, which shows the descriptor is still open after the
    // handle closed.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "the caller's descriptor stays open";
    ::close(fd);
  }
}

TEST_F(QuabReaderTest, PreloadedMovieNeverTouchesTheFileAgain) {
  const auto file = build_quab_file(patterned(20, 64));
  QuabHandlePtr h(QuabReaderOpen(write("pre.qab", file).c_str(), 0x08104000));
  ASSERT_TRUE(h && h->preload);
  // 45 decode-and-advance steps wrap the 20-frame movie twice. The read count must not move from
  // this snapshot.
  const uint64_t reads = platform::io_counts().reads;
  for (int i = 0; i < 45; ++i) {
    QuabDecodeFrame(h.get());
    QuabAdvanceFrame(h.get());
  }
  EXPECT_EQ(platform::io_counts().reads, reads);
}

TEST_F(QuabReaderTest, DecodeOnceVideoOffAndDamage) {
  const auto file = build_quab_file(patterned(3, 16));
  QuabHandlePtr h(QuabReaderOpen(write("once.qab", file).c_str(), 0x08104000));
  ASSERT_TRUE(h);
  // The counter bytes are not a valid picture, so the frame comes back damaged, yet the call still
  // returns 0.
  EXPECT_EQ(QuabDecodeFrame(h.get()), 0);  // garbage video: damaged, but no read error
  const int set = h->plane_set;
  EXPECT_EQ(QuabDecodeFrame(h.get()), 0);
  EXPECT_EQ(h->plane_set, set) << "a second call decodes nothing";
  QuabAdvanceFrame(h.get());
  QuabEnableVideo(h.get(), 0);
  EXPECT_EQ(QuabDecodeFrame(h.get()), 0);
  // With video off, the advanced frame leaves the plane set as it was. last_decoded still moves to
  // frame 2.
  EXPECT_EQ(h->plane_set, set) << "video off decodes no picture";
  EXPECT_EQ(h->last_decoded, 2);
}

TEST_F(QuabReaderTest, AllKeyFramesShareOnePlaneSet) {
  QuabFileSpec desc = patterned(4, 16);
  // With every frame a key frame, both plane-set pointers must be the same buffer. One inter frame
  // is enough to need two buffers.
  for (auto& f : desc.frames) f.key = true;
  QuabHandlePtr h(QuabReaderOpen(write("keys.qab", build_quab_file(desc)).c_str(), 0x08104000));
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->all_key_frames);
  EXPECT_EQ(h->planes[0], h->planes[1]);
  desc.frames[2].key = false;
  QuabHandlePtr h2(QuabReaderOpen(write("mixed.qab", build_quab_file(desc)).c_str(), 0x08104000));
  ASSERT_TRUE(h2);
  EXPECT_NE(h2->planes[0], h2->planes[1]);
}

TEST_F(QuabReaderTest, HandleFlagsFromVersionVideoFlagsAndCaller) {
  struct Case {
    char version;
    uint32_t video_flags, open_flags, expect_set, expect_clear;
  } cases[] = {
      {'f', 0x00100000 | 0x20000000, 0x08104000, 0x8000 | 0x10000 | 0x100000 | 0x20000000, 0x20000},
      {'h', 0x00020000, 0x08004000, 0x8000 | 0x20000, 0x10000 | 0x100000},
      {'i', 0x00100000, 0x08004000, 0, 0x8000 | 0x10000 | 0x100000},  // alpha only when both want it
  };
  for (const auto& c : cases) {
    QuabFileSpec desc = patterned(1, 8);
    desc.version = c.version;
    desc.video_flags = c.video_flags;
    QuabHandlePtr h(QuabReaderOpen(write("flags.qab", build_quab_file(desc)).c_str(), c.open_flags));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->flags & c.expect_set, c.expect_set) << c.version;
    EXPECT_EQ(h->flags & c.expect_clear, 0u) << c.version;
  }
}

// Encodes `seconds` of a tone into one packet run per frame and returns the frames.
std::vector<test::QuabAudioPacketSpec> encode_tone(uint32_t rate, int channels, bool dct, int frames) {
  // Each frame gets two packets. Each packet fills the encoder's offered buffer with little-endian
  // 16-bit sine samples, and t counts samples. t / channels gives both samples of a stereo pair
  // the same value. decoded_bytes sums what each packet covers.
  AudioEncoderPtr enc(AudioEncodeOpen(rate, channels, dct ? kAudioEncodeDct : 0));
  EXPECT_TRUE(enc);
  std::vector<test::QuabAudioPacketSpec> out;
  uint64_t t = 0;
  for (int f = 0; f < frames; ++f) {
    test::QuabAudioPacketSpec packet;
    for (int k = 0; k < 2; ++k) {
      uint8_t* buf;
      uint32_t room;
      AudioEncodeGetBuffer(enc.get(), &buf, &room);
      for (uint32_t i = 0; i + 1 < room; i += 2, ++t) {
        const auto s = static_cast<int16_t>(8000 * std::sin(double(t / channels) * 0.05));
        buf[i] = static_cast<uint8_t>(s);
        buf[i + 1] = static_cast<uint8_t>(s >> 8);
      }
      const uint8_t* pkt;
      uint32_t pkt_bytes, covered;
      AudioEncodePacket(enc.get(), 4, room, &pkt, &pkt_bytes, &covered);
      packet.coded.insert(packet.coded.end(), pkt, pkt + pkt_bytes);
      packet.decoded_bytes += covered;
    }
    out.push_back(std::move(packet));
  }
  return out;
}

TEST_F(QuabReaderTest, TrackReaderDecodesPacketsAndHalvesEightBitTracks) {
  QuabFileSpec desc = patterned(3, 8);
  desc.tracks = {{0x80000000 | 0x40000000 | 22050, 11},  // 16-bit mono, non-DCT
                 {0x10000000 | 0x20000000 | 22050, 12},  // 8-bit stereo, DCT
                 {22050, 13}};                          // no variant bit: not decodable
  auto a = encode_tone(22050, 1, false, 3);
  auto b = encode_tone(22050, 2, true, 3);
  // Track 1 has no packet in frame 1, so its reader must return 0 there.
  for (int f = 0; f < 3; ++f) desc.frames[f].audio = {a[f], f == 1 ? std::nullopt : std::optional(b[f])};
  QuabHandlePtr h(QuabReaderOpen(write("audio.qab", build_quab_file(desc)).c_str(), 0x08004000));
  ASSERT_TRUE(h);
  EXPECT_EQ(QuabTrackId(h.get(), 1), 12u);
  EXPECT_EQ(QuabTrackFormat(h.get(), 2), 22050u);
  EXPECT_EQ(QuabTrackId(h.get(), 3), 0u);
  // Track 2's format has no variant bit, and index 3 is past the three tracks, so both opens
  // return null. QuabTrackId returns 0 out of range.
  EXPECT_EQ(QuabTrackReaderOpen(h.get(), 2), nullptr);
  EXPECT_EQ(QuabTrackReaderOpen(h.get(), 3), nullptr);

  std::unique_ptr<QuabTrackReader, decltype(&QuabTrackReaderClose)> r16(QuabTrackReaderOpen(h.get(), 0),
                                                                        QuabTrackReaderClose);
  std::unique_ptr<QuabTrackReader, decltype(&QuabTrackReaderClose)> r8(QuabTrackReaderOpen(h.get(), 1),
                                                                       QuabTrackReaderClose);
  ASSERT_TRUE(r16 && r8);
  EXPECT_EQ(r8->bits, 8);
  EXPECT_EQ(r8->channels, 2);
  // Video is switched off before the loop, and audio still comes out frame by frame as the handle
  // advances.
  QuabEnableVideo(h.get(), 0);
  std::vector<uint8_t> out(1 << 20);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(QuabTrackReaderGet(r16.get(), out.data(), out.size()), a[f].decoded_bytes) << f;
    // The tone is loud: decoded samples are not all silence.
    int16_t peak = 0;
    for (uint32_t i = 0; i < a[f].decoded_bytes / 2; ++i) {
      int16_t s;
      std::memcpy(&s, &out[2 * i], 2);
      peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
    }
    EXPECT_GT(peak, 4000) << f;
    // The 8-bit track returns half the 16-bit byte count the encoder covered. For example, 4000
    // covered bytes come out as 2000.
    const uint32_t want8 = f == 1 ? 0 : b[f].decoded_bytes / 2;
    EXPECT_EQ(QuabTrackReaderGet(r8.get(), out.data(), out.size()), want8) << f;
    QuabAdvanceFrame(h.get());
  }
  // A destination smaller than the packet is never overrun.
  std::vector<uint8_t> small(100, 0xAB);
  // Asking for 64 bytes returns exactly 64, and the byte just past the limit keeps its fill value.
  EXPECT_EQ(QuabTrackReaderGet(r16.get(), small.data(), 64), 64u);
  EXPECT_EQ(small[64], 0xAB);
}

}  // namespace
}  // namespace mox::quab
