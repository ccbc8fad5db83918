// The Kivo encoder's files, decoded by the Kivo library, show exactly the encoder's own
// reconstruction of every frame (and the input itself at threshold 0).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kivo/format/kivo_format.hpp"
#include "kivo/palette/kivo_palette.hpp"
#include "kivocomp/video/kivo_encoder.hpp"
#include "moxtools/kivo.h"
#include "support/indexed_movie/indexed_movie.hpp"
#include "support/kivo_audio/kivo_audio_chunks.hpp"
#include "support/temp_dir.hpp"

namespace {

using mox::kivocomp::KivoEncodeSettings;
using mox::kivocomp::KivoEncoder;
using mox::kivocomp::KivoFrameInfo;
using mox::kivocomp::KivoLineMode;

// What the encoder said after each frame.
struct Model {
  // One entry per AddFrame call, read right after that call, so index f is the encoder's own
  // rebuild of input frame f. The ring frame adds no entry here, which is why play maps it back to
  // index 0.
  std::vector<std::vector<uint8_t>> pictures;
  // 256 entries of three 8-bit components each, as the encoder rebuilt them. The round-trip test
  // requires each component to be a value expand6 can produce.
  std::vector<std::array<uint8_t, 768>> palettes;
  // Read after finishing. With a ring frame it holds one more entry than there are input frames.
  std::vector<KivoFrameInfo> info;
  // The whole written file, whether read back from disk or taken from memory.
  // FileAndMemoryOutputsAreTheSameBytes compares the two paths byte for byte.
  std::vector<uint8_t> bytes;
};

// One parameter set for the round-trip test, with the fields copied into KivoEncodeSettings by
// encode.
struct EncodeCase {
  const char* name;
  // Selects the Kvo4 or Kvo2 header variant. With Kvo2 the test expects full modes 1 and 2 never
  // to be used.
  bool kvo4;
  // Upper bound the test checks on each 4x4 block's summed squared RGB error. At 0 every pixel
  // index must equal the input's.
  uint32_t threshold;
  // Adds one frame after the last; the decoder shows frame 0's picture and palette for it.
  bool ring;
  // Checked against the header's interlaced and doubled flags.
  KivoLineMode lines;
  uint32_t key_every;      // key frames besides frame 0 (0: none)
  // Given to the movie generator, not to the encoder, so the encoder sees palette changes only
  // through the frames.
  uint32_t palette_every;  // palette changes
};

// path is used only when to_file is set. On a refused Create the returned model is empty, and
// callers catch that with bytes.empty().
Model encode(const EncodeCase& c, const mox::test::IndexedMovie& movie, bool to_file, const std::string& path = "") {
  KivoEncodeSettings s;
  s.width = movie.width;
  s.height = movie.height;
  s.kvo4 = c.kvo4;
  s.threshold = c.threshold;
  s.ring_frame = c.ring;
  s.line_mode = c.lines;
  std::string error;
  auto enc = KivoEncoder::Create(s, &error);
  EXPECT_TRUE(enc) << error;
  Model m;
  if (!enc) return m;
  for (size_t f = 0; f < movie.pictures.size(); ++f) {
    // A frame is forced to be a key frame when key_every divides its number. For example,
    // key_every 3 over 8 frames forces frames 0, 3 and 6, and key_every 0 forces none.
    const bool key = c.key_every && f % c.key_every == 0;
    EXPECT_TRUE(enc->AddFrame(movie.pictures[f].data(), movie.pitch, movie.palettes[f].data(), key, &error)) << error;
    // Captured immediately after each AddFrame so picture and palette f pair with input frame f.
    m.pictures.push_back(enc->Reconstructed());
    m.palettes.push_back(enc->ReconstructedPalette());
  }
  if (to_file) {
    EXPECT_TRUE(enc->Finish(path, &error)) << error;
    // The file is read back so both output paths yield bytes in the same form.
    m.bytes = mox::testing::read_bytes(path);
  } else {
    EXPECT_TRUE(enc->FinishToMemory(&m.bytes, &error)) << error;
  }
  m.info = enc->frame_info();
  return m;
}

// Decodes `steps` frames through the library and compares each with the model; returns the
// frame numbers shown.
std::vector<uint32_t> play(const Model& m, uint32_t width, uint32_t height, int steps) {
  KivoMemoryImage image{m.bytes.data(), m.bytes.size()};
  KivoHandle* k = KivoOpen(&image, KIVO_OPEN_FROM_MEMORY | KIVO_OPEN_NO_SKIP | KIVO_OPEN_NO_Y_SCALE, -1);
  EXPECT_NE(k, nullptr);
  std::vector<uint32_t> seq;
  if (!k) return seq;
  // Pitch equals width, the layout of the model's pictures, so whole vectors compare directly.
  std::vector<uint8_t> buf(size_t{width} * height, 0);
  EXPECT_EQ(KivoSetBuffer(k, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height), buf.data(), 0), 1);
  const uint32_t count = k->header.frame_count;
  for (int s = 0; s < steps; ++s) {
    // Read before decoding, so seq records which frame each step showed. The round-trip test uses
    // this to check the order that follows the ring frame.
    const uint32_t f = k->current_frame;
    seq.push_back(f);
    KivoDecodeFrame(k);
    EXPECT_EQ(k->frame_damaged, 0u) << "frame " << f;
    // A frame number equal to the header's frame count is the ring frame. With 8 frames, frame 8
    // is checked against model index 0.
    const uint32_t shown = f == count ? 0 : f;  // the ring frame shows frame 0 again
    EXPECT_TRUE(buf == m.pictures[shown]) << "picture of frame " << f << " at step " << s;
    EXPECT_EQ(std::memcmp(k->palette, m.palettes[shown].data(), 768), 0) << "palette of frame " << f;
    KivoAdvanceFrame(k);
  }
  KivoClose(k);
  return seq;
}

// Sums, over the 16 pixels of block (bx, by), the squared difference of each RGB component between
// the input index and the output index. Both indices are looked up in the same palette. The input
// is read with its own pitch, the output with the width. For example, one pixel whose two colours
// differ by 2 in every component adds 12.
uint32_t block_error(const std::vector<uint8_t>& in, size_t pitch, const std::vector<uint8_t>& out, uint32_t w,
                     uint32_t bx, uint32_t by, const std::array<uint8_t, 768>& pal) {
  uint32_t e = 0;
  for (uint32_t j = 0; j < 4; ++j)
    for (uint32_t i = 0; i < 4; ++i) {
      const uint8_t a = in[(4 * by + j) * pitch + 4 * bx + i], b = out[(4 * by + j) * w + 4 * bx + i];
      for (int c = 0; c < 3; ++c) {
        const int d = pal[3 * a + c] - pal[3 * b + c];
        e += static_cast<uint32_t>(d * d);
      }
    }
  return e;
}

// Covers both variants, thresholds from 0 to 5000, the ring frame, all three line modes, forced
// key frames and palette changes.
const EncodeCase kCases[] = {
    {"kvo4_lossless", true, 0, false, KivoLineMode::kProgressive, 0, 0},
    {"kvo2_lossless", false, 0, false, KivoLineMode::kProgressive, 0, 0},
    {"kvo4_lossless_ring_palettes", true, 0, true, KivoLineMode::kProgressive, 0, 2},
    {"kvo2_lossy_ring_keys", false, 300, true, KivoLineMode::kProgressive, 3, 3},
    {"kvo4_lossy", true, 300, false, KivoLineMode::kProgressive, 0, 2},
    {"kvo4_very_lossy_ring", true, 5000, true, KivoLineMode::kInterlaced, 0, 0},
    {"kvo4_lossy_doubled_keys", true, 1200, false, KivoLineMode::kDoubled, 2, 1},
};

class EncodeRoundTrip : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeRoundTrip, DecodesToTheEncodersPictures) {
  const EncodeCase& c = GetParam();
  mox::test::IndexedMovieSpec spec;
  spec.width = 68;
  spec.height = 52;
  spec.frames = 8;
  spec.seed = 7;
  spec.palette_every = c.palette_every;
  // Input rows are 5 bytes wider than the picture, so the encoder must honour the pitch. 68x52
  // divides into 4x4 blocks, so the block loop below covers every pixel.
  spec.pitch_extra = 5;
  const auto movie = mox::test::MakeIndexedMovie(spec);
  const Model m = encode(c, movie, false);
  ASSERT_FALSE(m.bytes.empty());

  mox::kivo::Header h;
  ASSERT_EQ(mox::kivo::parse_header(m.bytes, h), mox::kivo::Error::kNone);
  EXPECT_EQ(h.variant, c.kvo4 ? mox::kivo::Variant::kKvo4 : mox::kivo::Variant::kKvo2);
  EXPECT_EQ(h.frame_count, spec.frames);
  EXPECT_EQ(h.has_ring_frame(), c.ring);
  EXPECT_EQ(h.interlaced(), c.lines == KivoLineMode::kInterlaced);
  EXPECT_EQ(h.doubled(), c.lines == KivoLineMode::kDoubled);
  // One info entry per input frame, plus one for the ring frame.
  ASSERT_EQ(m.info.size(), spec.frames + (c.ring ? 1u : 0u));

  // Twice round the loop: through the ring frame, or back to frame 0.
  const int steps = static_cast<int>(2 * spec.frames + 3);
  // steps = 2 * 8 + 3 = 19 decodes, enough to go twice round the loop.
  const auto seq = play(m, spec.width, spec.height, steps);
  if (c.ring) {
    ASSERT_GT(seq.size(), spec.frames + 1);
    // After the ring frame (number 8), playback continues at frame 1 and does not decode frame 0
    // again.
    EXPECT_EQ(seq[spec.frames], spec.frames);
    EXPECT_EQ(seq[spec.frames + 1], 1u);
  }

  for (uint32_t f = 0; f < spec.frames; ++f) {
    const KivoFrameInfo& fi = m.info[f];
    // Frame 0 and forced key frames must code every block and leave none unchanged.
    if (f == 0 || (c.key_every && f % c.key_every == 0)) {
      EXPECT_EQ(fi.blocks[mox::kivo::kUnchanged], 0u) << f;
    }
    if (!c.kvo4) {
      EXPECT_EQ(fi.full_modes[1] + fi.full_modes[2], 0u);
    }
    // Palette as stored: the nearest 6-bit values.
    for (int i = 0; i < 768; ++i) {
      // Each stored component lies within 4 of the input and is the 6-bit expansion of its own top
      // six bits. For example, 65 >> 2 = 16 and expand6(16) = 65.
      const int d = m.palettes[f][i] - movie.palettes[f][i];
      ASSERT_LE(d * d, 4 * 4) << "palette entry " << i / 3;
      ASSERT_EQ(m.palettes[f][i], mox::kivo::expand6(static_cast<uint8_t>(m.palettes[f][i] >> 2)));
    }
    for (uint32_t by = 0; by < spec.height / 4; ++by)
      for (uint32_t bx = 0; bx < spec.width / 4; ++bx) {
        // Error is measured in the reconstructed palette, the one the decoder shows.
        const uint32_t e = block_error(movie.pictures[f], movie.pitch, m.pictures[f], spec.width, bx, by, m.palettes[f]);
        ASSERT_LE(e, c.threshold) << "frame " << f << " block " << bx << "," << by;
      }
    // At threshold 0, the test also requires each line to match exactly, compared row by row
    // because the input rows carry pitch padding.
    if (c.threshold == 0) {
      for (uint32_t y = 0; y < spec.height; ++y) {
        ASSERT_EQ(std::memcmp(&movie.pictures[f][y * movie.pitch], &m.pictures[f][y * spec.width], spec.width), 0)
            << "frame " << f << " line " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(KivoEncoder, UsesEveryBlockCodingAndMode) {
  mox::test::IndexedMovieSpec spec;
  spec.width = 96;
  spec.height = 64;
  spec.frames = 5;
  const auto movie = mox::test::MakeIndexedMovie(spec);
  // At both thresholds, each of the four block types and each of the three full modes must be used
  // at least once across the five frames.
  for (uint32_t threshold : {0u, 600u}) {
    const Model m = encode({"all", true, threshold, false, KivoLineMode::kProgressive, 0, 0}, movie, false);
    uint32_t blocks[4] = {}, modes[3] = {};
    for (const auto& fi : m.info) {
      for (int t = 0; t < 4; ++t) blocks[t] += fi.blocks[t];
      for (int t = 0; t < 3; ++t) modes[t] += fi.full_modes[t];
    }
    for (int t = 0; t < 4; ++t) EXPECT_GT(blocks[t], 0u) << "block type " << t << " threshold " << threshold;
    for (int t = 0; t < 3; ++t) EXPECT_GT(modes[t], 0u) << "full mode " << t << " threshold " << threshold;
  }
}

TEST(KivoEncoder, FileAndMemoryOutputsAreTheSameBytes) {
  mox::testing::TempDir dir;
  const auto movie = mox::test::MakeIndexedMovie({});
  const EncodeCase c{"same", true, 100, true, KivoLineMode::kProgressive, 0, 2};
  const Model a = encode(c, movie, true, dir.file("a.kvo"));
  const Model b = encode(c, movie, false);
  EXPECT_FALSE(a.bytes.empty());
  EXPECT_TRUE(a.bytes == b.bytes);
  // Expected file size: the header, each frame's reported bytes plus 5 more per frame, and the
  // tree block.
  uint64_t sum = mox::kivo::kHeaderBytes;
  for (const auto& fi : a.info) sum += fi.bytes + 5;
  mox::kivo::Header h;
  ASSERT_EQ(mox::kivo::parse_header(a.bytes, h), mox::kivo::Error::kNone);
  EXPECT_EQ(sum + h.tree_block_size, a.bytes.size());
  // The file opens by name too.
  KivoHandle* k = KivoOpen(dir.file("a.kvo").c_str(), KIVO_OPEN_PRELOAD, -1);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->header.frame_count, 6u);
  KivoClose(k);
}

// Repeating one picture without key frames makes each later frame cost 4 bytes with no palette
// chunk. Only frame 0 carries a palette.
TEST(KivoEncoder, StillPicturesCostFourBytesAFrame) {
  mox::test::IndexedMovieSpec spec;
  spec.frames = 1;
  const auto movie = mox::test::MakeIndexedMovie(spec);
  KivoEncodeSettings s;
  s.width = movie.width;
  s.height = movie.height;
  auto enc = KivoEncoder::Create(s);
  ASSERT_TRUE(enc);
  for (int f = 0; f < 5; ++f) ASSERT_TRUE(enc->AddFrame(movie.pictures[0].data(), movie.pitch, movie.palettes[0].data(), false));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(enc->FinishToMemory(&bytes));
  for (int f = 1; f < 5; ++f) {
    EXPECT_EQ(enc->frame_info()[f].bytes, 4u);
    EXPECT_FALSE(enc->frame_info()[f].palette_chunk);
  }
  EXPECT_TRUE(enc->frame_info()[0].palette_chunk);
}

TEST(KivoEncoder, AudioChunksLandInTheirFramesAndTheRingFrame) {
  using mox::kivo::testing::audio_format_word;
  using mox::kivo::testing::TrackCoding;
  mox::test::IndexedMovieSpec spec;
  spec.frames = 5;
  const auto movie = mox::test::MakeIndexedMovie(spec);
  KivoEncodeSettings s;
  s.width = movie.width;
  s.height = movie.height;
  s.ring_frame = true;
  s.audio_format[0] = audio_format_word(11025, false, false, TrackCoding::kRaw);
  s.audio_format[3] = audio_format_word(22050, true, true, TrackCoding::kDpcm);
  auto enc = KivoEncoder::Create(s);
  ASSERT_TRUE(enc);
  std::mt19937 rng(3);
  // The first word holds the chunk's size. A compressed chunk holds four times that size in its
  // second word, and that value is what the DPCM total adds. For example, a 12-byte DPCM chunk
  // adds 48.
  auto chunk = [&](bool compressed, uint32_t size) {
    std::vector<uint8_t> c(size);
    for (auto& b : c) b = static_cast<uint8_t>(rng());
    mox::kivo::store_le32(c.data(), size);
    if (compressed) mox::kivo::store_le32(c.data() + 4, 4 * size);
    return c;
  };
  std::vector<std::array<std::vector<uint8_t>, 7>> given(spec.frames);
  uint64_t raw_total = 0, dpcm_total = 0;
  for (uint32_t f = 0; f < spec.frames; ++f) {
    if (f != 2) {  // track 0 has a gap; its chunk comes before the frame
      given[f][0] = chunk(false, 4 + 8 * (f + 1));
      // The raw total excludes the 4-byte length word. For example, frame 0's 12-byte chunk adds
      // 8.
      raw_total += given[f][0].size() - 4;
      ASSERT_TRUE(enc->AddAudioChunk(f, 0, given[f][0]));
    }
    ASSERT_TRUE(enc->AddFrame(movie.pictures[f].data(), movie.pitch, movie.palettes[f].data(), false));
    given[f][3] = chunk(true, 12 + 4 * f);  // after the frame
    dpcm_total += 4 * given[f][3].size();
    ASSERT_TRUE(enc->AddAudioChunk(f, 3, given[f][3]));
  }
  // Refusals: unknown track, second chunk, a frame too far, bad length words.
  std::string why;
  // Track 1 has no audio format configured.
  EXPECT_FALSE(enc->AddAudioChunk(0, 1, given[0][0], &why));
  // Frame 1 already has its track 0 chunk.
  EXPECT_FALSE(enc->AddAudioChunk(1, 0, given[1][0], &why));
  // Frame 6 lies beyond the ring frame, which is number 5.
  EXPECT_FALSE(enc->AddAudioChunk(spec.frames + 1, 0, given[1][0], &why));
  auto bad = given[1][0];
  bad[0] ^= 4;
  // Frame 5 (the ring frame) is itself accepted, so these two refusals come only from the length
  // words: one altered size, and one compressed chunk too short to hold a second word.
  EXPECT_FALSE(enc->AddAudioChunk(spec.frames, 0, bad, &why));
  EXPECT_FALSE(enc->AddAudioChunk(spec.frames, 3, std::vector<uint8_t>{4, 0, 0, 0}, &why));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(enc->FinishToMemory(&bytes, &why)) << why;

  mox::kivo::Header h;
  ASSERT_EQ(mox::kivo::parse_header(bytes, h), mox::kivo::Error::kNone);
  EXPECT_EQ(h.audio_format[0], s.audio_format[0]);
  EXPECT_EQ(h.audio_format[3], s.audio_format[3]);
  EXPECT_EQ(h.audio_size[0], raw_total);
  EXPECT_EQ(h.audio_size[3], dpcm_total);
  mox::kivo::FrameTables t;
  const auto rest = std::span<const uint8_t>(bytes).subspan(mox::kivo::kHeaderBytes);
  ASSERT_EQ(mox::kivo::parse_tables(h, rest, t), mox::kivo::Error::kNone);
  ASSERT_EQ(t.count(), spec.frames + 1);
  const size_t data = mox::kivo::frame_data_offset(h);
  for (uint32_t i = 0; i <= spec.frames; ++i) {
    // Frame 5 is the ring frame, so it must carry frame 0's chunks. Frame 2 must show no track 0
    // chunk.
    const uint32_t f = i == spec.frames ? 0 : i;  // the ring frame carries frame 0's sound
    const auto frame = std::span<const uint8_t>(bytes).subspan(data + t.frame_offset(i), t.frame_size(i));
    const auto chunks = mox::kivo::split_frame(frame, t.types[i]);
    ASSERT_FALSE(chunks.damaged);
    for (int n : {0, 3}) {
      ASSERT_EQ(chunks.has_audio[n], !given[f][n].empty()) << "frame " << i << " track " << n;
      if (!given[f][n].empty()) {
        EXPECT_TRUE(std::equal(chunks.audio[n].begin(), chunks.audio[n].end(), given[f][n].begin(), given[f][n].end()));
      }
    }
  }
}

TEST(KivoEncoder, RefusesWhatItCannotWrite) {
  struct Size {
    uint32_t w, h;
  };
  // Refused sizes include a zero width, sides that are not multiples of 4 (6, 10), and sides of
  // 8196 and 8200, which are multiples of 4, so those two are refused for their size.
  for (Size sz : {Size{0, 4}, Size{6, 4}, Size{4, 10}, Size{8196, 4}, Size{4, 8200}}) {
    KivoEncodeSettings s;
    s.width = sz.w;
    s.height = sz.h;
    std::string why;
    EXPECT_FALSE(KivoEncoder::Create(s, &why)) << sz.w << "x" << sz.h;
    EXPECT_FALSE(why.empty());
  }
  KivoEncodeSettings s;
  s.width = s.height = 8;
  s.audio_format[2] = 0x40000000u;  // data bit without a rate
  EXPECT_FALSE(KivoEncoder::Create(s));
  s.audio_format[2] = 0;
  auto enc = KivoEncoder::Create(s);
  ASSERT_TRUE(enc);
  std::vector<uint8_t> bytes;
  // Finishing with no frames fails.
  EXPECT_FALSE(enc->FinishToMemory(&bytes));  // no frames
  auto enc2 = KivoEncoder::Create(s);
  std::vector<uint8_t> pic(64, 1);
  // A null picture, and a pitch of 4 below the width of 8, are refused. A null palette is
  // accepted.
  EXPECT_FALSE(enc2->AddFrame(nullptr, 8, nullptr, false));
  EXPECT_FALSE(enc2->AddFrame(pic.data(), 4, nullptr, false));
  ASSERT_TRUE(enc2->AddFrame(pic.data(), 8, nullptr, false));
  ASSERT_TRUE(enc2->FinishToMemory(&bytes));
  // After finishing, neither more frames nor a second finish are accepted.
  EXPECT_FALSE(enc2->AddFrame(pic.data(), 8, nullptr, false));
  EXPECT_FALSE(enc2->FinishToMemory(&bytes));
  mox::testing::TempDir dir;
  auto enc3 = KivoEncoder::Create(s);
  ASSERT_TRUE(enc3->AddFrame(pic.data(), 8, nullptr, false));
  // Writing fails when the target directory does not exist.
  EXPECT_FALSE(enc3->Finish(dir.file("no/such/dir.kvo")));
}

}  // namespace
