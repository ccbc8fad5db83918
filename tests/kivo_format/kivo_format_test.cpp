// Kivo header, tables and frame chunks, on files made by the test writer and on damaged bytes.
#include "kivo/format/kivo_format.hpp"

#include <gtest/gtest.h>

#include "support/kivo/kivo_writer.hpp"

using namespace mox::kivo;
using namespace mox::kivo::testing;

namespace {

// An 8x8 picture and nothing else set; each test adds its frames, tracks and flags on top of the
// writer's defaults.
KivoFileSpec small_spec() {
  KivoFileSpec s;
  s.width = 8;
  s.height = 8;
  return s;
}

}  // namespace

// Each field gets a distinct value, so a field that is dropped or written at another field's place
// changes the bytes compared below.
TEST(KivoFormat, HeaderRoundTripsEveryField) {
  Header h;
  h.variant = Variant::kKvo4;
  h.width = 320;
  h.height = 200;
  h.frame_count = 77;
  h.frame_rate = -7100;
  h.flags = 5;
  for (int n = 0; n < kMaxTracks; ++n) {
    h.audio_size[n] = 1000u + n;
    // Bits 31 and 30 are set in every format word and each track differs in its low bits, so a
    // per-track field read from the wrong slot or cut short shows up.
    h.audio_format[n] = 0xC0000000u + n;
  }
  h.tree_block_size = 1234;
  h.mono_map_tree_size = 1;
  h.mono_color_tree_size = 2;
  h.full_tree_size = 3;
  h.type_tree_size = 4;
  const auto bytes = serialize_header(h);
  // The signature is the first four bytes and spells the variant.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "KVO4");
  EXPECT_EQ(bytes[16], 0x44);  // -7100 little-endian: 0xFFFFE444
  EXPECT_EQ(bytes[19], 0xFF);
  Header r;
  ASSERT_EQ(parse_header(bytes, r), Error::kNone);
  // Serialising the parsed header again must give the very same bytes, which checks every field at
  // once.
  EXPECT_EQ(serialize_header(r), bytes);
  EXPECT_EQ(r.frame_rate, -7100);
  EXPECT_EQ(r.audio_format[6], 0xC0000006u);
}

TEST(KivoFormat, HeaderRejectsForeignAndUnusableFiles) {
  Header h;
  h.width = 16;
  h.height = 16;
  auto bytes = serialize_header(h);
  Header r;
  // A header cut to 103 bytes is refused as short.
  EXPECT_EQ(parse_header(std::span<const uint8_t>(bytes).first(103), r), Error::kShortHeader);
  auto other = bytes;
  // Changing only the fourth signature byte makes the file foreign.
  other[3] = '3';
  EXPECT_EQ(parse_header(other, r), Error::kNotKivo);
  // The error text ends in a CR LF pair.
  EXPECT_STREQ(error_text(Error::kNotKivo), "Wasn't a Kivo file\r\n");
  struct {
    uint32_t w, hgt;
    Error e;
  } cases[] = {{0, 16, Error::kBadPictureSize},
               {16, 0, Error::kBadPictureSize},
               {18, 16, Error::kNone},
               {16, 6, Error::kNone},
               {8196, 16, Error::kBadPictureSize},
               {8192, 8192, Error::kNone},
               {0xFFFFFFFC, 4, Error::kBadPictureSize},
               {8, 4, Error::kNone}};
  // Sizes need not be multiples of 4 or 8, since 18x16, 16x6 and 8x4 pass; a zero dimension and
  // widths of 8196 or 0xFFFFFFFC are refused, while 8192x8192 passes.
  for (const auto& c : cases) {
    h.width = c.w;
    h.height = c.hgt;
    // The streamed size names the failing case.
    EXPECT_EQ(parse_header(serialize_header(h), r), c.e) << c.w << "x" << c.hgt;
  }
}

// Bits 1 and 2 together count as neither interlaced nor doubled, and the height stays as stored.
TEST(KivoFormat, InterlacedAndDoubledFlags) {
  Header h;
  h.height = 100;
  // Value 2 alone is interlaced and value 4 alone is doubled, and each presents the stored 100 as
  // 200; value 1 changes nothing, so 3 acts as 2 and 7 as 6.
  struct {
    uint32_t flags;
    bool interlaced, doubled;
    uint32_t height;
  } cases[] = {{0, false, false, 100}, {2, true, false, 200},  {4, false, true, 200},
               {6, false, false, 100}, {7, false, false, 100}, {3, true, false, 200}};
  for (const auto& c : cases) {
    h.flags = c.flags;
    EXPECT_EQ(h.interlaced(), c.interlaced) << c.flags;
    EXPECT_EQ(h.doubled(), c.doubled) << c.flags;
    EXPECT_EQ(h.presented_height(), c.height) << c.flags;
  }
}

TEST(KivoFormat, FrameDurations) {
  // A negative rate is a period whose magnitude is the duration; a positive one is scaled by 100,
  // so 66 gives 6600 in the same units.
  EXPECT_EQ(frame_duration(-7100), 7100u);  // 71 ms
  EXPECT_EQ(frame_duration(66), 6600u);
  EXPECT_EQ(frame_duration(0), 0u);
  // whole_frame_rate divides 100000 by the duration: 6600 gives 15 (15.15 cut down), 0 gives
  // 100000, and 200000, whose quotient would be 0, still gives 1.
  EXPECT_EQ(whole_frame_rate(0), 100000u);  // unpaced
  EXPECT_EQ(whole_frame_rate(6600), 15u);
  EXPECT_EQ(whole_frame_rate(200000), 1u);
  // INT32_MIN has no positive int32 counterpart, yet its magnitude comes back whole as 2147483648.
  EXPECT_EQ(frame_duration(INT32_MIN), 2147483648u);
}

TEST(KivoFormat, RingFrameAddsOneEntryToBothTables) {
  for (bool ring : {false, true}) {
    KivoFileSpec s = small_spec();
    // The ring frame is stored in the tables but left out of the header's frame_count, so 4 stored
    // frames read as 3.
    s.ring_frame = ring;
    for (int i = 0; i < 4; ++i) s.frames.emplace_back();
    // Sets the two low bits of frame 1's size entry.
    s.frames[1].size_flag_bits = 3;
    const WrittenKivo f = write_kivo(s);
    Header h;
    ASSERT_EQ(parse_header(f.bytes, h), Error::kNone);
    EXPECT_EQ(h.frame_count, ring ? 3u : 4u);
    EXPECT_EQ(h.stored_frames(), 4u);
    FrameTables t;
    ASSERT_EQ(parse_tables(h, std::span<const uint8_t>(f.bytes).subspan(kHeaderBytes), t), Error::kNone);
    // Four stored entries at 5 bytes each, as table_bytes below shows, make 20 table bytes, so the
    // 19-byte span further down is one byte short.
    EXPECT_EQ(t.count(), 4u);
    EXPECT_EQ(t.size_entries[1] & 3, 3u);  // flag bits are kept in the entry but masked for sizes
    // frame_size drops the flag bits, so sizes stay multiples of 4.
    EXPECT_EQ(t.frame_size(1) % 4, 0u);
    // The writer puts nothing after the last frame, so the frame data start plus all frame sizes
    // gives the file length.
    EXPECT_EQ(frame_data_offset(h) + t.total(), f.bytes.size());
    EXPECT_EQ(check_layout(h, t, f.bytes.size()), Error::kNone);
    // Tables that run past the file.
    EXPECT_EQ(parse_tables(h, std::span<const uint8_t>(f.bytes).subspan(kHeaderBytes, 19), t),
              Error::kTablesPastFile);
  }
}

TEST(KivoFormat, LayoutChecksCatchTruncationAndHugeTables) {
  KivoFileSpec s = small_spec();
  // One frame holding a 64-byte picture for the 8x8 spec.
  s.frames.emplace_back().picture = std::vector<uint8_t>(64, 3);
  const WrittenKivo f = write_kivo(s);
  Header h;
  FrameTables t;
  ASSERT_EQ(parse_header(f.bytes, h), Error::kNone);
  ASSERT_EQ(parse_tables(h, std::span<const uint8_t>(f.bytes).subspan(kHeaderBytes), t), Error::kNone);
  // A file one byte short of the last frame is reported against the frames.
  EXPECT_EQ(check_layout(h, t, f.bytes.size() - 1), Error::kFramesPastFile);
  // A file that stops before the frame data is reported against the tree block, even at 50 bytes.
  EXPECT_EQ(check_layout(h, t, frame_data_offset(h) - 1), Error::kTreeBlockPastFile);
  EXPECT_EQ(check_layout(h, t, 50), Error::kTreeBlockPastFile);
  // A hostile frame count: the table size is computed in 64 bits and refused against the bytes.
  h.frame_count = 0xFFFFFFFF;
  // The ring flag adds one stored entry. 0xFFFFFFFF + 1 is 2^32 entries, which no longer fits in
  // 32 bits, and at 5 bytes each that is 21474836480 bytes.
  h.flags |= kFlagRingFrame;
  EXPECT_EQ(table_bytes(h), 5ull * 0x100000000ull);
  EXPECT_EQ(parse_tables(h, std::span<const uint8_t>(f.bytes).subspan(kHeaderBytes), t),
            Error::kTablesPastFile);
}

TEST(KivoFormat, FrameWithTypeZeroIsAllVideoAndFourBytesIsEnough) {
  KivoFileSpec s = small_spec();
  s.frames.emplace_back().picture = std::vector<uint8_t>(64, 1);
  s.frames.emplace_back();  // nothing changes: one unchanged run, coded in 0 bits
  const WrittenKivo f = write_kivo(s);
  Header h;
  FrameTables t;
  ASSERT_EQ(parse_header(f.bytes, h), Error::kNone);
  ASSERT_EQ(parse_tables(h, std::span<const uint8_t>(f.bytes).subspan(kHeaderBytes), t), Error::kNone);
  // Type 0 has no palette bit and no audio bits, so the whole frame is video.
  EXPECT_EQ(t.types[1], 0);
  // The unchanged frame still takes 4 bytes.
  EXPECT_EQ(t.frame_size(1), 4u);
  const auto frame = std::span<const uint8_t>(f.bytes).subspan(frame_data_offset(h) + t.frame_offset(1), 4);
  const FrameChunks c = split_frame(frame, t.types[1]);
  EXPECT_FALSE(c.has_palette);
  EXPECT_EQ(c.video.size(), 4u);
  // Chunks are views into the frame bytes, not copies.
  EXPECT_EQ(c.video.data(), frame.data());
}

TEST(KivoFormat, ChunksAreFoundInOrder) {
  // Palette chunk byte B counts itself: 0xC0 is a 768-byte chunk.
  std::vector<uint8_t> frame(768 + 12 + 8 + 4, 0);
  // 0xC0 is 192 four-byte words, or 768 bytes including this length byte.
  frame[0] = 0xC0;
  frame[1] = 0xFF;
  frame[2] = 0xFF;
  // An audio length word counts its own 4 bytes, so 12 is the word plus 8 bytes of PCM.
  store_le32(&frame[768], 12);      // track 0: plain PCM of 8 bytes
  store_le32(&frame[768 + 12], 8);  // track 3: 4 bytes
  // The chunks lie in order: palette, then audio by rising track number, then video.
  const uint8_t type = kTypePalette | type_audio_bit(0) | type_audio_bit(3);
  const FrameChunks c = split_frame(frame, type);
  EXPECT_FALSE(c.damaged);
  // The palette span leaves out its length byte, giving 767 of the 768 bytes.
  EXPECT_EQ(c.palette.size(), 767u);
  EXPECT_EQ(c.palette[0], 0xFF);
  EXPECT_TRUE(c.has_audio[0]);
  // An audio span keeps its length word and starts where the chunk starts.
  EXPECT_EQ(c.audio[0].size(), 12u);
  EXPECT_EQ(c.audio[0].data(), frame.data() + 768);
  EXPECT_FALSE(c.has_audio[1]);
  EXPECT_EQ(c.audio[3].size(), 8u);
  // The video takes what is left: 792 - 768 - 12 - 8 = 4.
  EXPECT_EQ(c.video.size(), 4u);
}

TEST(KivoFormat, DamagedChunkLengthsAreCutAtTheFrame) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t type;
    size_t palette, audio0, video;
    bool palette_damaged;
    int audio_damaged;  // the track whose chunk is damaged, -1 none
  };
  // 0x40 asks for 256 bytes of a 4-byte frame, so the palette is cut to the 3 bytes after its
  // length byte and nothing is left for video.
  std::vector<uint8_t> long_palette = {0x40, 0, 0, 0};
  // A zero length is damaged too; the palette takes nothing and the video gets all 4 bytes.
  std::vector<uint8_t> zero_palette = {0x00, 0xFF, 0xFF, 0};
  std::vector<uint8_t> long_audio(8, 0);
  // A huge audio length is cut to the 8-byte frame, which leaves no video.
  store_le32(long_audio.data(), 0x7FFFFFFF);
  std::vector<uint8_t> tiny_audio(8, 0);
  // A length of 2 cannot hold its own word, so the chunk is taken as the 4-byte word and the next
  // 4 bytes go to video.
  store_le32(tiny_audio.data(), 2);
  // Two bytes cannot hold a length word, and the audio span takes both.
  std::vector<uint8_t> short_frame = {1, 2};
  // A whole chunk of track 0, then one of track 2 that runs past the frame: only the second is damaged.
  std::vector<uint8_t> second_past(12, 0);
  // Track 0's 8-byte chunk fits; track 2's chunk claims 64 bytes where only 4 are left, and it
  // takes those 4.
  store_le32(second_past.data(), 8);
  store_le32(second_past.data() + 8, 64);
  const Case cases[] = {
      {"palette past frame", long_palette, kTypePalette, 3, 0, 0, true, -1},
      {"palette length 0", zero_palette, kTypePalette, 0, 0, 4, true, -1},
      {"audio past frame", long_audio, type_audio_bit(0), 0, 8, 0, false, 0},
      {"audio shorter than its length word", tiny_audio, type_audio_bit(0), 0, 4, 4, false, 0},
      {"no room for the length word", short_frame, type_audio_bit(0), 0, 2, 0, false, 0},
      {"empty frame with palette", {}, kTypePalette, 0, 0, 0, true, -1},
      {"second audio chunk past frame", second_past, static_cast<uint8_t>(type_audio_bit(0) | type_audio_bit(2)), 0, 8, 0,
       false, 2},
  };
  for (const Case& c : cases) {
    const FrameChunks f = split_frame(c.bytes, c.type);
    // Any damage sets the frame-wide flag as well as the flag for the chunk.
    EXPECT_TRUE(f.damaged) << c.name;
    EXPECT_EQ(f.palette.size(), c.palette) << c.name;
    EXPECT_EQ(f.audio[0].size(), c.audio0) << c.name;
    EXPECT_EQ(f.video.size(), c.video) << c.name;
    EXPECT_EQ(f.palette_damaged, c.palette_damaged) << c.name;
    // Exactly the named track is flagged, or none.
    for (int n = 0; n < kMaxTracks; ++n) EXPECT_EQ(f.audio_damaged[n], n == c.audio_damaged) << c.name << " track " << n;
  }
}

TEST(KivoFormat, WriterStoresRawChunksOfEveryKind) {
  KivoFileSpec s = small_spec();
  // Track 0 is plain PCM at 22050; track 6 is marked compressed, at 11025.
  s.audio_format[0] = kAudioHasData | 22050;
  s.audio_format[6] = kAudioHasData | kAudioCompressed | 11025;
  FrameSpec& f = s.frames.emplace_back();
  // Chunk kinds count tracks from 1, so kind 7 is track 6 and kind 1 is track 0.
  f.chunks.push_back({7, {9, 9, 9, 9, 9, 9, 9, 9}, std::nullopt});
  f.chunks.push_back({1, {1, 2, 3, 4, 5, 6}, std::nullopt});  // padded to 8
  f.palette = random_palette(3);
  const WrittenKivo w = write_kivo(s);
  Header h;
  FrameTables t;
  ASSERT_EQ(parse_header(w.bytes, h), Error::kNone);
  ASSERT_EQ(parse_tables(h, std::span<const uint8_t>(w.bytes).subspan(kHeaderBytes), t), Error::kNone);
  EXPECT_EQ(t.types[0], kTypePalette | type_audio_bit(0) | type_audio_bit(6));
  // Track 1's format word was left unset, so track 1 does not exist.
  EXPECT_TRUE(audio_track_exists(h.audio_format[0]));
  EXPECT_FALSE(audio_track_exists(h.audio_format[1]));
  const FrameChunks c = split_frame(
      std::span<const uint8_t>(w.bytes).subspan(frame_data_offset(h), t.frame_size(0)), t.types[0]);
  EXPECT_FALSE(c.damaged);
  ASSERT_EQ(c.audio[0].size(), 12u);
  EXPECT_EQ(load_le32(c.audio[0].data()), 12u);  // raw PCM: chunk length minus 4 = 8 bytes
  // Bytes 4 to 9 hold 1 to 6 as given, and byte 10 is the first padding byte.
  EXPECT_EQ(c.audio[0][4 + 5], 6);
  EXPECT_EQ(c.audio[0][4 + 6], 0);
  ASSERT_EQ(c.audio[6].size(), 12u);
  // The compressed chunk's 8 bytes follow its length word unchanged and end at byte 11.
  EXPECT_EQ(c.audio[6][11], 9);
}
