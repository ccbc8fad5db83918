// The Kivo mixer end to end, run in-process as the program: a small Kivo file gets a track from a
// WAV file in DPCM and in both transform variants, read back through the Kivo track reader, with
// every frame's palette and video bytes unchanged; removal, ring frames, a forced frame rate, and
// errors that leave no output behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kivo/format/kivo_format.hpp"
#include "kivo/track_reader/kivo_track_reader.hpp"
#include "support/kivo/kivo_writer.hpp"
#include "support/riff/riff_writer.hpp"
#include "support/temp_dir.hpp"
#include "tools/kivomix/run/kivo_mix_tool.hpp"

namespace mox::tool {
namespace {

namespace fs = std::filesystem;
using namespace mox::kivo;

// With a ring frame MovieSpec writes one frame more than this, at index kFrames.
constexpr uint32_t kFrames = 10;  // one second at 100 ms per frame

// Track 1 holds raw 8-bit mono PCM at 8000 Hz, 800 bytes per frame.
kivo::testing::KivoFileSpec MovieSpec(bool ring) {
  kivo::testing::KivoFileSpec d;
  d.width = 16;
  d.height = 16;
  d.frame_rate = 100;
  d.ring_frame = ring;
  // The format word carries the sample rate in its low bits, ORed with flag bits. Track 1 totals
  // 8000 bytes, which is 10 frames of 800.
  d.audio_format[0] = 8000 | kAudioHasData;
  d.audio_size[0] = 8000;
  // A ring frame becomes an extra last frame with the same picture and sound pattern as the
  // others.
  for (uint32_t f = 0; f < kFrames + (ring ? 1 : 0); ++f) {
    kivo::testing::FrameSpec& s = d.frames.emplace_back();
    // Only frames 0 and 6 carry a palette, so comparisons also cover frames whose palette is
    // absent. Each of those frames gets its own seed.
    if (f == 0 || f == 6) s.palette = kivo::testing::random_palette(f + 1);
    std::vector<uint8_t> picture(16 * 16);
    // The byte depends on the row (i / 16), the frame and i % 3, so it stays at most 4 * 40 + 2 =
    // 162.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>((i / 16 + f) % 5 * 40 + i % 3);
    s.picture = picture;
    std::vector<uint8_t> pcm(800);
    // The samples centre on 128 and stay in 128..177. Because 800 is a multiple of 50, every
    // frame's PCM comes out the same.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(128 + (i + f * 800) % 50);
    // This is a chunk for track 1 with its real length, since no length_override is set.
    s.chunks.push_back({1, pcm, std::nullopt});
  }
  return d;
}

// This keeps the raw bytes next to the parsed views, so tests can compare byte ranges such as the
// tree block directly.
struct Parsed {
  std::vector<uint8_t> bytes;
  Header header;
  FrameTables tables;
  std::vector<FrameChunks> frames;
};

// The header is parsed, then the tables from the bytes after kHeaderBytes, then each frame is
// split by its type byte. Failures are EXPECTs rather than ASSERTs, so a broken file is reported
// and the test goes on with what was parsed.
Parsed Parse(const std::string& path) {
  Parsed p;
  p.bytes = mox::testing::read_bytes(path);
  EXPECT_EQ(parse_header(p.bytes, p.header), Error::kNone);
  EXPECT_EQ(parse_tables(p.header, std::span<const uint8_t>(p.bytes).subspan(kHeaderBytes), p.tables), Error::kNone);
  const uint64_t at = frame_data_offset(p.header);
  // The frames must end exactly at the end of the file: no trailing bytes and no missing ones.
  EXPECT_EQ(at + p.tables.total(), p.bytes.size());
  for (size_t i = 0; i < p.tables.count(); ++i) {
    const auto frame = std::span<const uint8_t>(p.bytes).subspan(at + p.tables.frame_offset(i), p.tables.frame_size(i));
    p.frames.push_back(split_frame(frame, p.tables.types[i]));
    EXPECT_FALSE(p.frames.back().damaged) << i;
  }
  return p;
}

bool Same(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // The four-iterator form makes spans of different lengths compare unequal instead of reading
  // past the end of b.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Palettes, video data and the tree block of `out` are those of `in`, frame for frame.
void ExpectSamePictures(const Parsed& in, const Parsed& out) {
  ASSERT_EQ(in.frames.size(), out.frames.size());
  EXPECT_EQ(in.header.width, out.header.width);
  EXPECT_EQ(in.header.tree_block_size, out.header.tree_block_size);
  // The tree block of out is read at the offset computed from in's header. This only works because
  // both headers have the same layout before that block.
  const uint64_t trees = tree_block_offset(in.header);
  EXPECT_TRUE(Same(std::span<const uint8_t>(in.bytes).subspan(trees, in.header.tree_block_size),
                   std::span<const uint8_t>(out.bytes).subspan(trees, out.header.tree_block_size)));
  for (size_t i = 0; i < in.frames.size(); ++i) {
    EXPECT_TRUE(Same(in.frames[i].video, out.frames[i].video)) << "video of frame " << i;
    EXPECT_EQ(in.frames[i].has_palette, out.frames[i].has_palette) << i;
    EXPECT_TRUE(Same(in.frames[i].palette, out.frames[i].palette)) << "palette of frame " << i;
  }
}

// All PCM of track `track` (1..7) through the track reader.
std::vector<uint8_t> TrackPcm(const std::string& path, int track, KivoTrackInfo* info = nullptr) {
  std::string why;
  auto r = KivoTrackReader::Open(path, &why);
  EXPECT_TRUE(r) << why;
  std::vector<uint8_t> all, pcm;
  // When the file does not open or the track is absent, the result is empty, so a comparison with
  // the expected sound fails rather than crashing.
  if (!r || !r->Select(track)) return all;
  if (info) *info = r->selected_info();
  while (r->NextFrame(&pcm)) all.insert(all.end(), pcm.begin(), pcm.end());
  EXPECT_EQ(r->damaged_frames(), 0u);
  return all;
}

// This returns the track numbers the reader lists, or an empty list when the file cannot be
// opened.
std::vector<int> Tracks(const std::string& path) {
  std::string why;
  auto r = KivoTrackReader::Open(path, &why);
  std::vector<int> t;
  if (r)
    for (const auto& i : r->tracks()) t.push_back(i.track);
  return t;
}

// Mix calls the tool like main would: "kivomix" goes in as argv[0] and the array ends in nullptr.
// The char pointers point into args, which stays alive and unresized for the whole call.
int Mix(std::vector<std::string> args) {
  args.insert(args.begin(), "kivomix");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunKivoMix(static_cast<int>(args.size()), argv.data());
}

class KivoMixTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture movie has no ring frame. The ring test overwrites this file with its own.
    ASSERT_TRUE(kivo::testing::write_file(movie_, kivo::testing::write_kivo(MovieSpec(false)).bytes));
    // Half a second of 16-bit stereo sound at 22050 Hz: shorter than the video.
    test::WavSpec wav;
    wav.channels = 2;
    wav.rate = 22050;
    wav.bits = 16;
    // This is 11025 sample frames at 22050 Hz, matching the 16 bits and 2 channels set above.
    // sound_ keeps the exact PCM for later byte comparisons.
    wav.data = test::sound_pattern(16, 2, 11025, 5);
    sound_ = wav.data;
    mox::testing::write_bytes(wav_, test::build_wav(wav));
  }
  mox::testing::TempDir dir_;
  std::string movie_ = dir_.file("movie.kvo");
  std::string wav_ = dir_.file("sound.wav");
  // The error test fills this file with text to prove that failing runs leave it untouched.
  std::string out_ = dir_.file("New_movie.kvo");
  std::vector<uint8_t> sound_;
};

TEST_F(KivoMixTool, AddsADpcmTrackLosslesslyAndKeepsTheRest) {
  ASSERT_EQ(Mix({movie_, wav_, out_, "/l4", "/t2"}), kOk);
  // A successful run leaves no temporary file beside the output.
  EXPECT_FALSE(fs::exists(out_ + ".tmp"));
  const Parsed in = Parse(movie_), out = Parse(out_);
  ExpectSamePictures(in, out);
  EXPECT_EQ(out.header.frame_rate, in.header.frame_rate);
  EXPECT_EQ(out.header.audio_format[0], in.header.audio_format[0]);
  // The new track's word is the rate ORed with compressed, stereo and 16-bit flags, because level
  // 4 is DPCM.
  EXPECT_EQ(out.header.audio_format[1], 22050u | kAudioHasData | kAudioCompressed | kAudioStereo | kAudio16Bit);
  // The size field counts PCM bytes, just as audio_size[0] is 8000 for track 1.
  EXPECT_EQ(out.header.audio_size[1], sound_.size());
  EXPECT_EQ(Tracks(out_), (std::vector<int>{1, 2}));
  KivoTrackInfo info;
  EXPECT_EQ(TrackPcm(out_, 2, &info), sound_);  // quality 0 to 9: lossless
  EXPECT_TRUE(info.compressed);
  EXPECT_FALSE(info.transform);
  EXPECT_EQ(TrackPcm(out_, 1), TrackPcm(movie_, 1));
  // The sound ends halfway: frames 0-4 carry it, in the order of the tracks.
  for (size_t i = 0; i < kFrames; ++i) EXPECT_EQ(out.frames[i].has_audio[1], i < 5) << i;

  // Removing track 1 leaves track 2 alone.
  ASSERT_EQ(Mix({out_, "-", dir_.file("removed.kvo"), "/t1"}), kOk);
  const Parsed removed = Parse(dir_.file("removed.kvo"));
  ExpectSamePictures(in, removed);
  EXPECT_EQ(removed.header.audio_format[0], 0u);
  // type_audio_bit(0) is track 1's bit in a frame's type byte, and no frame may still set it.
  for (const uint8_t type : removed.tables.types) EXPECT_EQ(type & type_audio_bit(0), 0);
  EXPECT_EQ(Tracks(dir_.file("removed.kvo")), (std::vector<int>{2}));
  EXPECT_EQ(TrackPcm(dir_.file("removed.kvo"), 2), sound_);
}

TEST_F(KivoMixTool, ReplacesATrackWithTransformCoding) {
  const struct {
    const char* level;
    bool dct;
  } cases[] = {{"/l104", true}, {"/l204", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string out = dir_.file(c.dct ? "dct.kvo" : "rdft.kvo");
    ASSERT_EQ(Mix({movie_, wav_, out, c.level, "/t1"}), kOk);
    ExpectSamePictures(Parse(movie_), Parse(out));
    KivoTrackInfo info;
    const size_t n = TrackPcm(out, 1, &info).size();
    EXPECT_TRUE(info.transform);
    EXPECT_EQ(info.dct, c.dct);
    EXPECT_EQ(info.rate, 22050u);
    EXPECT_EQ(info.channels, 2u);
    // Transform decoding may return more bytes than went in, but fewer than 16384 extra.
    EXPECT_GE(n, sound_.size());
    EXPECT_LT(n, sound_.size() + 16384);
  }
  // Looped, the sound fills the whole second of video.
  ASSERT_EQ(Mix({movie_, wav_, dir_.file("looped.kvo"), "/l4", "/p"}), kOk);
  // With /p the half-second sound repeats to fill the one-second video, which gives exactly twice
  // its bytes.
  EXPECT_EQ(TrackPcm(dir_.file("looped.kvo"), 1).size(), 2 * sound_.size());
  // Two frames of silence first (/n3: the lead is whole milliseconds), and a forced frame rate in
  // the header; lead and sound still end inside the video.
  ASSERT_EQ(Mix({movie_, wav_, dir_.file("late.kvo"), "/l4", "/n3", "/f15"}), kOk);
  const Parsed late = Parse(dir_.file("late.kvo"));
  // Forced rate 15 is stored negated as 100000 / 15 rounded, so 6667. Likewise /f10 gives -10000.
  EXPECT_EQ(late.header.frame_rate, -6667);
  const std::vector<uint8_t> pcm = TrackPcm(dir_.file("late.kvo"), 1);
  // Two frames of 6667 hundred-thousandths of a second at 22050 Hz make 13334 * 22050 / 100000 =
  // 2940 sample frames, times 4 bytes each, which is 11760 bytes.
  const size_t lead = 2 * 6667 * 22050 / 100000 * 4;
  ASSERT_GE(pcm.size(), sound_.size());
  // The tolerance is one millisecond of 4-byte stereo frames (88.2 bytes) plus one sample frame,
  // because the lead is rounded to whole milliseconds.
  EXPECT_NEAR(static_cast<double>(pcm.size() - sound_.size()), static_cast<double>(lead), 4 * 22050 / 1000.0 + 4);
}

TEST_F(KivoMixTool, TheRingFrameRepeatsTheFirstChunk) {
  // The ring version of the movie is written over the fixture's movie before mixing.
  ASSERT_TRUE(kivo::testing::write_file(movie_, kivo::testing::write_kivo(MovieSpec(true)).bytes));
  ASSERT_EQ(Mix({movie_, wav_, out_, "/l4", "/t3"}), kOk);
  const Parsed in = Parse(movie_), out = Parse(out_);
  ExpectSamePictures(in, out);
  ASSERT_EQ(out.frames.size(), kFrames + 1);
  // The ring frame must carry the new track 3 chunk, and it must be byte for byte the chunk of
  // frame 0.
  EXPECT_TRUE(out.frames[kFrames].has_audio[2]);
  EXPECT_TRUE(Same(out.frames[0].audio[2], out.frames[kFrames].audio[2]));
  // Track 1's chunk in the ring frame is copied over unchanged.
  EXPECT_TRUE(Same(in.frames[kFrames].audio[0], out.frames[kFrames].audio[0]));
}

TEST_F(KivoMixTool, ErrorsLeaveNoOutputAndGiveTheirStatus) {
  // Every failing case below must leave this existing output alone.
  mox::testing::write_text(out_, "keep me");
  std::vector<uint8_t> cut = mox::testing::read_bytes(movie_);
  // Dropping 8 bytes makes the frames run past the end of the file.
  cut.resize(cut.size() - 8);
  mox::testing::write_bytes(dir_.file("cut.kvo"), cut);
  kivo::testing::KivoFileSpec damaged = MovieSpec(false);
  // Frame 3's chunk claims 4000 bytes but holds only 800, so it runs past its frame.
  damaged.frames[3].chunks[0].length_override = 4000;
  ASSERT_TRUE(kivo::testing::write_file(dir_.file("damaged.kvo"), kivo::testing::write_kivo(damaged).bytes));
  kivo::testing::KivoFileSpec unpaced = MovieSpec(false);
  // A frame rate of 0 gives a video with no pace, which needs /f.
  unpaced.frame_rate = 0;
  ASSERT_TRUE(kivo::testing::write_file(dir_.file("unpaced.kvo"), kivo::testing::write_kivo(unpaced).bytes));
  mox::testing::write_text(dir_.file("text.kvo"), "KVO3 is not a signature");
  const std::string a = dir_.file("a.kvo");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  // Bad arguments end with kUsage; inputs that cannot be read or used end with kFailed. Track 8 is
  // outside 1..7.
  const Case cases[] = {
      {"existing output without /o", {movie_, wav_, out_}, kFailed},
      {"output is the video", {movie_, wav_, movie_, "/o"}, kFailed},
      {"truncated video", {dir_.file("cut.kvo"), wav_, a}, kFailed},
      {"a chunk runs past its frame", {dir_.file("damaged.kvo"), wav_, a, "/t2"}, kFailed},
      {"unpaced video without /f", {dir_.file("unpaced.kvo"), wav_, a}, kFailed},
      {"not a Kivo file", {dir_.file("text.kvo"), wav_, a}, kFailed},
      {"missing sound", {movie_, dir_.file("none.wav"), a}, kFailed},
      {"removing a track that is not there", {movie_, "-", a, "/t3"}, kFailed},
      {"track 8", {movie_, wav_, a, "/t8"}, kUsage},
      {"level 300", {movie_, wav_, a, "/l300"}, kUsage},
      {"one name", {movie_}, kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Mix(c.args), c.status);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(a + ".tmp"));
    EXPECT_EQ(mox::testing::read_text(out_), "keep me");
  }
  // An unpaced video takes a rate from /f; /o replaces the existing output.
  EXPECT_EQ(Mix({dir_.file("unpaced.kvo"), wav_, out_, "/f10", "/o", "/t2", "/l4"}), kOk);
  EXPECT_EQ(TrackPcm(out_, 2), sound_);
}

TEST_F(KivoMixTool, UnpacedTakesTheForcedRate) {
  kivo::testing::KivoFileSpec unpaced = MovieSpec(false);
  unpaced.frame_rate = 0;
  ASSERT_TRUE(kivo::testing::write_file(dir_.file("unpaced.kvo"), kivo::testing::write_kivo(unpaced).bytes));
  // No /l is given, so the default level is used.
  EXPECT_EQ(Mix({dir_.file("unpaced.kvo"), wav_, out_, "/f10", "/o", "/t2"}), kOk);
  // The default level (104) codes 16-bit sound of 22050 Hz with the transform codec.
  KivoTrackInfo info;
  TrackPcm(out_, 2, &info);
  EXPECT_TRUE(info.transform);
  EXPECT_TRUE(info.dct);
  // /f10 is stored as -100000 / 10.
  EXPECT_EQ(Parse(out_).header.frame_rate, -10000);
}

TEST(KivoTrackFormat, WordsForEachCoding) {
  // The arguments are rate, bits, channels, level and three flags, with the rate kept in the low
  // bits of the word.
  EXPECT_EQ(KivoTrackFormat(22050, 16, 2, 4, false, false, false),
            22050u | kAudioHasData | kAudioCompressed | kAudioStereo | kAudio16Bit);
  EXPECT_EQ(KivoTrackFormat(22050, 16, 1, 104, true, false, false),
            22050u | kAudioHasData | kAudioCompressed | kAudio16Bit | kAudioTransformDct);
  EXPECT_EQ(KivoTrackFormat(44100, 16, 2, 204, true, false, false),
            44100u | kAudioHasData | kAudioCompressed | kAudioStereo | kAudio16Bit | kAudioTransformOther);
  // Level 104 on 8-bit sound falls back to DPCM: no transform bits.
  EXPECT_EQ(KivoTrackFormat(11025, 8, 1, 104, false, false, false), 11025u | kAudioHasData | kAudioCompressed);
  // With the sixth argument set, the compressed flag is dropped and raw PCM is signalled.
  EXPECT_EQ(KivoTrackFormat(8000, 8, 1, 4, false, true, false), 8000u | kAudioHasData);
  // With the seventh argument also set, even the has-data flag goes, which leaves only the rate.
  EXPECT_EQ(KivoTrackFormat(8000, 8, 1, 4, false, true, true), 8000u);
}

}  // namespace
}  // namespace mox::tool
