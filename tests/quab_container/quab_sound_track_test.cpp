/*
 * Exercises the sound track encoder end to end and checks how it rejects bad track descriptions.
 * write_movie configures a ToneSource from a SoundCase and opens the track. It then creates a
 * movie writer from the track's format word and ID, and per frame appends the track's packet
 * before writing it with a small video frame. The tests read each packet's header, decode the
 * track from the written file, and compare lengths, lead, counters and signal quality with values
 * derived from the case.
 */
#include "quab/encode/sound/quab_sound_track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "foundation/endian.hpp"
#include "quab/encode/container/quab_movie_writer.hpp"
#include "support/quab_sound/quab_sound_source.hpp"
#include "support/temp_dir.hpp"

namespace mox::quab {
namespace {

// The frame rate is num/div frames per second, so each frame lasts div/num seconds; compression is
// passed through to the track unchanged.
struct SoundCase {
  const char* name;
  uint32_t rate;
  int bits, channels, compression;
  uint32_t num, div, frames;
  uint64_t sound;  // caller bytes the callback delivers (UINT64_MAX: more than the movie needs)
};

// Results of write_movie: the file path, per-frame decoded sizes read from packet headers, and the
// track's counters after the last packet.
struct Written {
  std::string path;
  std::vector<uint32_t> decoded;  // D of each frame's packet (0 for an empty one)
  uint64_t coded = 0;             // coded bytes in all packets
  uint64_t pcm_taken = 0, coded_written = 0;
};

// Writes a movie with one track of `c` and returns what its packets say.
Written write_movie(const mox::testing::TempDir& dir, const SoundCase& c, test::ToneSource& tone) {
  Written w;
  w.path = dir.file(std::string(c.name) + ".qab");
  tone.rate = c.rate;
  tone.bits = c.bits;
  tone.channels = c.channels;
  tone.total = c.sound;
  const QuabTrack desc{5, static_cast<int32_t>(c.rate), c.bits, c.channels, c.compression, &tone,
                       test::ToneSource::Read};
  auto sound = QuabSoundTrack::Open(desc, c.frames, c.num, c.div, 0, nullptr);
  EXPECT_TRUE(sound);
  if (!sound) return w;
  // Opening alone already counts 45 PCM bytes taken and 10 coded bytes written; the tests subtract
  // these so the packets alone are compared.
  EXPECT_EQ(sound->pcm_taken(), 45u);
  EXPECT_EQ(sound->coded_written(), 10u);
  const QuabTrackEntry entry{0, sound->format_word(), sound->id()};
  QuabMovieLayout layout;
  layout.index_capacity = c.frames;
  layout.width = layout.height = 16;
  layout.rate_num = c.num;
  layout.rate_div = c.div;
  auto movie = QuabMovieWriter::Create(w.path, layout, std::span(&entry, 1), QuabWork::kCompressing, {});
  EXPECT_TRUE(movie);
  const std::vector<uint8_t> video(8, 0);
  std::vector<uint8_t> audio;
  for (uint32_t f = 0; f < c.frames; ++f) {
    audio.clear();
    EXPECT_TRUE(sound->AppendPacket(f, audio));
    // A packet starts with a little-endian length L; when L is nonzero the next 4 bytes hold D and
    // the other L - 4 bytes are coded data.
    const uint32_t length = load_le32(audio.data());
    w.decoded.push_back(length ? load_le32(audio.data() + 4) : 0);
    if (length) w.coded += length - 4;
    EXPECT_EQ(movie->WriteFrame(audio, video, true), QuabFrameResult::kWritten);
  }
  w.pcm_taken = sound->pcm_taken();
  w.coded_written = sound->coded_written();
  EXPECT_GT(movie->Close(), 0u);
  return w;
}

// samples counts interleaved sample values, not frames. An 8-bit sample is unsigned around 128 and
// is scaled by 256 into the 16-bit range; the noise is floored at 1 so a perfect match cannot
// divide by zero.
double snr_db(const std::vector<uint8_t>& pcm, const SoundCase& c, uint64_t samples) {
  double signal = 0, noise = 0;
  for (uint64_t i = 0; i < samples; ++i) {
    const int ch = static_cast<int>(i % c.channels);
    const double want = test::ToneSource::Sample(i / c.channels, ch);
    double got;
    if (c.bits == 8) {
      got = (double(pcm[i]) - 128) * 256;
    } else {
      got = static_cast<int16_t>(load_le16(&pcm[2 * i]));
    }
    signal += want * want;
    noise += (got - want) * (got - want);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

class QuabSoundTrackTest : public ::testing::TestWithParam<SoundCase> {
 protected:
  mox::testing::TempDir dir_;
};

// The decoded sound runs the planned length, stays 0.75 s ahead of the picture, and sounds like the
// source; the counters count 16-bit PCM taken and coded bytes written.
TEST_P(QuabSoundTrackTest, DecodesToThePlannedLengthWithTheLead) {
  const SoundCase c = GetParam();
  test::ToneSource tone;
  const Written w = write_movie(dir_, c, tone);
  // Bytes per second as 16-bit PCM, whatever the track's sample size, because D counts 16-bit
  // bytes (frame f of an 8-bit track decodes to D / 2 bytes).
  const uint64_t bps = uint64_t{c.rate} * c.channels * 2;
  const uint64_t lead = bps * 3 / 4;
  // Rounded up to a multiple of 4: rdft_stereo_16 gives 176400 * 25 * 1001 / 30000 = 147147, which
  // becomes 147148.
  const uint64_t planned = ((bps * c.frames * c.div / c.num) + 3) & ~uint64_t{3};
  std::vector<uint32_t> per_frame;
  const auto pcm = test::DecodeTrack(w.path, 0, &per_frame);

  uint64_t total = 0;
  for (uint32_t f = 0; f < c.frames; ++f) {
    total += w.decoded[f];
    // By the end of frame f the sound must reach that frame's start time plus the 0.75 s lead,
    // capped at the planned total.
    const uint64_t goal = std::min(planned, bps * f * c.div / c.num + lead);
    EXPECT_GE(total, goal) << "frame " << f;
    EXPECT_EQ(per_frame[f], c.bits == 8 ? w.decoded[f] / 2 : w.decoded[f]) << "frame " << f;
  }
  EXPECT_EQ(total, planned);
  EXPECT_GE(w.decoded[0], lead);
  // The first packet carries the lead plus less than 16384 bytes more.
  EXPECT_LT(w.decoded[0], lead + 8192 * 2);
  EXPECT_EQ(w.coded_written - 10, w.coded);
  // The track must have taken at least as much PCM as its packets decode to.
  EXPECT_GE(w.pcm_taken - 45, total);
  ASSERT_EQ(pcm.size(), c.bits == 8 ? total / 2 : total);
  EXPECT_GT(snr_db(pcm, c, total / 2), 12.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, QuabSoundTrackTest,
    ::testing::Values(SoundCase{"dct_mono_16", 22050, 16, 1, 4, 15, 1, 20, UINT64_MAX},
                      SoundCase{"rdft_stereo_16", 44100, 16, 2, 102, 30000, 1001, 25, UINT64_MAX},
                      SoundCase{"dct_stereo_8", 11025, 8, 2, 3, 12, 1, 15, UINT64_MAX},
                      SoundCase{"rdft_mono_8", 8000, 8, 1, 100, 10, 1, 12, UINT64_MAX},
                      // A frame lasts longer than the lead: the last packet takes the rest.
                      SoundCase{"slow_frames", 8000, 16, 1, 5, 1, 2, 3, UINT64_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// A short read ends the sound: the block is completed with silence and every later packet is empty.
TEST(QuabSoundTrackEnd, ShortSoundEndsTheTrack) {
  mox::testing::TempDir dir;
  struct EndCase {
    SoundCase c;
  } cases[] = {{{"nothing_at_all_8", 22050, 8, 1, 4, 10, 1, 10, 0}},
               {{"nothing_at_all_16", 22050, 16, 2, 4, 10, 1, 10, 0}},
               {{"one_second_16", 22050, 16, 1, 4, 10, 1, 40, 44100}}};
  for (const auto& e : cases) {
    const SoundCase& c = e.c;
    SCOPED_TRACE(c.name);
    test::ToneSource tone;
    const Written w = write_movie(dir, c, tone);
    const auto pcm = test::DecodeTrack(w.path, 0);
    uint64_t total = 0;
    uint32_t last_nonempty = 0;
    for (uint32_t f = 0; f < c.frames; ++f) {
      total += w.decoded[f];
      if (w.decoded[f]) last_nonempty = f;
    }
    // An 8-bit source byte decodes to two bytes of 16-bit-equivalent output.
    const uint64_t delivered16 = c.bits == 8 ? 2 * c.sound : c.sound;
    EXPECT_GE(total, delivered16);
    EXPECT_LT(total, delivered16 + 8192 * 2) << "no more than one block of silence after the sound";
    if (c.sound == 0) {
      EXPECT_EQ(last_nonempty, 0u) << "only the first packet holds the zero-filled block";
      EXPECT_GT(w.decoded[0], 0u);
      for (uint8_t b : pcm) {
        if (c.bits == 8) {
          EXPECT_NEAR(b, 0x80, 1);
        }
      }
      if (c.bits == 16) {
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
          EXPECT_LE(std::abs(int16_t(load_le16(&pcm[i]))), 2);
        }
      }
    } else {
      EXPECT_LT(last_nonempty, c.frames - 1);
    }
    // The source reports delivering exactly the bytes it had, no more.
    EXPECT_EQ(tone.given, c.sound);
  }
}

// QuabTrackProblem returns an empty string for a usable description, otherwise a message naming
// the track number it is given and the track's ID. The accepted ranges are 1 to 65535 Hz, 8 or 16
// bits, 1 or 2 channels, and compression 0 to 199.
TEST(QuabSoundTrackCheck, UnusableDescriptionsNameTheWrongValue) {
  struct Case {
    QuabTrack track;
    const char* want;  // "" for a usable description
  } cases[] = {
      {{1, 44100, 16, 2, 0, nullptr, nullptr}, ""},
      {{1, 1, 8, 1, 199, nullptr, nullptr}, ""},
      {{1, 65536, 16, 2, 0, nullptr, nullptr}, "Sound track 3 (ID 1): the sample rate 65536 Hz isn't supported (1 to 65535 Hz)."},
      {{2, 0, 16, 2, 0, nullptr, nullptr}, "Sound track 3 (ID 2): the sample rate 0 Hz isn't supported (1 to 65535 Hz)."},
      {{1, 8000, 12, 2, 0, nullptr, nullptr}, "Sound track 3 (ID 1): 12 bits per sample aren't supported (8 or 16)."},
      {{1, 8000, 16, 3, 0, nullptr, nullptr}, "Sound track 3 (ID 1): 3 channels aren't supported (1 or 2)."},
      {{1, 8000, 16, 1, 200, nullptr, nullptr}, "Sound track 3 (ID 1): the compression 200 isn't supported (0 to 199)."},
      {{1, 8000, 16, 1, -1, nullptr, nullptr}, "Sound track 3 (ID 1): the compression -1 isn't supported (0 to 199)."},
  };
  for (const auto& c : cases) EXPECT_EQ(QuabTrackProblem(c.track, 3), c.want);
}

}  // namespace
}  // namespace mox::quab
