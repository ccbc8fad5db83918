// AVI files from the test writer in every index layout: headers, each stream's chunk list against
// where the writer put the chunks, and the sound read back as one byte stream at any position.
// Then damaged indexes, truncated files, lengths that cannot be trusted, a file past 4 GiB, hostile
// indexes, and frame periods.
#include "mediaio/riff/avi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/endian.hpp"
#include "support/riff/riff_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::riff {
namespace {

using test::AviIndexKind;
using test::AviSpec;

test::AviSoundSpec sound(uint16_t bits, uint16_t channels, uint32_t rate, uint32_t frames,
                         uint32_t seed = 1) {
  // The data comes from the writer's pattern for these bits, channels and frame count. The seed
  // varies the pattern so that two streams differ.
  test::AviSoundSpec a;
  a.bits = bits;
  a.channels = channels;
  a.rate = rate;
  a.data = test::sound_pattern(bits, channels, frames, seed);
  return a;
}

test::AviVideoSpec video(uint32_t frames, uint16_t bits = 24) {
  test::AviVideoSpec v;
  // Only the frame count and bit depth are set. Width, height, rate, scale and key interval keep
  // the writer's defaults.
  v.frames = frames;
  v.bits = bits;
  return v;
}

// A movie with 15 frames per second and a little more sound than pictures.
AviSpec movie(AviIndexKind index, uint32_t frames = 6) {
  AviSpec s;
  s.video = video(frames);
  // Sample frames = 22050*frames/15 + 37. For 6 frames that is 8820 + 37 = 8857: the pictures'
  // duration plus 37 extra sample frames.
  s.sound.push_back(sound(16, 2, 22050, 22050 * frames / 15 + 37));
  s.index = index;
  return s;
}

// The bytes of a file, a reader on them and the parse.
struct Opened {
  // Filled before attach_memory is called with it.
  std::vector<uint8_t> bytes;
  RiffReader reader;
  AviFile avi;
  // ParseAvi's result. error holds its message when this is false.
  bool ok = false;
  std::string error;
};

std::unique_ptr<Opened> open_avi(std::vector<uint8_t> bytes) {
  // Built on the heap and returned by pointer, so the Opened object holding the attached bytes is
  // never moved or copied after attach_memory.
  auto o = std::make_unique<Opened>();
  o->bytes = std::move(bytes);
  o->reader.attach_memory(o->bytes);
  o->ok = ParseAvi(o->reader, &o->avi, &o->error);
  return o;
}

void expect_chunks_as_written(const AviFile& avi, const test::AviWritten& w) {
  // Chunks must match the writer's record stream by stream and in order. Each stream's chunk_bytes
  // must equal the sum of its chunk sizes.
  ASSERT_EQ(avi.streams.size(), w.chunks.size());
  for (size_t s = 0; s < w.chunks.size(); ++s) {
    const auto& got = avi.streams[s].chunks;
    ASSERT_EQ(got.size(), w.chunks[s].size()) << "stream " << s;
    uint64_t total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].offset, w.chunks[s][i].offset) << "stream " << s << " chunk " << i;
      EXPECT_EQ(got[i].size, w.chunks[s][i].size) << "stream " << s << " chunk " << i;
      total += got[i].size;
    }
    EXPECT_EQ(avi.streams[s].chunk_bytes, total);
  }
}

// Reads the whole stream several ways: at once, in odd steps, around every chunk boundary, at
// random positions, and past its end.
void expect_sound_reads(const RiffReader& reader, const AviStream& stream, const std::vector<uint8_t>& data) {
  AviAudioReader a(reader, stream);
  ASSERT_EQ(a.size(), data.size());
  // The buffer is 16 bytes longer than the data and prefilled with 0xCD, so a read asking for too
  // much must stop at exactly the stream's size.
  std::vector<uint8_t> all(data.size() + 16, 0xCD);
  ASSERT_EQ(a.read(0, all.data(), all.size()), data.size());
  ASSERT_TRUE(std::equal(data.begin(), data.end(), all.begin()));

  std::vector<uint8_t> stepped;
  // A step of 777 bytes lands at shifting positions relative to the chunk boundaries. The
  // ASSERT_GT below also keeps the loop from spinning when a read returns nothing.
  std::vector<uint8_t> piece(777);
  for (uint64_t pos = 0; pos < data.size();) {
    const size_t n = a.read(pos, piece.data(), piece.size());
    ASSERT_GT(n, 0u);
    stepped.insert(stepped.end(), piece.begin(), piece.begin() + static_cast<long>(n));
    pos += n;
  }
  EXPECT_EQ(stepped, data);

  // boundary is the running total of chunk sizes: the stream position where one chunk's bytes end
  // and the next chunk's begin. The 11-byte window starts 5 before it, so with chunks of 1001 and
  // 333 bytes the first window covers positions 996 to 1006.
  uint64_t boundary = 0;
  for (const AviChunk& c : stream.chunks) {
    boundary += c.size;
    const uint64_t from = boundary >= 5 ? boundary - 5 : 0;
    uint8_t window[11];
    const size_t n = a.read(from, window, sizeof window);
    // At the last boundary the data ends, so only the bytes up to the end can come back: here 5.
    const size_t expect = static_cast<size_t>(std::min<uint64_t>(sizeof window, data.size() - from));
    ASSERT_EQ(n, expect) << "at " << from;
    EXPECT_EQ(0, std::memcmp(window, data.data() + from, n)) << "at " << from;
  }

  // The fixed seed gives the same positions on every run. The loop makes up to 50 reads of 1 to
  // 300 bytes and is skipped for empty data, where the modulo would divide by zero.
  std::mt19937 rng(7);
  for (int i = 0; i < 50 && !data.empty(); ++i) {
    const uint64_t pos = rng() % data.size();
    uint8_t buf[300];
    const size_t n = a.read(pos, buf, 1 + rng() % sizeof buf);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + pos, n)) << "at " << pos;
  }
  uint8_t b;
  // Reading at the end, or at the largest possible position, returns nothing rather than wrapping
  // around.
  EXPECT_EQ(a.read(data.size(), &b, 1), 0u);
  EXPECT_EQ(a.read(UINT64_MAX, &b, 1), 0u);
}

void expect_sound_streams(const Opened& o, const AviSpec& spec) {
  for (size_t i = 0; i < spec.sound.size(); ++i) {
    // audio_stream maps the i-th sound stream to its index among all streams, which differs from i
    // when the video comes first.
    const int n = o.avi.audio_stream(static_cast<uint32_t>(i));
    ASSERT_GE(n, 0) << i;
    const AviStream& s = o.avi.streams[static_cast<size_t>(n)];
    EXPECT_TRUE(s.is_audio());
    ASSERT_TRUE(s.has_wave_format);
    EXPECT_EQ(s.wave.tag, spec.sound[i].format_tag);
    EXPECT_EQ(s.wave.channels, spec.sound[i].channels);
    EXPECT_EQ(s.wave.rate, spec.sound[i].rate);
    EXPECT_EQ(s.wave.bits, spec.sound[i].bits);
    EXPECT_EQ(s.format.size(), spec.sound[i].format_bytes);
    expect_sound_reads(o.reader, s, spec.sound[i].data);
  }
  // One past the last sound stream gives -1.
  EXPECT_EQ(o.avi.audio_stream(static_cast<uint32_t>(spec.sound.size())), -1);
}

// One row of the layout table: a test name, a spec factory run by each test, and the index source
// every stream must report.
struct LayoutCase {
  const char* name;
  std::function<AviSpec()> spec;
  AviIndexSource source;
};

std::vector<LayoutCase> layout_cases() {
  return {
      {"idx1 relative", [] { return movie(AviIndexKind::kIdx1Relative); }, AviIndexSource::kIdx1Relative},
      {"idx1 absolute", [] { return movie(AviIndexKind::kIdx1Absolute); }, AviIndexSource::kIdx1Absolute},
      {"idx1 with rec lists and junk",
       [] {
         AviSpec s = movie(AviIndexKind::kIdx1Relative);
         s.rec_lists = true;
         s.junk = true;
         return s;
       },
       AviIndexSource::kIdx1Relative},
      {"no index, rec lists and junk",
       [] {
         AviSpec s = movie(AviIndexKind::kNone);
         s.rec_lists = true;
         s.junk = true;
         return s;
       },
       AviIndexSource::kScan},
      {"extended index over several parts",
       [] {
         // The small part size forces several RIFF parts, checked below as parts > 1. Two entries
         // per standard index spread the chunks over many of them, and every third frame is a key
         // frame.
         AviSpec s = movie(AviIndexKind::kExtended, 10);
         s.part_bytes = 4000;
         s.ix_entries = 2;
         s.video->key_interval = 3;
         return s;
       },
       AviIndexSource::kOpenDml},
      {"extended index and idx1",
       [] {
         AviSpec s = movie(AviIndexKind::kExtendedAndIdx1, 10);
         s.part_bytes = 4000;
         s.video->key_interval = 4;
         return s;
       },
       AviIndexSource::kOpenDml},
      {"extended index, rec lists, one entry per standard index",
       [] {
         AviSpec s = movie(AviIndexKind::kExtended, 5);
         s.rec_lists = true;
         s.junk = true;
         s.ix_entries = 1;
         s.part_bytes = 6000;
         return s;
       },
       AviIndexSource::kOpenDml},
      {"sound only with odd chunk sizes",
       [] {
         AviSpec s;
         s.sound.push_back(sound(8, 1, 11025, 5000));
         // The odd chunk sizes leave pad bytes after the chunks, and the found offsets must step
         // over them.
         s.sound[0].chunk_bytes = {1001, 333, 7};
         return s;
       },
       AviIndexSource::kIdx1Relative},
      {"two sound streams before the video, no index",
       [] {
         // Two sound streams written before the video move the video to stream index 2. The second
         // sound uses 511-byte chunks.
         AviSpec s = movie(AviIndexKind::kNone);
         s.sound.push_back(sound(8, 1, 11025, 3001, 9));
         s.sound[1].chunk_bytes = {511};
         s.sound_first = true;
         return s;
       },
       AviIndexSource::kScan},
      {"8-bit video, idx1 absolute, 18-byte sound format",
       [] {
         // The 8-bit video carries a palette in its format, and width 7 gives odd-length rows. The
         // 18-byte sound format is longer than the basic 16.
         AviSpec s = movie(AviIndexKind::kIdx1Absolute);
         s.video->bits = 8;
         s.video->width = 7;
         s.sound[0].format_bytes = 18;
         s.sound[0].chunk_bytes = {999, 1001};
         return s;
       },
       AviIndexSource::kIdx1Absolute},
  };
}

class AviLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AviLayouts, FindsEveryChunkAndReadsTheSound) {
  const LayoutCase& c = GetParam();
  const AviSpec spec = c.spec();
  const test::AviWritten w = test::build_avi(spec);
  const auto o = open_avi(w.bytes());
  ASSERT_TRUE(o->ok) << o->error;
  const AviFile& avi = o->avi;
  EXPECT_FALSE(avi.truncated);
  EXPECT_FALSE(avi.index_limited);
  EXPECT_TRUE(avi.main.present);
  expect_chunks_as_written(avi, w);
  // index_source is reported per stream, and every stream of a file must name the case's source.
  for (const AviStream& s : avi.streams) EXPECT_EQ(s.index_source, c.source) << s.number;
  expect_sound_streams(*o, spec);

  // Only the extended layouts write an OpenDML header, and their small part sizes must yield more
  // than one part.
  const bool extended = spec.index == AviIndexKind::kExtended || spec.index == AviIndexKind::kExtendedAndIdx1;
  EXPECT_EQ(avi.has_odml_header, extended);
  if (extended) {
    EXPECT_GT(avi.parts, 1u);
  }
  // A sound-only file has no video stream and therefore no usable frame period.
  if (!spec.video) {
    EXPECT_EQ(avi.first_video_stream(), -1);
    EXPECT_FALSE(VideoFramePeriod(avi).usable);
    return;
  }
  const int vn = avi.first_video_stream();
  // The video is stream 0 unless the sound streams were written first, in which case it follows
  // all of them.
  ASSERT_EQ(vn, spec.sound_first ? static_cast<int>(spec.sound.size()) : 0);
  const AviStream& v = avi.streams[static_cast<size_t>(vn)];
  EXPECT_EQ(v.header.length, spec.video->frames);
  ASSERT_TRUE(v.has_bitmap_info);
  EXPECT_EQ(v.bitmap.width, static_cast<int32_t>(spec.video->width));
  EXPECT_EQ(v.bitmap.height, static_cast<int32_t>(spec.video->height));
  EXPECT_EQ(v.bitmap.bit_count, spec.video->bits);
  // An 8-bit video's format is the 40-byte bitmap header plus a 1024-byte palette of 256 four-byte
  // entries. Deeper video has the header alone.
  EXPECT_EQ(v.format.size(), spec.video->bits == 8 ? 40u + 1024 : 40u);
  ASSERT_EQ(v.chunks.size(), spec.video->frames);
  for (uint32_t i = 0; i < spec.video->frames; ++i) {
    const std::vector<uint8_t> frame = test::avi_pattern_frame(*spec.video, i);
    std::vector<uint8_t> got(v.chunks[i].size);
    // Each chunk's bytes, read from the file at the found offset, must equal the writer's pattern
    // for that frame.
    ASSERT_TRUE(o->reader.read_exact(v.chunks[i].offset, got.data(), got.size()));
    EXPECT_EQ(got, frame) << "frame " << i;
    EXPECT_EQ(v.chunks[i].kind, kAviKindUncompressed);
    // Chunks found by a scan are all expected to be key frames. From an index, frame i is key when
    // i is a multiple of the key interval.
    const bool key = c.source == AviIndexSource::kScan || i % spec.video->key_interval == 0;
    EXPECT_EQ(v.chunks[i].key, key) << "frame " << i;
  }
  const AviFramePeriod p = VideoFramePeriod(avi);
  ASSERT_TRUE(p.usable);
  EXPECT_EQ(p.source, AviFramePeriod::Source::kStreamHeader);
  EXPECT_EQ(p.scale, 1u);
  EXPECT_EQ(p.rate, 15u);
  // One frame at 1/15 s lasts 66.67 ms, which is truncated to 66.
  EXPECT_EQ(p.milliseconds(1), 66u);
}

INSTANTIATE_TEST_SUITE_P(Table, AviLayouts, ::testing::ValuesIn(layout_cases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) {
                           // Test names come from the case names with each character that is not a
                           // letter or digit turned into '_', so "idx1 relative" becomes
                           // idx1_relative. gtest names may hold only letters, digits and
                           // underscores.
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Offset of the first occurrence of a four-character id.
size_t find_id(const std::vector<uint8_t>& bytes, const char* id, size_t from = 0) {
  for (size_t i = from; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, id, 4) == 0) return i;
  // When the id is absent the result is bytes.size(), which the calling loops use as their end
  // condition. The search goes byte by byte, so it can also match inside chunk data.
  return bytes.size();
}

// With every super index broken, the parser must fall back to idx1 for all streams and still find
// the chunks that lie in parts after the first.
TEST(Avi, DamagedExtendedIndexFallsBackToIdx1AndScansTheLaterParts) {
  AviSpec spec = movie(AviIndexKind::kExtendedAndIdx1, 10);
  spec.part_bytes = 4000;
  const test::AviWritten w = test::build_avi(spec);
  std::vector<uint8_t> bytes = w.bytes();
  // Each hit is an indx chunk. Adding 8 skips its id and size, so the write lands on byte 3 of its
  // body.
  for (size_t at = find_id(bytes, "indx"); at < bytes.size(); at = find_id(bytes, "indx", at + 4))
    bytes[at + 8 + 3] = 7;  // an index type that does not exist
  const auto o = open_avi(bytes);
  ASSERT_TRUE(o->ok);
  EXPECT_GT(o->avi.parts, 1u);
  expect_chunks_as_written(o->avi, w);
  for (const AviStream& s : o->avi.streams) EXPECT_EQ(s.index_source, AviIndexSource::kIdx1Relative);
  expect_sound_streams(*o, spec);
}

TEST(Avi, Idx1ThatPointsNowhereFallsBackToTheScan) {
  const AviSpec spec = movie(AviIndexKind::kIdx1Relative);
  const test::AviWritten w = test::build_avi(spec);
  std::vector<uint8_t> bytes = w.bytes();
  const size_t idx1 = find_id(bytes, "idx1");
  ASSERT_LT(idx1, bytes.size());
  const uint32_t size = load_le32(bytes.data() + idx1 + 4);
  // idx1 entries are 16 bytes long, with the chunk offset at byte 8. Adding 0x100000 to every
  // entry moves each one away from its chunk, so the chunks must be found by scanning instead.
  for (size_t e = idx1 + 8; e + 16 <= idx1 + 8 + size; e += 16)
    store_le32(bytes.data() + e + 8, load_le32(bytes.data() + e + 8) + 0x100000);
  const auto o = open_avi(bytes);
  ASSERT_TRUE(o->ok);
  expect_chunks_as_written(o->avi, w);
  for (const AviStream& s : o->avi.streams) EXPECT_EQ(s.index_source, AviIndexSource::kScan);
  expect_sound_streams(*o, spec);
}

TEST(Avi, TruncatedFilesGiveEveryChunkTheyStillHold) {
  struct Case {
    const char* name;
    AviSpec spec;
  };
  AviSpec rec = movie(AviIndexKind::kIdx1Relative);
  rec.rec_lists = true;
  rec.junk = true;
  AviSpec ext = movie(AviIndexKind::kExtended, 8);
  ext.part_bytes = 5000;
  ext.ix_entries = 3;
  AviSpec odd;
  odd.sound.push_back(sound(8, 1, 11025, 3000));
  odd.sound[0].chunk_bytes = {333, 7, 1001};
  odd.index = AviIndexKind::kIdx1Absolute;
  const Case cases[] = {{"idx1, rec lists", rec}, {"extended", ext}, {"odd sound chunks", odd}};
  for (const Case& c : cases) {
    const test::AviWritten w = test::build_avi(c.spec);
    const std::vector<uint8_t> full = w.bytes();
    // Index of the first sound stream: 1 when a video stream precedes it, else 0.
    const int sound_number = c.spec.video && !c.spec.sound_first ? 1 : 0;
    int parsed = 0;
    // Cut lengths step by 13 from 0, so the cuts land inside headers, chunk data and pad bytes at
    // many points.
    for (size_t len = 0; len < full.size(); len += 13) {
      const auto o = open_avi(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(len)));
      // Cuts that leave no parsable file are allowed. Only the ones that parse are checked.
      if (!o->ok) continue;
      ++parsed;
      EXPECT_TRUE(o->avi.truncated) << c.name << " at " << len;
      for (const AviStream& s : o->avi.streams)
        for (const AviChunk& ch : s.chunks) ASSERT_LE(ch.offset + ch.size, len) << c.name << " at " << len;
      // The cut came before the sound stream's header, so there is nothing to compare.
      if (static_cast<int>(o->avi.streams.size()) <= sound_number) continue;
      // Every chunk whose header the file still holds, with the part of its data that it holds.
      uint64_t held = 0;
      for (const test::AviWrittenChunk& ch : w.chunks[static_cast<size_t>(sound_number)])
        if (ch.offset <= len) held += std::min<uint64_t>(ch.size, len - ch.offset);
      const AviStream& s = o->avi.streams[static_cast<size_t>(sound_number)];
      AviAudioReader a(o->reader, s);
      ASSERT_EQ(a.size(), held) << c.name << " at " << len;
      std::vector<uint8_t> got(held);
      ASSERT_EQ(a.read(0, got.data(), got.size()), held);
      // What remains must be the start of the written sound, in order.
      EXPECT_TRUE(std::equal(got.begin(), got.end(), c.spec.sound[0].data.begin()))
          << c.name << " at " << len;
    }
    // More than ten cut points must parse, so the checks above do not pass vacuously.
    EXPECT_GT(parsed, 10) << c.name;
  }
}

TEST(Avi, LengthsThatCannotBeTrustedAreClampedToTheFile) {
  struct Case {
    const char* name;
    std::function<void(AviSpec&)> change;
    AviIndexSource source;
  } cases[] = {
      {"stream length past the data", [](AviSpec& s) { s.sound[0].length_field = 0xFFFFFFF0u; },
       AviIndexSource::kIdx1Relative},
      {"movi size past the end",
       [](AviSpec& s) {
         s.index = AviIndexKind::kNone;
         s.movi_size_field = 0xFFFFFFF0u;
       },
       AviIndexSource::kScan},
      {"RIFF and movi sizes left at 0",
       [](AviSpec& s) {
         s.index = AviIndexKind::kNone;
         s.riff_size_field = 0;
         s.movi_size_field = 0;
       },
       AviIndexSource::kScan},
      {"streaming RIFF size", [](AviSpec& s) { s.riff_size_field = 0xFFFFFFFFu; },
       AviIndexSource::kIdx1Relative},
  };
  // Each case alters one length field of the usual movie. The chunks and the sound must still come
  // out as written: from idx1 where it is kept, and from a scan where the index was dropped.
  for (const Case& c : cases) {
    AviSpec spec = movie(AviIndexKind::kIdx1Relative);
    c.change(spec);
    const test::AviWritten w = test::build_avi(spec);
    const auto o = open_avi(w.bytes());
    ASSERT_TRUE(o->ok) << c.name;
    expect_chunks_as_written(o->avi, w);
    for (const AviStream& s : o->avi.streams) EXPECT_EQ(s.index_source, c.source) << c.name;
    expect_sound_streams(*o, spec);
  }
}

TEST(Avi, SoundLengthIsTheStreamLengthWithinWhatTheChunksHold) {
  struct Case {
    const char* name;
    std::optional<uint32_t> length_field;
    uint64_t frames;  // sample frames expected
  } cases[] = {{"as written", {}, 3000},
               {"shorter", 1234, 1234},
               {"past the data", 0xFFFFFFF0u, 3000},
               {"zero", 0, 3000}};
  // The sound is 3000 stereo 16-bit frames of 4 bytes each. A stream length below that limits
  // AviSoundBytes, so 1234 gives 4936 bytes. A length above it, or zero, gives all 12000 bytes the
  // chunks hold.
  for (const Case& c : cases) {
    AviSpec spec = movie(AviIndexKind::kIdx1Relative, 2);
    spec.sound[0].data = test::sound_pattern(16, 2, 3000);
    spec.sound[0].length_field = c.length_field;
    const auto o = open_avi(test::build_avi(spec).bytes());
    ASSERT_TRUE(o->ok) << c.name;
    const AviStream& s = o->avi.streams[static_cast<size_t>(o->avi.audio_stream(0))];
    EXPECT_EQ(AviSoundBytes(s), c.frames * 4) << c.name;
    // The reader spans every byte the chunks hold, whatever the stream length says.
    EXPECT_EQ(AviAudioReader(o->reader, s).size(), 3000u * 4) << c.name;
  }
}

TEST(Avi, ExtendedIndexReachesChunksPast4GiB) {
  AviSpec spec = movie(AviIndexKind::kExtended, 12);
  spec.part_bytes = 6000;
  spec.ix_entries = 4;
  spec.gap_bytes = (uint64_t{9} << 29) + 1;  // 4.5 GiB and an odd byte
  const test::AviWritten w = test::build_avi(spec);
  // The gap is a hole in the writer's image rather than bytes stored in it.
  ASSERT_TRUE(w.image.has_holes());
  testing::TempDir dir;
  const std::string path = dir.file("large.avi");
  ASSERT_TRUE(w.image.write_file(path));

  RiffReader reader;
  ASSERT_TRUE(reader.open(path.c_str()));
  // The file must really exceed 4 GiB, so some offsets need more than 32 bits.
  ASSERT_GT(reader.size(), uint64_t{1} << 32);
  AviFile avi;
  std::string error;
  ASSERT_TRUE(ParseAvi(reader, &avi, &error)) << error;
  expect_chunks_as_written(avi, w);
  uint64_t past = 0;
  for (const AviStream& s : avi.streams) {
    EXPECT_EQ(s.index_source, AviIndexSource::kOpenDml);
    // Counts the chunks lying beyond 4 GiB: each comparison adds its bool, one per such chunk.
    for (const AviChunk& c : s.chunks) past += c.offset > (uint64_t{1} << 32);
  }
  EXPECT_GT(past, 4u);
  const AviStream& sound_stream = avi.streams[static_cast<size_t>(avi.audio_stream(0))];
  expect_sound_reads(reader, sound_stream, spec.sound[0].data);
  const AviStream& v = avi.streams[0];
  // The last video frame must read back intact from the offset the extended index gave it.
  const AviChunk& last = v.chunks.back();
  std::vector<uint8_t> frame(last.size);
  ASSERT_TRUE(reader.read_exact(last.offset, frame.data(), frame.size()));
  EXPECT_EQ(frame, test::avi_pattern_frame(*spec.video, spec.video->frames - 1));
}

TEST(Avi, HostileExtendedIndexStaysWithinItsBound) {
  // One sound chunk, one standard index naming it 1000 times, and a super index naming that
  // standard index 2000 times: two million entries from a file of about 40 KB.
  test::RiffBuilder b;
  b.begin_list("RIFF", "AVI ");
  b.begin_list("LIST", "hdrl");
  // The main header is 56 zero bytes.
  b.chunk("avih", std::vector<uint8_t>(56, 0));
  b.begin_list("LIST", "strl");
  std::vector<uint8_t> strh(56, 0);
  std::memcpy(strh.data(), "auds", 4);
  // The stream header fields at bytes 20 and 24 are scale 1 and rate 8000.
  store_le32(strh.data() + 20, 1);
  store_le32(strh.data() + 24, 8000);
  b.chunk("strh", strh);
  std::vector<uint8_t> strf(16, 0);
  // The wave format has tag 1 (PCM), one channel, 8000 per second, block align 1 and 8 bits.
  store_le16(strf.data(), 1);
  store_le16(strf.data() + 2, 1);
  store_le32(strf.data() + 4, 8000);
  store_le16(strf.data() + 12, 1);
  store_le16(strf.data() + 14, 8);
  b.chunk("strf", strf);
  const uint32_t supers = 2000;
  // Super index body: four longs per entry, then index type 0 for an index of indexes, then the
  // entry count, the chunk id and three reserved words. The 16-byte entries are left at zero and
  // patched once the standard index's position is known.
  const uint64_t indx = b.chunk_header("indx", 24 + 16 * supers);
  b.image().append_le16(4);
  b.image().append_le16(0);
  b.image().append_le32(supers);
  b.image().append_id("00wb");
  for (int i = 0; i < 3; ++i) b.image().append_le32(0);
  for (uint32_t i = 0; i < supers * 4; ++i) b.image().append_le32(0);
  b.end_list();
  b.end_list();
  const uint64_t movi = b.begin_list("LIST", "movi");
  // chunk returns where the chunk starts. Adding 8 steps over its header to the data, which is
  // what the index entries name.
  const uint64_t data = b.chunk("00wb", std::vector<uint8_t>(100, 0x80)) + 8;
  const uint32_t entries = 1000;
  // Standard index body: two longs per entry, then index type 1 (index of chunks) in the high
  // byte, then 1000 entries. A base offset at the movi list's data follows, then entries relative
  // to that base, all naming the same 100-byte chunk.
  const uint64_t ix = b.chunk_header("ix00", 24 + 8 * entries);
  b.image().append_le16(2);
  b.image().append_le16(0x0100);
  b.image().append_le32(entries);
  b.image().append_id("00wb");
  b.image().append_le64(movi + 8);
  b.image().append_le32(0);
  for (uint32_t i = 0; i < entries; ++i) {
    b.image().append_le32(static_cast<uint32_t>(data - (movi + 8)));
    b.image().append_le32(100);
  }
  b.end_list();
  b.end_list();
  // Every super entry points at the same standard index, with its size counted including the
  // 8-byte header.
  for (uint32_t i = 0; i < supers; ++i) {
    b.image().patch_le64(indx + 8 + 24 + 16 * i, ix);
    b.image().patch_le32(indx + 8 + 24 + 16 * i + 8, 8 + 24 + 8 * entries);
  }
  const auto o = open_avi(b.image().dense());
  ASSERT_TRUE(o->ok);
  // The parser must stop early and report that through index_limited.
  EXPECT_TRUE(o->avi.index_limited);
  const AviStream& s = o->avi.streams[0];
  // The chunk count stays within one per 8 bytes of file, plus one. It is still above what one
  // standard index names, so the parser did not simply stop after the first index.
  EXPECT_LE(s.chunks.size(), o->bytes.size() / 8 + 1);
  EXPECT_GT(s.chunks.size(), entries);
  for (const AviChunk& c : s.chunks) EXPECT_EQ(c.offset, data);
}

TEST(Avi, FramePeriods) {
  struct Case {
    const char* name;
    bool has_video;
    uint32_t rate, scale;
    std::optional<uint32_t> usec;
    bool usable;
    AviFramePeriod::Source source;
    uint32_t p_scale, p_rate;
    uint64_t ms_of_frame_1000;
  } cases[] = {
      {"15 per second", true, 15, 1, {}, true, AviFramePeriod::Source::kStreamHeader, 1, 15, 66666},
      {"NTSC", true, 30000, 1001, {}, true, AviFramePeriod::Source::kStreamHeader, 1001, 30000, 33366},
      {"reduced", true, 2500, 100, {}, true, AviFramePeriod::Source::kStreamHeader, 1, 25, 40000},
      {"zero rate, main header", true, 0, 1, 40000, true, AviFramePeriod::Source::kMainHeader, 1, 25, 40000},
      {"zero scale, main header", true, 25, 0, 66667, true, AviFramePeriod::Source::kMainHeader, 66667,
       1000000, 66667},
      {"zero rate, nothing else", true, 0, 1, 0, false, AviFramePeriod::Source::kNone, 0, 0, 0},
      {"no video", false, 15, 1, {}, false, AviFramePeriod::Source::kNone, 0, 0, 0},
  };
  // Stream rates are reduced, so 2500/100 becomes 25/1. With a zero rate or scale, the main
  // header's microseconds per frame give scale usec over rate 1000000, reduced where possible
  // (40000 becomes 1/25). milliseconds(1000) is the length of 1000 frames, truncated:
  // 1000*1001/30000 s gives 33366 ms.
  for (const Case& c : cases) {
    AviSpec spec = movie(AviIndexKind::kIdx1Relative, 2);
    if (!c.has_video) spec.video.reset();
    if (spec.video) {
      spec.video->rate = c.rate;
      spec.video->scale = c.scale;
      spec.video->micro_sec_per_frame = c.usec;
    }
    const auto o = open_avi(test::build_avi(spec).bytes());
    ASSERT_TRUE(o->ok) << c.name;
    const AviFramePeriod p = VideoFramePeriod(o->avi);
    EXPECT_EQ(p.usable, c.usable) << c.name;
    EXPECT_EQ(p.source, c.source) << c.name;
    EXPECT_EQ(p.scale, c.p_scale) << c.name;
    EXPECT_EQ(p.rate, c.p_rate) << c.name;
    EXPECT_EQ(p.milliseconds(1000), c.ms_of_frame_1000) << c.name;
    // A frame number too large to multiply out saturates at UINT64_MAX when the period is usable,
    // and gives 0 when it is not.
    EXPECT_EQ(p.milliseconds(UINT64_MAX), c.usable ? UINT64_MAX : 0) << c.name;
  }
}

TEST(Avi, SoundFormatsShorterThan16BytesAreNotRead) {
  AviSpec spec = movie(AviIndexKind::kIdx1Relative, 2);
  const test::AviWritten w = test::build_avi(spec);
  std::vector<uint8_t> bytes = w.bytes();
  // The sound stream's "strf" claims 14 bytes; the walk steps over the other two as a chunk of
  // its own.
  size_t strf = find_id(bytes, "strf");
  // The second "strf" belongs to the sound stream, because the video stream comes first in this
  // movie.
  strf = find_id(bytes, "strf", strf + 4);
  ASSERT_LT(strf, bytes.size());
  store_le32(bytes.data() + strf + 4, 14);
  const auto o = open_avi(bytes);
  ASSERT_TRUE(o->ok);
  // Stream 1 is the sound.
  const AviStream& s = o->avi.streams[1];
  EXPECT_TRUE(s.is_audio());
  EXPECT_EQ(s.format.size(), 14u);
  EXPECT_FALSE(s.has_wave_format);
}

TEST(Avi, RefusesWhatIsNotAnAvi) {
  const std::vector<uint8_t> good = test::build_avi(movie(AviIndexKind::kIdx1Relative, 2)).bytes();
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
  } cases[] = {
      {"empty", [] { return std::vector<uint8_t>(); }},
      {"WAV form",
       [&] {
         auto b = good;
         std::memcpy(b.data() + 8, "WAVE", 4);
         return b;
       }},
      {"no header list",
       [&] {
         auto b = good;
         std::memcpy(b.data() + find_id(b, "hdrl"), "hdrX", 4);
         return b;
       }},
      {"no stream lists",
       [&] {
         auto b = good;
         // Changing the last letter of every "strl" leaves the header list with no stream lists.
         for (size_t at = find_id(b, "strl"); at < b.size(); at = find_id(b, "strl", at + 4)) b[at + 3] = 'X';
         return b;
       }},
      {"cut inside the first list header",
       [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 20); }},
  };
  // Every refused input must leave an error message and no streams behind.
  for (const Case& c : cases) {
    const auto o = open_avi(c.bytes());
    EXPECT_FALSE(o->ok) << c.name;
    EXPECT_FALSE(o->error.empty()) << c.name;
    EXPECT_TRUE(o->avi.streams.empty()) << c.name;
  }
}

}  // namespace
}  // namespace mox::riff
