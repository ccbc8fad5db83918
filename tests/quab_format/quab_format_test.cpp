/*
 * Checks the Quab container's header and index helpers against hand-worked numbers. Most inputs
 * come from the test file writer, built from a QuabFileSpec; the rest are plain values. The tests
 * cover header parsing, the handling flags for each version letter, the size reported for each
 * scale mode, and rate rounding. They also cover the peak rate over raw index entries, the fields
 * of sound track format words, the walk over one frame's audio packets, and where the writer puts
 * its tables and index.
 */
#include "quab/decode/format/quab_format.hpp"

#include <gtest/gtest.h>

#include "support/quab_file/quab_file_writer.hpp"

namespace mox::quab {
namespace {

using test::build_quab_file;
using test::QuabFileSpec;

// Every version letter from 'f' to 'i' parses and is stored as given. The same one-frame file is
// then broken three ways: a wrong signature, a cut header and no frames at all.
TEST(QuabFormat, HeaderSignatureAndFrameCount) {
  QuabFileSpec desc;
  desc.frames.resize(1);
  for (char v : {'f', 'g', 'h', 'i'}) {
    desc.version = v;
    auto bytes = build_quab_file(desc);
    Header h;
    EXPECT_EQ(parse_header(bytes, h), HeaderStatus::kOk) << v;
    EXPECT_EQ(h.version, v);
  }
  // 'e' and 'j' lie just outside the accepted version letters, and the lower-case form shows that
  // case matters.
  struct Case { const char* sig; HeaderStatus expect; } cases[] = {
      {"QABe", HeaderStatus::kNotQuab}, {"QABj", HeaderStatus::kNotQuab}, {"qabi", HeaderStatus::kNotQuab}};
  for (const auto& c : cases) {
    auto bytes = build_quab_file(desc);
    // The first four bytes of the file are the signature, so copying over them changes nothing
    // else in the header.
    std::copy(c.sig, c.sig + 4, bytes.begin());
    Header h;
    EXPECT_EQ(parse_header(bytes, h), c.expect) << c.sig;
  }
  auto bytes = build_quab_file(desc);
  Header h;
  // 43 bytes is one byte short of the 44-byte header that the writer test below lays out before
  // the track tables.
  EXPECT_EQ(parse_header(std::span(bytes).first(43), h), HeaderStatus::kNotQuab);
  desc.frames.clear();
  bytes = build_quab_file(desc);
  // A header with zero frames gets its own status, distinct from kNotQuab.
  EXPECT_EQ(parse_header(bytes, h), HeaderStatus::kNoFrames);
}

TEST(QuabFormat, VersionFlags) {
  // 'f' and 'g' need both old-version and Cb-first handling, 'h' needs only old-version handling,
  // and 'i' needs neither.
  EXPECT_EQ(version_flags('f'), kQuabHandleOldVersion | kQuabHandleCbFirst);
  EXPECT_EQ(version_flags('g'), kQuabHandleOldVersion | kQuabHandleCbFirst);
  EXPECT_EQ(version_flags('h'), kQuabHandleOldVersion);
  EXPECT_EQ(version_flags('i'), 0u);
}

TEST(QuabFormat, ReportedSizeFollowsScaleMode) {
  // Sizes for a 10x20 picture under scale modes 0 to 7. Modes 1 and 2 double the height, 3 doubles
  // the width, 4 and 5 double both, and 0, 6 and 7 keep it as it is.
  const uint32_t expect[8][2] = {{10, 20}, {10, 40}, {10, 40}, {20, 20}, {20, 40}, {20, 40}, {10, 20}, {10, 20}};
  for (uint32_t mode = 0; mode < 8; ++mode) {
    Header h;
    h.width = 10;
    h.height = 20;
    // The scale mode sits in video_flags at kScaleModeShift, so each mode number is shifted into
    // place.
    h.video_flags = mode << kScaleModeShift;
    uint32_t w, hh;
    reported_size(h, w, hh);
    EXPECT_EQ(w, expect[mode][0]) << mode;
    EXPECT_EQ(hh, expect[mode][1]) << mode;
  }
}

TEST(QuabFormat, RoundedRateAndPeakRate) {
  // 30000/1001 is about 29.97 and rounds to 30. 1/10 rounds up to the floor of 1, and a zero
  // divisor also gives 1 rather than dividing by zero.
  EXPECT_EQ(rounded_rate(30000, 1001), 30u);
  EXPECT_EQ(rounded_rate(1, 10), 1u);
  EXPECT_EQ(rounded_rate(25, 0), 1u);
  // Entries carry the key flag; the peak uses the raw values.
  const uint32_t index[] = {101, 200, 401, 520, 600};
  // Four frames at rate 2, so each window spans two entries: 401-101=300, 520-200=320 and
  // 600-401=199. The largest is 320, starting at frame 1.
  PeakRate p = peak_rate(index, 4, 2);
  EXPECT_EQ(p.bytes, 320u);  // 520 - 200
  EXPECT_EQ(p.frame, 1u);
  // F - R < 1: the average over the file.
  p = peak_rate(index, 4, 4);
  // With the rate equal to the frame count, the result is the whole span times the rate over the
  // frames: 499 * 4 / 4 = 499 from frame 0.
  EXPECT_EQ(p.bytes, (600u - 101u) * 4 / 4);
  EXPECT_EQ(p.frame, 0u);
}

TEST(QuabFormat, TrackFormatWords) {
  // 0x80000000 gives variant 0 and 0x10000000 alone gives variant 1. When both are set, 0x80000000
  // wins, and with neither the variant is -1.
  EXPECT_EQ(track_format(0x80000000 | 0x20000000 | 0x40000000 | 44100).variant, 0);
  EXPECT_EQ(track_format(0x10000000 | 22050).variant, 1);
  EXPECT_EQ(track_format(0x90000000 | 22050).variant, 0);  // both bits: the non-DCT variant
  EXPECT_EQ(track_format(22050).variant, -1);
  // The low bits carry the rate, 11025. This word yields two channels and 8 bits per sample.
  TrackFormat f = track_format(0x10000000 | 0x20000000 | 11025);
  EXPECT_EQ(f.rate, 11025u);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.bits, 8);
}

TEST(QuabFormat, AudioPacketWalkStopsAtDamagedLengths) {
  // Each track starts with a 32-bit length L, where 0 means no packet. A packet holds its decoded
  // size D and then L-4 coded bytes, and the video follows the last track.
  std::vector<uint8_t> frame;
  test::put_le32(frame, 0);          // track 0: no packet
  test::put_le32(frame, 12);         // track 1: L = 12
  test::put_le32(frame, 4096);       // D
  test::put_le32(frame, 0xAABBCCDD); // coded
  test::put_le32(frame, 0x11223344);
  frame.push_back(0x55);             // video
  std::optional<AudioPacket> packet;
  // Two tracks, with track 1's packet requested. The video starts at 4 (track 0's L) + 4 (track
  // 1's L) + 12 (its packet) = 20.
  auto video = walk_audio_packets(frame, 2, 1, &packet);
  ASSERT_TRUE(video);
  EXPECT_EQ(*video, 20u);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->decoded_bytes, 4096u);
  EXPECT_EQ(packet->coded.size(), 8u);

  packet.reset();
  // Track 0 has L = 0, so the walk still succeeds but reports no packet.
  EXPECT_TRUE(walk_audio_packets(frame, 2, 0, &packet));
  EXPECT_FALSE(packet);

  // Track 1's length now runs far past the 21-byte frame, so the walk fails. A 2-byte frame cannot
  // even hold the first length.
  test::set_le32(frame, 4, 0xFFFFFFF0);  // length past the frame
  EXPECT_FALSE(walk_audio_packets(frame, 2));
  EXPECT_FALSE(walk_audio_packets(std::span(frame).first(2), 1));
}

TEST(QuabFormat, WriterLaysOutTablesAndIndex) {
  QuabFileSpec desc;
  // One track, a planned index capacity of 5 and two frames. Frame 0 has 3 video bytes and no
  // sound; frame 1 is not a key and has one 5-byte packet that decodes to 100 bytes.
  desc.tracks = {{0x80000000 | 22050, 7}};
  desc.planned_frames = 5;
  desc.frames.resize(2);
  desc.frames[0].video = {1, 2, 3};
  desc.frames[1].key = false;
  desc.frames[1].audio = {test::QuabAudioPacketSpec{100, {9, 9, 9, 9, 9}}};
  auto bytes = build_quab_file(desc);
  Header h;
  ASSERT_EQ(parse_header(bytes, h), HeaderStatus::kOk);
  EXPECT_EQ(h.index_capacity, 5u);
  // The layout is the 44-byte header, then 12 bytes of table for the one track, then capacity + 1
  // index entries of 4 bytes each: 6 * 4 = 24.
  EXPECT_EQ(h.tables_end(), 44u + 12 + 24);
  EXPECT_EQ(h.size_minus_8 + 8, bytes.size());
  // Index entries start at 44 + 12 = 56.
  const uint32_t e0 = load_le32(&bytes[44 + 12]);
  const uint32_t e1 = load_le32(&bytes[44 + 16]);
  const uint32_t e2 = load_le32(&bytes[44 + 20]);
  EXPECT_TRUE(is_key_frame(e0));
  EXPECT_FALSE(is_key_frame(e1));
  EXPECT_EQ(frame_offset(e0), h.tables_end());
  // Frame 0 is its track's zero length (4 bytes) plus 3 video bytes padded to 4.
  EXPECT_EQ(frame_offset(e1) - frame_offset(e0), 4u + 4u);  // L = 0, then 3 video bytes padded
  // Entry F, here 2, holds the end of the file with no key bit.
  EXPECT_EQ(e2, bytes.size());
  // Entry 3 sits at 44 + 12 + 12 and is beyond entry F, so it stays 0.
  EXPECT_EQ(load_le32(&bytes[44 + 12 + 12]), 0u);  // entries after F stay 0
  // The track table's first word holds the largest decoded packet size, 100 from frame 1.
  EXPECT_EQ(load_le32(&bytes[44]), 100u);            // largest decoded packet
  // The header's largest_frame equals frame 1's span, so it measures the biggest gap between
  // consecutive entries.
  EXPECT_EQ(h.largest_frame, frame_offset(e2) - frame_offset(e1));
}

}  // namespace
}  // namespace mox::quab
