/*
 * Writes AVI files with AviWriter and reads them back both through AviVideoSource and through the
 * RIFF parser. The tests check frames of each coding, palette changes, interleaved sound, files
 * split into several RIFF parts, the part limit and refused calls. The writer is driven as Create,
 * then optionally SetSoundFormat, then for each frame SoundOwed and PutSound before PutFrame, then
 * Close, which returns the size written. A refused call sets failed() and the flag stays set.
 * open_video, parse and expect_same are the shared read-back helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mediaio/avi_out/avi_writer.hpp"
#include "mediaio/avi_out/rle8_encode.hpp"
#include "mediaio/avi_video/avi_video_source.hpp"
#include "mediaio/avi_video/rle_frame.hpp"
#include "mediaio/riff/avi.hpp"
#include "support/movie_frames/movie_frames.hpp"
#include "support/pictures/picture_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::mediaio {
namespace {

using test::MixedIndexedPicture;
using test::SeededPalette;
using test::SeededPcm;
using test::SmoothPicture;

// Records a non-fatal failure carrying the reader's error text and still returns the pointer,
// possibly null, so the caller's ASSERT_TRUE stops the test.
std::unique_ptr<AviVideoSource> open_video(const std::string& name) {
  AviVideoError why = AviVideoError::kNone;
  std::string error;
  auto s = AviVideoSource::Open(name, &why, &error);
  EXPECT_TRUE(s) << error;
  return s;
}

// Keeps the reader with the parsed structure, because later reads (AviAudioReader, read_exact) go
// through the same reader.
struct Parsed {
  riff::RiffReader reader;
  riff::AviFile avi;
};

std::unique_ptr<Parsed> parse(const std::string& name) {
  auto p = std::make_unique<Parsed>();
  EXPECT_TRUE(p->reader.open(name.c_str()));
  std::string error;
  EXPECT_TRUE(riff::ParseAvi(p->reader, &p->avi, &error)) << error;
  return p;
}

// The frame as an AVI file of `bits` bits gives it back: 8-bit files keep indexes and palette,
// 24-bit ones the colours (alpha opaque).
void expect_same(const Picture& written, const Picture& read, uint32_t bits) {
  // For 8 bits the indexes and palette must match byte for byte. For 24 bits each pixel is
  // compared as four bytes: three colour bytes and an alpha of 0xFF.
  ASSERT_EQ(read.width, written.width);
  ASSERT_EQ(read.height, written.height);
  if (bits == 8) {
    ASSERT_TRUE(read.indexed);
    EXPECT_EQ(read.pixels, written.pixels);
    EXPECT_EQ(read.palette, written.palette);
    return;
  }
  ASSERT_FALSE(read.indexed);
  const size_t n = size_t{written.width} * written.height;
  for (size_t i = 0; i < n; ++i) {
    uint8_t bgr[3];
    if (written.indexed) {
      // An index picks a 3-byte palette entry, for example index 5 starts at byte 15.
      const uint8_t* e = written.palette.data() + 3 * size_t{written.pixels[i]};
      // The palette entry holds its bytes in the opposite order to the read pixel, so entry bytes
      // 2, 1, 0 go to pixel bytes 0, 1, 2.
      bgr[0] = e[2], bgr[1] = e[1], bgr[2] = e[0];
    } else {
      // A 32-bit written pixel already has the read byte order, so its first three bytes are
      // copied and its alpha is not compared.
      std::copy_n(written.pixels.data() + 4 * i, 3, bgr);
    }
    ASSERT_EQ(read.pixels[4 * i], bgr[0]) << i;
    ASSERT_EQ(read.pixels[4 * i + 1], bgr[1]) << i;
    ASSERT_EQ(read.pixels[4 * i + 2], bgr[2]) << i;
    ASSERT_EQ(read.pixels[4 * i + 3], 0xFF) << i;
  }
}

// ---- frames of every coding

struct CodingCase {
  // name only labels the test instance.
  const char* name;
  AviCoding coding;
  uint32_t bits;
  // Chooses indexed pictures rather than 32-bit ones as the frames written.
  bool indexed_frames;
  uint32_t width, height;
  // The coding AviVideoSource must report for the file.
  AviVideoCoding read_as;
  double psnr_floor;  // 0: exact
};

class Codings : public ::testing::TestWithParam<CodingCase> {};

TEST_P(Codings, FramesReadBackThroughTheReader) {
  const CodingCase c = GetParam();
  testing::TempDir dir;
  const std::string name = dir.file("out.avi");
  const uint32_t frames = 6;
  std::vector<Picture> written;
  const auto palette = SeededPalette(3);
  // Indexed cases share one palette. Lossy cases (psnr_floor above 0) get smooth pictures and
  // exact cases random ones.
  for (uint32_t i = 0; i < frames; ++i)
    written.push_back(c.indexed_frames ? MixedIndexedPicture(c.width, c.height, i, palette)
                                       : (c.psnr_floor > 0 ? SmoothPicture(c.width, c.height, i)
                                                           : test::RandomPicture(c.width, c.height, i)));
  {
    AviWriter w;
    std::string error;
    // The coding choice carries quality 92, which only the motion JPEG cases use.
    ASSERT_TRUE(w.Create(name, c.width, c.height, FrameRate{30000, 1001}, c.bits, {c.coding, 92}, &error)) << error;
    for (const Picture& p : written) ASSERT_TRUE(w.PutFrame(p)) << w.error();
    // Close returns the byte count written, which must equal the size on disk.
    const uint64_t size = w.Close();
    EXPECT_FALSE(w.failed()) << w.error();
    EXPECT_EQ(size, std::filesystem::file_size(name));
    EXPECT_EQ(w.parts(), 1u);
  }
  // The writer's scope has ended, so the file is closed before it is read.
  auto src = open_video(name);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->coding(), c.read_as);
  EXPECT_EQ(src->width(), c.width);
  EXPECT_EQ(src->height(), c.height);
  EXPECT_EQ(src->frame_count(), frames);
  EXPECT_TRUE(src->all_frames_found());
  EXPECT_EQ(src->rate().num, 30000u);
  EXPECT_EQ(src->rate().den, 1001u);
  EXPECT_FALSE(src->has_sound());
  // Backwards too: every frame stands on its own.
  for (uint32_t k = 0; k < frames; ++k) {
    // Frames are read from last to first, so decoding a frame cannot lean on the one before having
    // been decoded.
    const uint32_t i = frames - 1 - k;
    Picture read;
    ASSERT_TRUE(src->ReadFrame(i, &read)) << i;
    if (c.psnr_floor > 0)
      EXPECT_GT(test::PicturePsnr(written[i], read), c.psnr_floor) << i;
    else
      expect_same(written[i], read, c.bits);
  }
  // A single-part file keeps to the legacy index.
  auto parsed = parse(name);
  // With one part there is no extended header, and the index comes from idx1 with relative
  // offsets.
  EXPECT_EQ(parsed->avi.parts, 1u);
  EXPECT_FALSE(parsed->avi.has_odml_header);
  EXPECT_EQ(parsed->avi.streams[0].index_source, riff::AviIndexSource::kIdx1Relative);
}

// Widths such as 13 give 8-bit rows whose byte count is not a multiple of four. 333 is wider than
// one RLE8 run count, and 1 is the narrowest row. The FromIndexed cases write indexed frames into
// files of a different depth or coding.
INSTANTIATE_TEST_SUITE_P(
    AviOut, Codings,
    ::testing::Values(
        CodingCase{"Dib8", AviCoding::kDib, 8, true, 13, 7, AviVideoCoding::kBitmap, 0},
        CodingCase{"Dib24", AviCoding::kDib, 24, false, 13, 7, AviVideoCoding::kBitmap, 0},
        CodingCase{"Dib24FromIndexed", AviCoding::kDib, 24, true, 10, 5, AviVideoCoding::kBitmap, 0},
        CodingCase{"Rle8", AviCoding::kRle8, 8, true, 333, 9, AviVideoCoding::kRle8, 0},
        CodingCase{"Rle8Narrow", AviCoding::kRle8, 8, true, 1, 5, AviVideoCoding::kRle8, 0},
        CodingCase{"MotionJpeg", AviCoding::kMotionJpeg, 24, false, 96, 64, AviVideoCoding::kMotionJpeg, 34},
        CodingCase{"MotionJpegFromIndexed", AviCoding::kMotionJpeg, 8, true, 64, 48, AviVideoCoding::kMotionJpeg,
                   20}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the run-length coder on its own

TEST(Rle8, EveryRowShapeDecodesWholeAndStaysWithinItsBound) {
  const auto palette = SeededPalette(1);
  // The widths straddle 255 and 256 and reach 511 and 700, so rows need more than one run of the
  // longest count.
  for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 254u, 255u, 256u, 511u, 700u}) {
    const uint32_t height = 4;
    const Picture p = MixedIndexedPicture(width, height, width, palette);
    std::vector<uint8_t> coded;
    EncodeRle8(p.pixels.data(), width, height, width, &coded);
    // The coded size stays within 2 bytes per pixel plus 2 per row, for example width 5 and height
    // 4 give at most 40 + 8 = 48 bytes.
    EXPECT_LE(coded.size(), 2u * width * height + 2u * height) << width;
    Picture back;
    back.Resize(width, height, true);
    // ApplyRleFrame returns how many pixels the data set, which must be every pixel, for example
    // 700 × 4 = 2800.
    EXPECT_EQ(ApplyRleFrame(coded, false, false, &back), uint64_t{width} * height) << width;
    EXPECT_EQ(back.pixels, p.pixels) << width;
  }
}

// ---- palette changes

TEST(AviPalette, ChangesComeBackFromTheirFrameOn) {
  // Both codings that carry palettes are run through the same sequence.
  for (AviCoding coding : {AviCoding::kDib, AviCoding::kRle8}) {
    testing::TempDir dir;
    const std::string name = dir.file("pal.avi");
    auto base = SeededPalette(10);
    auto partial = base;
    for (int i = 3 * 40; i < 3 * 45; ++i) partial[i] ^= 0x55;  // entries 40..44
    const auto whole = SeededPalette(11);
    // Frames 0-1 the first palette, 2-3 a few entries changed, 4 all changed, 5 back to the first.
    const std::vector<const std::array<uint8_t, 768>*> palettes = {&base, &base, &partial, &partial, &whole, &base};
    std::vector<Picture> written;
    {
      AviWriter w;
      ASSERT_TRUE(w.Create(name, 20, 6, FrameRate{15, 1}, 8, {coding}, nullptr));
      for (uint32_t i = 0; i < palettes.size(); ++i) {
        written.push_back(MixedIndexedPicture(20, 6, i, *palettes[i]));
        ASSERT_TRUE(w.PutFrame(written.back()));
      }
      w.Close();
      ASSERT_FALSE(w.failed());
    }
    auto parsed = parse(name);
    const riff::AviStream& v = parsed->avi.streams[0];
    std::vector<uint32_t> change_sizes;
    for (const riff::AviChunk& c : v.chunks)
      if (c.kind == riff::kAviKindPalette) change_sizes.push_back(c.size);
    // Entries 40-44; all 256; all that differ between the last two (the first to the last changed).
    ASSERT_EQ(change_sizes.size(), 3u);
    // A change chunk is 4 bytes plus 4 per entry: 5 entries give 24 bytes and a whole palette
    // gives 1028. The size of the third change is not checked.
    EXPECT_EQ(change_sizes[0], 4u + 5 * 4);
    EXPECT_EQ(change_sizes[1], 4u + 256 * 4);

    auto src = open_video(name);
    ASSERT_TRUE(src);
    // The reads jump forwards and then back to frames 3 and 0, so a palette set for a later frame
    // must not stay in force for earlier ones.
    for (uint32_t i : {0u, 1u, 2u, 3u, 4u, 5u, 3u, 0u}) {
      Picture read;
      ASSERT_TRUE(src->ReadFrame(i, &read));
      expect_same(written[i], read, 8);
    }
  }
}

// ---- sound

constexpr uint32_t kSoundRate = 22050;

TEST(AviSound, PrerollFollowsTheRateRule) {
  struct Case {
    uint32_t rate, bits, channels, preroll;
  };
  // Each expected pre-roll is close to three quarters of a second of sample frames at its rate,
  // for example 6000 at 8000 Hz.
  for (const Case c : {Case{22050, 16, 2, 16540}, Case{44100, 16, 2, 33076}, Case{8000, 8, 1, 6000},
                       Case{11025, 8, 2, 8268}, Case{48000, 16, 1, 36000}}) {
    testing::TempDir dir;
    AviWriter w;
    ASSERT_TRUE(w.Create(dir.file("s.avi"), 8, 8, FrameRate{15, 1}, 24, {}, nullptr));
    ASSERT_TRUE(w.SetSoundFormat(c.rate, c.bits, c.channels));
    EXPECT_EQ(w.preroll_samples(), c.preroll) << c.rate;
    // A sound block is one sample frame in bytes, for example 16 bits × 2 channels gives 4.
    EXPECT_EQ(w.sound_block(), c.bits / 8 * c.channels);
    EXPECT_EQ(w.preroll_bytes(), uint64_t{c.preroll} * w.sound_block());
    w.Close();
  }
}

TEST(AviSound, OwedAmountKeepsLevelWithTheFramesAndStopsAtTheTotal) {
  testing::TempDir dir;
  AviWriter w;
  ASSERT_TRUE(w.Create(dir.file("s.avi"), 8, 8, FrameRate{30000, 1001}, 24, {}, nullptr));
  // Before SetSoundFormat there is no sound stream, so nothing is owed whatever the total.
  EXPECT_EQ(w.SoundOwed(0, 1 << 20), 0u);  // no sound stream yet
  ASSERT_TRUE(w.SetSoundFormat(44100, 16, 2));
  // 33076 sample frames at 4 bytes each.
  const uint64_t preroll = 33076 * 4;
  // 176400 bytes per second x frames x 1001 / 30000, whole sample frames.
  EXPECT_EQ(w.SoundBytesForFrames(1), 5884u);   // 5885.88 -> 1471 sample frames
  // 30 frames last 1.001 s, or 176576.4 bytes, which is cut to whole 4-byte sample frames.
  EXPECT_EQ(w.SoundBytesForFrames(30), 176576u);
  const uint64_t total = w.SoundBytesForFrames(100);
  // Before frame 0 only the pre-roll is owed. Before frame 10 it is the pre-roll plus ten frame
  // periods.
  EXPECT_EQ(w.SoundOwed(0, total), preroll);
  EXPECT_EQ(w.SoundOwed(10, total), preroll + w.SoundBytesForFrames(10));
  EXPECT_EQ(w.SoundOwed(0, 1000), 1000u);  // no more than is expected in all
  const auto pcm = SeededPcm(preroll + 4000, 1);
  ASSERT_TRUE(w.PutSound(pcm.data(), pcm.size()));
  // The 4000 bytes given beyond the pre-roll count against later frames. Frame 1 is owed 5884 −
  // 4000 = 1884 bytes, and from frame 100 on only what remains of the total.
  EXPECT_EQ(w.SoundOwed(0, total), 0u);  // handed over ahead of time
  EXPECT_EQ(w.SoundOwed(1, total), w.SoundBytesForFrames(1) - 4000);
  EXPECT_EQ(w.SoundOwed(100, total), total - pcm.size());
  EXPECT_EQ(w.SoundOwed(200, total), total - pcm.size());
  w.Close();
}

struct FeedCase {
  const char* name;
  bool all_at_once;  // the caller hands all the sound over before the first frame
};

class SoundFeeds : public ::testing::TestWithParam<FeedCase> {};

TEST_P(SoundFeeds, SoundComesBackExactAndInterleavedInTimeOrder) {
  testing::TempDir dir;
  const std::string name = dir.file("sound.avi");
  const uint32_t frames = 40;
  const FrameRate rate{15, 1};
  uint64_t total = 0, preroll = 0, per_frame = 0;
  std::vector<uint8_t> pcm;
  {
    AviWriter w;
    ASSERT_TRUE(w.Create(name, 16, 8, rate, 24, {}, nullptr));
    ASSERT_TRUE(w.SetSoundFormat(kSoundRate, 16, 2));
    // At 15 frames per second one frame is 22050 × 4 / 15 = 5880 bytes, so 40 frames give 235200.
    total = w.SoundBytesForFrames(frames);
    preroll = w.preroll_bytes();
    per_frame = w.SoundBytesForFrames(1);
    pcm = SeededPcm(total, 5);
    uint64_t given = 0;
    if (GetParam().all_at_once) {
      ASSERT_TRUE(w.PutSound(pcm.data(), pcm.size()));
      given = pcm.size();
    }
    for (uint32_t i = 0; i < frames; ++i) {
      const uint64_t owed = w.SoundOwed(i, total);
      // What is owed must never run past the end of the prepared sound.
      ASSERT_LE(given + owed, pcm.size());
      if (owed > 0) {
        ASSERT_TRUE(w.PutSound(pcm.data() + given, owed));
      }
      given += owed;
      ASSERT_TRUE(w.PutFrame(SmoothPicture(16, 8, i)));
    }
    EXPECT_EQ(given, total);
    EXPECT_EQ(w.sound_bytes_received(), total);
    w.Close();
    ASSERT_FALSE(w.failed()) << w.error();
  }
  auto parsed = parse(name);
  // The first audio stream must be stream 1, after the video stream at 0.
  const int a = parsed->avi.audio_stream(0);
  ASSERT_EQ(a, 1);
  const riff::AviStream& sound = parsed->avi.streams[1];
  EXPECT_EQ(sound.wave.channels, 2u);
  EXPECT_EQ(sound.wave.rate, kSoundRate);
  EXPECT_EQ(sound.wave.bits, 16u);
  EXPECT_EQ(riff::AviSoundBytes(sound), total);
  // AviAudioReader joins the stream's chunks, so reading from 0 must give back the whole sound in
  // order.
  riff::AviAudioReader audio(parsed->reader, sound);
  ASSERT_EQ(audio.size(), total);
  std::vector<uint8_t> back(total);
  ASSERT_EQ(audio.read(0, back.data(), back.size()), back.size());
  EXPECT_EQ(back, pcm);
  // The first sound chunk is the pre-roll, before the first frame.
  ASSERT_FALSE(sound.chunks.empty());
  EXPECT_EQ(sound.chunks[0].size, preroll);
  // Before frame n lies the sound of the pre-roll and n frame periods (or all there is).
  const riff::AviStream& video = parsed->avi.streams[0];
  ASSERT_EQ(video.chunks.size(), frames);
  for (uint32_t n = 0; n < frames; ++n) {
    uint64_t before = 0;
    for (const riff::AviChunk& c : sound.chunks)
      if (c.offset < video.chunks[n].offset) before += c.size;
    // The bytes for n frame periods, cut to whole 4-byte sample frames. For example n = 7 gives
    // 617400 / 15 = 41160.
    const uint64_t periods = uint64_t{kSoundRate} * 4 * n / 15 / 4 * 4;
    // The sound chunks at lower file offsets than frame n's chunk must add up to exactly this,
    // capped at the total. This holds for both feeds, so sound handed over all at once is still
    // spread between the frames.
    EXPECT_EQ(before, std::min(total, preroll + periods)) << n;
  }
  EXPECT_EQ(per_frame, 5880u);
  auto src = open_video(name);
  ASSERT_TRUE(src);
  EXPECT_TRUE(src->has_sound());
}

INSTANTIATE_TEST_SUITE_P(AviOut, SoundFeeds,
                         ::testing::Values(FeedCase{"AsOwed", false}, FeedCase{"AllAtOnce", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- files of several parts

struct PartCase {
  const char* name;
  AviCoding coding;
  uint32_t bits;
  bool sound;
  bool palette_changes;
};

class Parts : public ::testing::TestWithParam<PartCase> {};

TEST_P(Parts, ExtendedIndexCoversEveryPart) {
  const PartCase c = GetParam();
  testing::TempDir dir;
  const std::string name = dir.file("big.avi");
  const uint32_t frames = 300, width = 40, height = 24;
  // Parts are limited to 64 KiB, so 300 frames are forced over several parts.
  const uint64_t part_limit = 64 << 10;
  std::vector<Picture> written;
  std::vector<uint8_t> pcm;
  uint32_t parts = 0;
  {
    AviWriter w;
    ASSERT_TRUE(w.Create(name, width, height, FrameRate{10, 1}, c.bits, {c.coding}, nullptr, {part_limit}));
    uint64_t total = 0, given = 0;
    if (c.sound) {
      ASSERT_TRUE(w.SetSoundFormat(8000, 8, 1));
      total = w.SoundBytesForFrames(frames);
      pcm = SeededPcm(total, 9);
    }
    for (uint32_t i = 0; i < frames; ++i) {
      // With palette changes the palette seed moves every 7 frames, otherwise it stays 0.
      const auto palette = SeededPalette(c.palette_changes ? i / 7 : 0);
      written.push_back(c.bits == 8 ? MixedIndexedPicture(width, height, i, palette)
                                    : test::RandomPicture(width, height, i));
      if (c.sound) {
        const uint64_t owed = w.SoundOwed(i, total);
        // PutSound is called only when something is owed.
        ASSERT_TRUE(owed == 0 || w.PutSound(pcm.data() + given, owed));
        given += owed;
      }
      ASSERT_TRUE(w.PutFrame(written.back())) << w.error();
    }
    const uint64_t size = w.Close();
    EXPECT_EQ(size, std::filesystem::file_size(name));
    ASSERT_FALSE(w.failed()) << w.error();
    parts = w.parts();
  }
  EXPECT_GT(parts, 3u);

  auto parsed = parse(name);
  const riff::AviFile& avi = parsed->avi;
  EXPECT_EQ(avi.parts, parts);
  EXPECT_TRUE(avi.has_odml_header);
  EXPECT_EQ(avi.odml_total_frames, frames);
  EXPECT_FALSE(avi.truncated);
  // The main header counts only the first part's frames, while the stream header and the extended
  // header give all 300.
  EXPECT_LT(avi.main.total_frames, frames);  // the first part's
  EXPECT_EQ(avi.streams[0].header.length, frames);
  EXPECT_EQ(avi.streams[0].index_source, riff::AviIndexSource::kOpenDml);
  // Every part within the limit.
  {
    uint64_t at = 0;
    const uint64_t size = parsed->reader.size();
    uint32_t seen = 0;
    // Walks the top-level RIFF headers, each 12 bytes long: a tag, a 4-byte little-endian size
    // that leaves out the 8-byte tag and size, and a form type.
    while (at + 12 <= size) {
      uint8_t h[12];
      ASSERT_TRUE(parsed->reader.read_exact(at, h, 12));
      ASSERT_EQ(std::string(reinterpret_cast<char*>(h), 4), "RIFF");
      // For example size bytes 00 F0 00 00 give 61440 + 8 = 61448 bytes for the part.
      const uint64_t part = 8 + uint64_t{h[4]} + (uint64_t{h[5]} << 8) + (uint64_t{h[6]} << 16) + (uint64_t{h[7]} << 24);
      EXPECT_LE(part, part_limit);
      // Only the first part is an "AVI " form; every later one is "AVIX".
      EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 8), 4), seen == 0 ? "AVI " : "AVIX");
      at += part;
      ++seen;
    }
    EXPECT_EQ(at, size);
    EXPECT_EQ(seen, parts);
  }

  auto src = open_video(name);
  ASSERT_TRUE(src);
  ASSERT_EQ(src->frame_count(), frames);
  EXPECT_TRUE(src->all_frames_found());
  for (uint32_t i = 0; i < frames; ++i) {
    Picture read;
    ASSERT_TRUE(src->ReadFrame(i, &read)) << i;
    expect_same(written[i], read, c.bits);
  }
  Picture read;
  // After reading to the end, a frame from an earlier part must still be reachable.
  ASSERT_TRUE(src->ReadFrame(17, &read));  // back into an earlier part
  expect_same(written[17], read, c.bits);

  if (c.sound) {
    const riff::AviStream& sound = avi.streams[1];
    // With several parts the sound index also comes from the extended index.
    EXPECT_EQ(sound.index_source, riff::AviIndexSource::kOpenDml);
    riff::AviAudioReader audio(parsed->reader, sound);
    ASSERT_EQ(audio.size(), pcm.size());
    std::vector<uint8_t> back(pcm.size());
    ASSERT_EQ(audio.read(0, back.data(), back.size()), back.size());
    EXPECT_EQ(back, pcm);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AviOut, Parts,
    ::testing::Values(PartCase{"Dib24WithSound", AviCoding::kDib, 24, true, false},
                      PartCase{"Dib8PaletteChanges", AviCoding::kDib, 8, false, true},
                      PartCase{"Rle8PaletteChangesWithSound", AviCoding::kRle8, 8, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AviLimits, FileFullOfPartsRefusesFurtherFramesAndStaysReadable) {
  testing::TempDir dir;
  const std::string name = dir.file("full.avi");
  const Picture frame = SmoothPicture(64, 64, 1);  // 12 KiB a frame, five to a part
  uint32_t accepted = 0;
  {
    AviWriter w;
    ASSERT_TRUE(w.Create(name, 64, 64, FrameRate{25, 1}, 24, {}, nullptr, {64 << 10}));
    while (accepted < 5000 && w.PutFrame(frame)) ++accepted;
    EXPECT_TRUE(w.failed());
    EXPECT_NE(w.error().find("full"), std::string::npos) << w.error();
    // The writer stops taking frames once 256 parts exist, and its error text mentions being full.
    EXPECT_EQ(w.parts(), 256u);
    w.Close();
  }
  EXPECT_GT(accepted, 1000u);
  auto src = open_video(name);
  ASSERT_TRUE(src);
  // Every frame accepted before the refusal must stay readable, down to the last one.
  EXPECT_EQ(src->frame_count(), accepted);
  Picture read;
  ASSERT_TRUE(src->ReadFrame(accepted - 1, &read));
  expect_same(frame, read, 24);
}

TEST(AviLimits, PaletteChangesBeyondTheExtendedIndexRoomKeepEveryFrame) {
  // A palette change before every frame needs two standard indexes per frame; past 2048 of them
  // later parts list their frames only.
  testing::TempDir dir;
  const std::string name = dir.file("palettes.avi");
  const uint32_t frames = 3000;
  std::vector<Picture> written;
  {
    AviWriter w;
    ASSERT_TRUE(w.Create(name, 4, 2, FrameRate{25, 1}, 8, {}, nullptr, {64 << 10}));
    for (uint32_t i = 0; i < frames; ++i) {
      written.push_back(MixedIndexedPicture(4, 2, i, SeededPalette(i)));
      ASSERT_TRUE(w.PutFrame(written.back())) << w.error();
    }
    w.Close();
    ASSERT_FALSE(w.failed()) << w.error();
    EXPECT_GT(w.parts(), 1u);
  }
  auto src = open_video(name);
  ASSERT_TRUE(src);
  ASSERT_EQ(src->frame_count(), frames);
  for (uint32_t i = 0; i < frames; ++i) {
    Picture read;
    ASSERT_TRUE(src->ReadFrame(i, &read)) << i;
    EXPECT_EQ(read.pixels, written[i].pixels) << i;
    // Only the palettes of the first 500 frames are compared; the indexes of all frames are
    // compared.
    if (i < 500) {
      EXPECT_EQ(read.palette, written[i].palette) << i;  // the listed ones
    }
  }
  auto parsed = parse(name);
  EXPECT_EQ(parsed->avi.streams[0].index_source, riff::AviIndexSource::kOpenDml);
  size_t changes = 0;
  for (const riff::AviChunk& c : parsed->avi.streams[0].chunks) changes += c.kind == riff::kAviKindPalette;
  // More than 500 changes are listed, but fewer than one per frame after the first, so later parts
  // list their frames without the changes.
  EXPECT_GT(changes, 500u);
  EXPECT_LT(changes, frames - 1u);
}

// ---- refusals

TEST(AviRefusals, CreateRefusesUnusableArguments) {
  testing::TempDir dir;
  struct Case {
    uint32_t width, height;
    FrameRate rate;
    uint32_t bits;
    AviCoding coding;
  };
  // The refused cases are zero width, zero height, a side over kMaxPictureSide, a zero rate
  // numerator, a zero rate denominator, 16 bits, and RLE8 at 24 bits. Create refuses the RLE8 case
  // rather than falling back as AviCodingForDepth does.
  for (const Case c : {Case{0, 8, {15, 1}, 24, AviCoding::kDib}, Case{8, 0, {15, 1}, 24, AviCoding::kDib},
                       Case{kMaxPictureSide + 1, 8, {15, 1}, 24, AviCoding::kDib},
                       Case{8, 8, {0, 1}, 24, AviCoding::kDib}, Case{8, 8, {15, 0}, 24, AviCoding::kDib},
                       Case{8, 8, {15, 1}, 16, AviCoding::kDib}, Case{8, 8, {15, 1}, 24, AviCoding::kRle8}}) {
    AviWriter w;
    std::string error;
    EXPECT_FALSE(w.Create(dir.file("r.avi"), c.width, c.height, c.rate, c.bits, {c.coding}, &error));
    EXPECT_FALSE(error.empty());
  }
  AviWriter w;
  std::string error;
  // A path into a directory that does not exist must also make Create fail.
  EXPECT_FALSE(w.Create(dir.file("missing/r.avi"), 8, 8, {15, 1}, 24, {}, &error));
}

TEST(AviRefusals, RefusedCallsSetTheErrorFlagAndTheFileStaysReadable) {
  struct Case {
    const char* name;
    uint32_t bits;
  };
  for (const Case c : {Case{"wrong size", 24}, Case{"32-bit into 8-bit", 8}, Case{"sound without format", 24},
                       Case{"bad sound format", 24}}) {
    testing::TempDir dir;
    const std::string name = dir.file("r.avi");
    AviWriter w;
    ASSERT_TRUE(w.Create(name, 8, 4, {15, 1}, c.bits, {}, nullptr));
    const Picture good = c.bits == 8 ? MixedIndexedPicture(8, 4, 1, SeededPalette(1)) : SmoothPicture(8, 4, 1);
    ASSERT_TRUE(w.PutFrame(good));
    const std::string what = c.name;
    if (what == "wrong size") {
      // The picture is 9 pixels wide where the file was created 8 wide.
      EXPECT_FALSE(w.PutFrame(SmoothPicture(9, 4, 1)));
    } else if (what == "32-bit into 8-bit") {
      // A 32-bit picture is refused by an 8-bit file.
      EXPECT_FALSE(w.PutFrame(SmoothPicture(8, 4, 1)));
    } else if (what == "sound without format") {
      const uint8_t b[4] = {};
      EXPECT_FALSE(w.PutSound(b, 4));
    } else {
      // 24-bit sound is refused as a sound format.
      EXPECT_FALSE(w.SetSoundFormat(22050, 24, 2));
    }
    EXPECT_TRUE(w.failed()) << what;
    EXPECT_FALSE(w.error().empty());
    // After any refusal even a good frame is refused.
    EXPECT_FALSE(w.PutFrame(good)) << what;  // the flag stays
    const uint64_t size = w.Close();
    EXPECT_EQ(size, std::filesystem::file_size(name));
    auto src = open_video(name);
    ASSERT_TRUE(src);
    // The file keeps just the one frame written before the refusal.
    EXPECT_EQ(src->frame_count(), 1u) << what;
  }
}

}  // namespace
}  // namespace mox::mediaio
