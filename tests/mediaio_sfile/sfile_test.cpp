// Sound input: conversions against a plain model of the rules, selections by time and by frame,
// request rounding, reset, long and large streams, the Quab source, the command line and failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "audio/encode/audio_encoder.hpp"
#include "kivo_tracks/track_files.hpp"
#include "mediaio/sfile/pcm_converter.hpp"
#include "mediaio/sfile/sound_selection.hpp"
#include "moxtools/bitfile.h"
#include "moxtools/csfile.h"
#include "moxtools/sfile.h"
#include "support/quab_file/quab_file_writer.hpp"
#include "support/riff/riff_writer.hpp"
#include "support/quab_sound/quab_sound_source.hpp"
#include "support/temp_dir.hpp"

namespace mox {
namespace {

using mediaio::PcmConverter;
using mediaio::PcmFormat;

// Deleter so that SFilePtr calls SFileClose when it leaves scope, including when an ASSERT returns
// early.
struct Closer {
  void operator()(SFile* s) const { SFileClose(s); }
};
using SFilePtr = std::unique_ptr<SFile, Closer>;

// Messages passed to Record during SFileOpen, with their kind. SetUp clears them so each test sees
// only its own. Record returns 0 to its caller.
std::vector<std::pair<std::string, int>> g_messages;
uint8_t Record(const char* text, int32_t kind) {
  g_messages.emplace_back(text, kind);
  return 0;
}

int32_t RawFormat(uint32_t rate, uint32_t bits, uint32_t channels) {
  // Raw format word: rate × 8, plus 1 for stereo, plus 2 for 16 bits. For example, 22050 Hz 16-bit
  // stereo gives 176400 + 3 = 176403, the same packing the /Y and /D options produce below.
  return static_cast<int32_t>(rate * 8 + (channels == 2 ? 1 : 0) + (bits == 16 ? 2 : 0));
}

// Noise with some slow movement, in the given format.
std::vector<uint8_t> Pcm(const PcmFormat& f, uint64_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  for (uint64_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < f.channels; ++c) {
      // A sine of amplitude 12000 plus uniform noise in [-10000, 10000] keeps v within ±22000,
      // inside 16 bits. 8-bit output stores v / 256 + 128, unsigned around 128. 16-bit output is
      // little-endian.
      const int v = static_cast<int>(12000 * std::sin(0.01 * double(i) + c)) + static_cast<int>(rng() % 20001) - 10000;
      if (f.bits == 8) {
        out.push_back(static_cast<uint8_t>(v / 256 + 128));
      } else {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  }
  return out;
}

// The rules, one output frame at a time, straight from their definitions.
std::vector<int> Model(const std::vector<uint8_t>& in, const PcmFormat& fi, const PcmFormat& fo) {
  const uint64_t n = in.size() / fi.frame_bytes();
  // Every input sample is read on the 16-bit scale: 8-bit values become (p - 128) × 256. A mono
  // input gives its one channel for both c = 0 and c = 1.
  auto sample = [&](uint64_t i, int c) {
    const uint8_t* p = in.data() + i * fi.frame_bytes();
    const int ch = fi.channels == 2 ? c : 0;
    return fi.bits == 8 ? (p[ch] - 128) * 256 : int(int16_t(p[2 * ch] | p[2 * ch + 1] << 8));
  };
  // Output length: n for equal rates, ceil(n × fo / fi) going up, and (n - 1) × fo / fi + 1 going
  // down. For example, 3001 frames from 48000 to 44100 give 3000 × 44100 / 48000 = 2756, plus 1,
  // which is 2757.
  const uint64_t out_frames = fi.rate == fo.rate ? n
                              : fi.rate < fo.rate ? (n * fo.rate + fi.rate - 1) / fi.rate
                                                  : (n - 1) * fo.rate / fi.rate + 1;
  std::vector<int> out;
  for (uint64_t k = 0; k < out_frames; ++k) {
    int v[2];
    for (int c = 0; c < 2; ++c) {
      if (fi.rate == fo.rate) {
        v[c] = sample(k, c);
      } else if (fi.rate < fo.rate) {
        // Going up, output frame k interpolates linearly between input frames i and i + 1. Here i
        // = floor(k × fi / fo) and w is the fraction in 1024ths. For 22050 to 44100 at k = 1, i =
        // 0 and w = 512, the midpoint. Past the last input frame, b repeats a, and floor rounds
        // negative steps downward.
        const uint64_t i = k * fi.rate / fo.rate;
        const int64_t w = static_cast<int64_t>((k * fi.rate % fo.rate) * 1024 / fo.rate);
        const int a = sample(i, c), b = i + 1 < n ? sample(i + 1, c) : a;
        v[c] = a + static_cast<int>(std::floor((b - a) * w / 1024.0));
      } else {
        // Going down, output frame k averages the input frames from ceil(k × fi / fo) up to, but
        // not including, ceil((k + 1) × fi / fo), clipped to n. For 44100 to 22050 at k = 0, that
        // is frames 0 and 1. The integer division truncates toward zero.
        const uint64_t from = (k * fi.rate + fo.rate - 1) / fo.rate;
        const uint64_t to = std::min<uint64_t>(((k + 1) * fi.rate + fo.rate - 1) / fo.rate, n);
        int64_t sum = 0;
        for (uint64_t i = from; i < to; ++i) sum += sample(i, c);
        v[c] = static_cast<int>(sum / static_cast<int64_t>(to - from));
      }
    }
    // Mono output averages the two channels; for a mono input both hold the same value. 8-bit
    // output divides by 256, which matches Values' signed decoding.
    if (fo.channels == 1) v[0] = v[1] = (v[0] + v[1]) / 2;
    for (uint32_t c = 0; c < fo.channels; ++c) out.push_back(fo.bits == 8 ? v[c] / 256 : v[c]);
  }
  return out;
}

// Turns output bytes back into signed values: 8-bit bytes minus 128, and 16-bit little-endian
// words.
std::vector<int> Values(const std::vector<uint8_t>& out, const PcmFormat& f) {
  std::vector<int> v;
  for (size_t i = 0; i < out.size(); i += f.bits / 8)
    v.push_back(f.bits == 8 ? out[i] - 128 : int(int16_t(out[i] | out[i + 1] << 8)));
  return v;
}

// Reads everything in pieces of the given size.
std::vector<uint8_t> ReadAll(SFile* s, int64_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(static_cast<size_t>(piece));
  for (;;) {
    const int64_t got = SFileGet(s, buf.data(), piece);
    out.insert(out.end(), buf.begin(), buf.begin() + got);
    // Stops on the first read shorter than the largest whole number of output frames a piece can
    // hold. With 4-byte frames and a piece of 7, a read of 4 goes on and anything less ends the
    // loop.
    if (got < piece / s->out_bytes_per_frame * s->out_bytes_per_frame) break;
  }
  return out;
}

class SFileTest : public ::testing::Test {
 protected:
  void SetUp() override { g_messages.clear(); }
  // Writes the bytes to a file in the test's temporary folder and returns its path.
  std::string Raw(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_.file(name);
    testing::write_bytes(path, bytes);
    return path;
  }
  testing::TempDir dir_;
};

// Every pair of formats is checked against Model within ±1 for three piece sizes. A 4-byte piece
// fetches a single 16-bit stereo frame per call, while 1 MiB takes everything at once.
TEST_F(SFileTest, ConversionsFollowTheRules) {
  struct Case {
    PcmFormat in, out;
  };
  const Case cases[] = {
      {{22050, 16, 2}, {22050, 16, 2}}, {{22050, 8, 1}, {22050, 16, 2}}, {{22050, 16, 2}, {22050, 8, 1}},
      {{22050, 8, 1}, {44100, 16, 2}},  {{44100, 16, 2}, {22050, 16, 2}}, {{48000, 16, 2}, {44100, 8, 1}},
      {{11025, 16, 1}, {48000, 16, 2}}, {{44100, 8, 2}, {8000, 16, 1}},   {{22050, 16, 1}, {32000, 8, 2}},
  };
  for (const Case& c : cases) {
    const auto in = Pcm(c.in, 3001, c.in.rate + c.out.rate);
    const std::string path = Raw("in.raw", in);
    for (int64_t piece : {4, 1000, 1 << 20}) {
      // The arguments as these tests use them: output rate, bits and channels, selection start and
      // end, track, raw format, offset low and high words, and the message callback.
      SFilePtr s(SFileOpen(path.c_str(), static_cast<int32_t>(c.out.rate), static_cast<int32_t>(c.out.bits),
                           static_cast<int32_t>(c.out.channels), 0, 0, 0, RawFormat(c.in.rate, c.in.bits, c.in.channels),
                           0, 0, nullptr));
      ASSERT_TRUE(s);
      EXPECT_EQ(s->source_kind, SFILE_WAVE);
      EXPECT_STREQ(s->kind_name, "Wave");
      const std::vector<int> got = Values(ReadAll(s.get(), piece), c.out), want = Model(in, c.in, c.out);
      ASSERT_EQ(got.size(), want.size()) << c.in.rate << "->" << c.out.rate << " piece " << piece;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], 1) << c.in.rate << "->" << c.out.rate << " at " << i;
      }
      EXPECT_EQ(s->at_end, 1);
      // Once the end is reached, further requests give 0 bytes.
      EXPECT_EQ(SFileGet(s.get(), std::vector<uint8_t>(64).data(), 64), 0);
    }
  }
}

TEST_F(SFileTest, EightBitMonoDoubledToSixteenBitStereo) {
  const std::vector<uint8_t> in = {128, 138, 100, 255, 0};
  SFilePtr s(SFileOpen(Raw("a.raw", in).c_str(), 44100, 16, 2, 0, 0, 0, RawFormat(22050, 8, 1), 0, 0, nullptr));
  ASSERT_TRUE(s);
  const std::vector<int> got = Values(ReadAll(s.get(), 4096), {44100, 16, 2});
  // Worked rule: 8-bit samples 128, 138, 100, 255, 0 become 0, 2560, -7168, 32512, -32768.
  // Doubling the rate inserts midpoints: (0 + 2560) / 2 = 1280, (2560 - 7168) / 2 = -2304, and so
  // on. The final frame has no successor, so it repeats -32768. Each value is written to both
  // channels.
  const std::vector<int> want = {0, 0, 1280, 1280, 2560, 2560, -2304, -2304, -7168, -7168, 12672, 12672,
                                 32512, 32512, -128, -128, -32768, -32768, -32768, -32768};
  EXPECT_EQ(got, want);
}

TEST_F(SFileTest, RequestsAreWholeOutputFrames) {
  const std::string path = Raw("b.raw", Pcm({8000, 16, 1}, 100, 1));
  // Zero output rate, bits and channels keep the source's format, as the 2-byte frames of the mono
  // read show. A 7-byte request is cut to 6.
  SFilePtr mono(SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, RawFormat(8000, 16, 1), 0, 0, nullptr));
  uint8_t buf[64];
  EXPECT_EQ(SFileGet(mono.get(), buf, 7), 6);
  SFilePtr stereo(SFileOpen(path.c_str(), 0, 16, 2, 0, 0, 0, RawFormat(8000, 16, 1), 0, 0, nullptr));
  // 16-bit stereo output frames are 4 bytes, so 7 bytes give 4 and 3 bytes give nothing.
  EXPECT_EQ(SFileGet(stereo.get(), buf, 7), 4);
  EXPECT_EQ(SFileGet(stereo.get(), buf, 3), 0);
}

TEST_F(SFileTest, SelectionsAndReset) {
  const PcmFormat f{1000, 16, 1};  // one frame per millisecond
  const auto in = Pcm(f, 1000, 3);
  const std::string path = Raw("c.raw", in);
  struct Case {
    int32_t start, end;
    uint64_t first, frames;
  };
  // start and end are in milliseconds here. An end of 0, or an end before the start, reads to the
  // end of the file. A start past the end selects nothing and is already at_end. The negative pair
  // is expected to give 2 frames from frame 5.
  const Case cases[] = {{0, 0, 0, 1000}, {100, 0, 100, 900}, {100, 250, 100, 150}, {0, 30, 0, 30},
                        {250, 100, 250, 750}, {2000, 0, 1000, 0}, {-5, -7, 5, 2}};
  for (const Case& c : cases) {
    SFilePtr s(SFileOpen(path.c_str(), 0, 0, 0, c.start, c.end, 0, RawFormat(1000, 16, 1), 0, 0, nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bytes_left, c.frames * 2) << c.start << " " << c.end;
    EXPECT_EQ(s->at_end, c.frames == 0 ? 1 : 0);
    // The second pass after SFileReset must give the same bytes as the first.
    for (int pass = 0; pass < 2; ++pass) {
      const auto got = ReadAll(s.get(), 333 * 2);
      EXPECT_EQ(got, std::vector<uint8_t>(in.begin() + c.first * 2, in.begin() + (c.first + c.frames) * 2))
          << c.start << " " << c.end << " pass " << pass;
      SFileReset(s.get());
    }
  }
  // Frame numbers through a video rate: the first frame of a 15 frames/s movie is 1/15 s.
  const auto sel = mediaio::SelectSound({44100, 16, 2}, 44100 * 4 * 10, {15, 1}, -1, -1);
  EXPECT_EQ(sel.start, 0u);
  EXPECT_EQ(sel.bytes, 2940u * 4);
  // Frames 3 to 4, counted from 1: the start skips two periods of 2940 sample frames, which is
  // 5880, and the length is two periods, also 5880.
  const auto third = mediaio::SelectSound({44100, 16, 2}, 44100 * 4 * 10, {15, 1}, -3, -4);
  EXPECT_EQ(third.start, 5880u * 4);
  EXPECT_EQ(third.bytes, 5880u * 4);
}

TEST_F(SFileTest, LongConversionsKeepTheirLengthAndLargeOffsetsHold) {
  // A minute at 22050 Hz to 48000 Hz: a truncated step would lose about 2400 frames.
  const uint64_t n = 22050 * 60;
  // A minute of silence in 16-bit mono; only the length is checked.
  std::vector<uint8_t> in(n * 2, 0);
  const std::string path = Raw("d.raw", in);
  SFilePtr s(SFileOpen(path.c_str(), 48000, 0, 0, 0, 0, 0, RawFormat(22050, 16, 1), 0, 0, nullptr));
  ASSERT_TRUE(s);
  // 48000 × 60 output frames of 2 bytes each.
  EXPECT_EQ(ReadAll(s.get(), 1 << 20).size(), 48000u * 60 * 2);
  EXPECT_EQ(PcmConverter::OutputFrames(3600ull * 22050, 22050, 48000), 3600ull * 48000);
  EXPECT_EQ(PcmConverter::OutputFrames(uint64_t{1} << 40, 44100, 48000), 1196747349961ull);  // ceil(2^40 * 480 / 441)
  // Going down in rate uses (n - 1) × fo / fi + 1: 3000 × 44100 / 48000 = 2756, plus 1, which is
  // 2757.
  EXPECT_EQ(PcmConverter::OutputFrames(3001, 48000, 44100), 2757u);

  // A raw offset past 4 GiB in a sparse file.
  const std::string big = dir_.file("big.raw");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // 5 × 2^30 + 2 = 5368709122, the /K value in the line below.
  const uint64_t at = (uint64_t{5} << 30) + 2;
  const uint8_t tail[4] = {1, 2, 3, 4};
  // Writing 4 bytes at that offset leaves a sparse file; where the file system refuses, the test
  // is skipped.
  const bool written = ::pwrite(fd, tail, 4, static_cast<off_t>(at)) == 4;
  ::close(fd);
  if (!written) GTEST_SKIP() << "no sparse file of 5 GiB here";
  char line[] = "/Y3 /D8000 /K5368709122";
  int32_t raw = 0;
  uint64_t offset = 0;
  SFileCommandLine(line, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &raw, &offset);
  EXPECT_EQ(offset, at);
  // The 64-bit offset is passed as its low and high 32-bit halves.
  SFilePtr b(SFileOpen(big.c_str(), 0, 0, 0, 0, 0, 0, raw, static_cast<uint32_t>(offset),
                       static_cast<uint32_t>(offset >> 32), nullptr));
  ASSERT_TRUE(b);
  // Only the 4 bytes after the offset are left to read.
  EXPECT_EQ(b->bytes_left, 4u);
  EXPECT_EQ(ReadAll(b.get(), 64), std::vector<uint8_t>(tail, tail + 4));
}

TEST_F(SFileTest, CommandLine) {
  struct Case {
    const char* line;
    int32_t rate, bits, channels, start, end, track, raw;
    uint64_t offset;
    const char* rest;
  };
  // Recognized options are taken out of the line in place, and the spaces before them stay, as the
  // trailing spaces in the expected rests show. /Y1 without /D gives a rate of 11025. An unknown
  // /Y6 is removed, but the options after it stay and the raw format is 0.
  const Case cases[] = {
      {"x.wav", 0, 0, 0, 0, 0, 0, 0, 0, "x.wav"},
      {"x.wav /R22050 /B8 /C1 /S-3 /E900 /T2", 22050, 8, 1, -3, 900, 2, 0, 0, "x.wav      "},
      {"x.raw /Y4 /D44100 /K100", 0, 0, 0, 0, 0, 0, 44100 * 8 + 3, 100, "x.raw   "},
      {"x.raw /Y1", 0, 0, 0, 0, 0, 0, 11025 * 8, 0, "x.raw "},
      {"x.raw /Y5 /D8000", 0, 0, 0, 0, 0, 0, 8000 * 8 + 4, 0, "x.raw  "},
      {"x.raw /Y6 /D8000 /K9", 0, 0, 0, 0, 0, 0, 0, 0, "x.raw  /D8000 /K9"},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    int32_t v[7];
    // Offset starts at 1, so an expected 0 shows the value is written even without /K.
    uint64_t offset = 1;
    SFileCommandLine(line.data(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &offset);
    EXPECT_EQ(std::vector<int32_t>(v, v + 7),
              (std::vector<int32_t>{c.rate, c.bits, c.channels, c.start, c.end, c.track, c.raw}))
        << c.line;
    EXPECT_EQ(offset, c.offset) << c.line;
    // Read up to the first NUL, since the line is rewritten in its own buffer.
    EXPECT_EQ(std::string(line.c_str()), c.rest) << c.line;
  }
}

// A Quab file with one 16-bit stereo track of a tone, `frames` frames at 15 frames/s.
std::vector<uint8_t> QuabWithSound(uint32_t frames, bool with_track) {
  test::QuabFileSpec desc;
  desc.rate_num = 15;
  // One track whose word holds the rate 22050 in its low bits.
  if (with_track) desc.tracks = {{0x80000000u | 0x40000000u | 0x20000000u | 22050u, 1}};
  AudioEncoderPtr enc(AudioEncodeOpen(22050, 2, 0));
  uint64_t t = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    test::QuabFrameSpec frame;
    frame.video.resize(8);
    if (with_track) {
      test::QuabAudioPacketSpec packet;
      // Encodes packets until they cover one video period: 22050 × 4 / 15 = 5880 bytes of 16-bit
      // stereo.
      while (packet.decoded_bytes < 22050 * 4 / 15) {
        uint8_t* buf;
        uint32_t room;
        AudioEncodeGetBuffer(enc.get(), &buf, &room);
        // Fills the buffer two bytes at a time. t counts samples, so t / 2 is the sample frame and
        // both channels of a frame get the same value.
        for (uint32_t i = 0; i + 1 < room; i += 2, ++t) {
          const auto s = static_cast<int16_t>(8000 * std::sin(double(t / 2) * 0.05));
          buf[i] = static_cast<uint8_t>(s);
          buf[i + 1] = static_cast<uint8_t>(s >> 8);
        }
        const uint8_t* pkt;
        uint32_t pkt_bytes, covered;
        AudioEncodePacket(enc.get(), 4, room, &pkt, &pkt_bytes, &covered);
        packet.coded.insert(packet.coded.end(), pkt, pkt + pkt_bytes);
        // covered is the number of decoded bytes the packet stands for; the loop ends once these
        // reach a period.
        packet.decoded_bytes += covered;
      }
      frame.audio = {packet};
    }
    desc.frames.push_back(std::move(frame));
  }
  return test::build_quab_file(desc);
}

TEST_F(SFileTest, QuabTrackSoundAsTheReaderDecodesIt) {
  const std::string path = Raw("m.qab", QuabWithSound(12, true));
  const std::vector<uint8_t> decoded = test::DecodeTrack(path, 0);
  SFilePtr s(SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Record));
  ASSERT_TRUE(s) << (g_messages.empty() ? "" : g_messages.back().first);
  EXPECT_EQ(s->source_kind, SFILE_QUAB);
  EXPECT_EQ(s->src_rate, 22050);
  EXPECT_EQ(s->src_channels, 2);
  // Twelve frames of 1/15 s of sound, whole words.
  EXPECT_EQ(s->bytes_left, 22050u * 4 * 12 / 15 / 4 * 4);
  const std::vector<uint8_t> got = ReadAll(s.get(), 1000);
  // The sound file reader may give less than the track decoder holds, so only the prefix it gives
  // is compared.
  ASSERT_LE(got.size(), decoded.size());
  EXPECT_EQ(got, std::vector<uint8_t>(decoded.begin(), decoded.begin() + got.size()));
  // Frames 2 to 3 of the movie, and the same again after a reset.
  SFilePtr part(SFileOpen(path.c_str(), 0, 0, 0, -2, -3, 0, 0, 0, 0, nullptr));
  ASSERT_TRUE(part);
  const auto first = ReadAll(part.get(), 512);
  SFileReset(part.get());
  EXPECT_EQ(ReadAll(part.get(), 4096), first);
  // Two periods of 22050 / 15 = 1470 sample frames, which is 2940 frames or 11760 bytes, starting
  // one period (5880 bytes) into the decoded sound.
  EXPECT_EQ(first.size(), 22050u * 2 / 15 * 4);
  EXPECT_EQ(first, std::vector<uint8_t>(decoded.begin() + 22050 / 15 * 4, decoded.begin() + 22050 / 15 * 4 + first.size()));
}

// Writes 16-bit stereo samples in another program's format through libsndfile.
bool WriteSoundFile(const std::string& path, int format, const std::vector<int16_t>& samples, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / 2);
  const bool ok = sf_writef_short(f, samples.data(), frames) == frames;
  sf_close(f);
  return ok;
}

TEST_F(SFileTest, OtherFormatsThroughTheSoundFileLibrary) {
  std::vector<int16_t> samples;
  for (int i = 0; i < 4000; ++i) samples.push_back(static_cast<int16_t>(9000 * std::sin(i * 0.03) + (i % 2 ? 17 : -3)));
  struct Case {
    const char* name;
    int format;
    int shift;  // 24-bit samples come back as their top 16 bits
  };
  const Case cases[] = {{"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
                        {"b.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0},
                        {"c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0}};
  for (const Case& c : cases) {
    const std::string path = dir_.file(c.name);
    ASSERT_TRUE(WriteSoundFile(path, c.format, samples, 32000)) << c.name;
    SFilePtr s(SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Record));
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->src_rate, 32000);
    EXPECT_EQ(s->src_channels, 2);
    const std::vector<int> got = Values(ReadAll(s.get(), 1000), {32000, 16, 2});
    // Even the 24-bit WAV must give back exactly the 16-bit samples written.
    EXPECT_EQ(got, std::vector<int>(samples.begin(), samples.end())) << c.name;
  }
}

TEST_F(SFileTest, ListsPlayTheirEntriesInTurn) {
  // Pieces in other formats and rates: each is converted to the first one's format.
  std::vector<int16_t> a, b;
  for (int i = 0; i < 3000; ++i) a.push_back(static_cast<int16_t>(7000 * std::sin(i * 0.02)));
  for (int i = 0; i < 5000; ++i) b.push_back(static_cast<int16_t>(-5000 * std::sin(i * 0.05)));
  ASSERT_TRUE(WriteSoundFile(dir_.file("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, a, 22050));
  ASSERT_TRUE(WriteSoundFile(dir_.file("b.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, b, 44100));
  const std::string movie = Raw("m.qab", QuabWithSound(6, true));
  testing::write_bytes(dir_.file("all.lst"),
                       std::vector<uint8_t>{'a', '.', 'f', 'l', 'a', 'c', '\r', '\n', '#', ' ', 'x', '\n',
                                            '"', 'b', '.', 'a', 'i', 'f', 'f', '"', '\n', 'm', '.', 'q', 'a', 'b',
                                            ' ', '/', 'S', '2', ' ', '/', 'E', '3', '\n'});
  // The list holds a CRLF line ending, a '#' comment line, a quoted name, and an entry with its
  // own /S and /E. Only bits and channels are requested, so the rate comes from the first entry.
  SFilePtr list(SFileOpen(dir_.file("all.lst").c_str(), 0, 16, 1, 0, 0, 0, 0, 0, 0, Record));
  ASSERT_TRUE(list) << (g_messages.empty() ? "" : g_messages.back().first);
  EXPECT_EQ(list->source_kind, SFILE_LIST);
  EXPECT_STREQ(list->kind_name, "List");
  EXPECT_EQ(list->out_rate, 22050);
  EXPECT_EQ(list->out_channels, 1);
  std::vector<uint8_t> want;
  for (auto [name, start, end] : {std::tuple{"a.flac", 0, 0}, {"b.aiff", 0, 0}, {"m.qab", -2, -3}}) {
    // Each entry opened alone at the list's output format. The bytes laid end to end are what the
    // list must play. m.qab is opened with -2 and -3, which gives the meaning of the entry's /S2
    // /E3.
    SFilePtr one(SFileOpen(dir_.file(name).c_str(), 22050, 16, 1, start, end, 0, 0, 0, 0, nullptr));
    ASSERT_TRUE(one) << name;
    const auto bytes = ReadAll(one.get(), 4096);
    want.insert(want.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(list->bytes_left, want.size());
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(ReadAll(list.get(), 1000), want) << pass;
    SFileReset(list.get());
  }
  // The list's own selection applies to the whole: its 100th to 200th millisecond.
  SFilePtr part(SFileOpen(dir_.file("all.lst").c_str(), 0, 16, 1, 100, 200, 0, 0, 0, 0, nullptr));
  ASSERT_TRUE(part);
  // 100 ms at 22050 Hz is 2205 frames of 2 bytes, so the selection is bytes 4410 to 8820 of the
  // whole.
  EXPECT_EQ(ReadAll(part.get(), 512), std::vector<uint8_t>(want.begin() + 2205 * 2, want.begin() + 4410 * 2));

  // An empty list, and a list with an entry that does not open.
  testing::write_bytes(dir_.file("empty.lst"), {'#', '\n'});
  g_messages.clear();
  // Exactly one message, of kind 2, is expected for a list with no entries.
  EXPECT_FALSE(SFileOpen(dir_.file("empty.lst").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Record));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], std::make_pair(std::string("No files in the list file."), 2));
  testing::write_bytes(dir_.file("bad.lst"), {'a', '.', 'f', 'l', 'a', 'c', '\n', 'n', 'o', '.', 'w', 'a', 'v', '\n'});
  g_messages.clear();
  EXPECT_FALSE(SFileOpen(dir_.file("bad.lst").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Record));
  ASSERT_EQ(g_messages.size(), 1u);
  // An entry that cannot be opened fails the whole list with the open error.
  EXPECT_EQ(g_messages[0].first, "Error opening the audio input file.");
}

TEST_F(SFileTest, KivoTrackSound) {
  const kivo::test::TrackCase c{"dpcm", kivo::test::TrackCoding::kDpcm, 22050, true, true};
  const kivo::test::TrackFile tf = kivo::test::make_track_file(c, 4, 7);
  const std::string path = Raw("k.kvo", tf.file.bytes);
  std::vector<uint8_t> all;
  for (const auto& frame : tf.want) all.insert(all.end(), frame.begin(), frame.end());

  SFilePtr s(SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 4, 0, 0, 0, Record));
  ASSERT_TRUE(s) << (g_messages.empty() ? "" : g_messages.back().first);
  EXPECT_EQ(s->source_kind, SFILE_KIVO);
  // Here the track is given explicitly and kind_name stays empty. When the track is searched for,
  // it reads "Kivo".
  EXPECT_STREQ(s->kind_name, "");
  EXPECT_EQ(s->src_rate, 22050);
  EXPECT_EQ(s->src_bits, 16);
  EXPECT_EQ(s->src_channels, 2);
  // The frames hold less sound than their periods stand for: all of it comes, then the end.
  ASSERT_LT(all.size(), s->bytes_left);
  const auto got = ReadAll(s.get(), 1234 * 4);
  EXPECT_EQ(got.size(), all.size());
  EXPECT_EQ(got, all);
  EXPECT_EQ(s->at_end, 1);

  // Searching finds track 1 first and says so; a track without sound and a file without any.
  SFilePtr first(SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_TRUE(first);
  EXPECT_STREQ(first->kind_name, "Kivo");
  EXPECT_EQ(first->src_rate, 8000);
  g_messages.clear();
  // Track 3 exists but holds no sound.
  EXPECT_FALSE(SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 3, 0, 0, 0, Record));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], std::make_pair(std::string("No sound found in the specified Kivo track."), 2));
}

// The same samples from a WAV file, from the sound streams of AVI files of every index layout, and
// from raw PCM; frame numbers of the AVI's video select exactly their periods.
TEST_F(SFileTest, WavAndAviGiveTheSameSamples) {
  // One second of 16-bit stereo at 22050 Hz.
  const std::vector<uint8_t> pcm = test::sound_pattern(16, 2, 22050, 9);
  test::WavSpec wav;
  wav.rate = 22050;
  wav.data = pcm;
  wav.data_size_field = 0xFFFFFFFFu;  // a streaming writer's length: to the end of the file
  const std::string wav_path = Raw("s.wav", test::build_wav(wav));
  SFilePtr w(SFileOpen(wav_path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Record));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->source_kind, SFILE_WAVE);
  EXPECT_STREQ(w->kind_name, "Wave");
  EXPECT_EQ(ReadAll(w.get(), 3000), pcm);
  // Without its extension, and converted: as the raw PCM is.
  SFilePtr wc(SFileOpen(dir_.file("s").c_str(), 8000, 8, 1, 0, 0, 0, 0, 0, 0, nullptr));
  SFilePtr rc(SFileOpen(Raw("s.raw", pcm).c_str(), 8000, 8, 1, 0, 0, 0, RawFormat(22050, 16, 2), 0, 0, nullptr));
  ASSERT_TRUE(wc && rc);
  EXPECT_EQ(ReadAll(wc.get(), 999), ReadAll(rc.get(), 999));

  // Pieces of it in a list file (one of them in an AVI) play as the whole.
  std::string list_text;
  // Byte cuts at sample frames 0, 4000 and 15000 and at the end, with 4 bytes per frame. The
  // middle piece goes into an AVI.
  const size_t cuts[] = {0, 4000 * 4, 15000 * 4, pcm.size()};
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> piece(pcm.begin() + cuts[i], pcm.begin() + cuts[i + 1]);
    const std::string name = "piece " + std::to_string(i) + (i == 1 ? ".avi" : ".wav");
    if (i == 1) {
      test::AviSpec spec;
      spec.sound.emplace_back().data = piece;
      testing::write_bytes(dir_.file(name), test::build_avi(spec).bytes());
    } else {
      test::WavSpec w;
      w.rate = 22050;
      w.data = piece;
      testing::write_bytes(dir_.file(name), test::build_wav(w));
    }
    list_text += "\"" + name + "\"\n";
  }
  testing::write_bytes(dir_.file("pieces.lst"), std::vector<uint8_t>(list_text.begin(), list_text.end()));
  SFilePtr pieces(SFileOpen(dir_.file("pieces.lst").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Record));
  ASSERT_TRUE(pieces) << (g_messages.empty() ? "" : g_messages.back().first);
  EXPECT_EQ(ReadAll(pieces.get(), 3000), pcm);

  for (auto index : {test::AviIndexKind::kNone, test::AviIndexKind::kIdx1Relative, test::AviIndexKind::kExtended}) {
    test::AviSpec spec;
    spec.video = test::AviVideoSpec{};
    spec.video->frames = 15;
    test::AviSoundSpec other;
    other.channels = 1;
    other.bits = 8;
    other.data = test::sound_pattern(8, 1, 1000, 3);
    test::AviSoundSpec sound;
    sound.rate = 22050;
    sound.data = pcm;
    spec.sound = {other, sound};
    spec.index = index;
    const std::string avi_path = Raw("v.avi", test::build_avi(spec).bytes());
    // Track 2 is the second sound stream, the 16-bit one. Track 0 picks the first, the 8-bit
    // stream, as src_bits shows.
    SFilePtr a(SFileOpen(avi_path.c_str(), 0, 0, 0, 0, 0, 2, 0, 0, 0, Record));
    ASSERT_TRUE(a) << (g_messages.empty() ? "" : g_messages.back().first);
    EXPECT_EQ(a->source_kind, SFILE_AVI);
    EXPECT_STREQ(a->kind_name, "AVI");
    EXPECT_EQ(ReadAll(a.get(), 1000), pcm);
    SFilePtr first(SFileOpen(avi_path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->src_bits, 8);
    // Frames 3 to 5 at 15 frames/s: 1470 sample frames each.
    SFilePtr part(SFileOpen(avi_path.c_str(), 0, 0, 0, -3, -5, 2, 0, 0, 0, nullptr));
    ASSERT_TRUE(part);
    // 22050 / 15 = 1470 sample frames per video frame. Frames 3 to 5 therefore run from 2 × 1470
    // to 5 × 1470, at 4 bytes each.
    EXPECT_EQ(ReadAll(part.get(), 4096), std::vector<uint8_t>(pcm.begin() + 2 * 1470 * 4, pcm.begin() + 5 * 1470 * 4));
  }
}

// A Kivo file whose track the compressed sound writer made from a WAV file (lossless DPCM, one
// chunk per frame) gives back the WAV's samples.
TEST_F(SFileTest, KivoTrackMadeFromAWavGivesItsSamples) {
  // Two seconds of 16-bit stereo at 22050 Hz.
  const std::vector<uint8_t> pcm = test::sound_pattern(16, 2, 22050 * 2, 4);
  test::WavSpec wav;
  wav.rate = 22050;
  wav.data = pcm;
  const std::string wav_path = Raw("w.wav", test::build_wav(wav));
  CSFile* writer = CSFileOpen(wav_path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_TRUE(writer);
  const std::string chunks_path = dir_.file("chunks.bin");
  MOXFILE* out = MOXFileCreate(1 << 16, chunks_path.c_str());
  CSFileSetOutput(writer, out);
  std::vector<uint32_t> sizes;
  for (;;) {
    // Each put asks for one 1/15 s period, 5880 bytes. A last chunk of 0 bytes ends the loop.
    ASSERT_EQ(CSFilePut(writer, 22050 * 4 / 15), 1);
    if (writer->last_chunk_bytes == 0) break;
    sizes.push_back(writer->last_chunk_bytes);
  }
  CSFileClose(writer);
  MOXFileClose(out);
  const std::vector<uint8_t> chunks = testing::read_bytes(chunks_path);

  kivo::testing::KivoFileSpec desc;
  desc.frame_rate = -6667;
  desc.audio_format[1] = kivo::testing::audio_format_word(22050, true, true, kivo::testing::TrackCoding::kDpcm);
  size_t at = 0;
  for (const uint32_t size : sizes) {
    kivo::testing::FrameSpec& frame = desc.frames.emplace_back();
    // Each chunk's first 4 bytes are left out of the frame; the rest becomes chunk 2, which is
    // read back below as track 2.
    frame.chunks.push_back({2, std::vector<uint8_t>(chunks.begin() + at + 4, chunks.begin() + at + size)});
    at += size;
  }
  const std::string kivo_path = Raw("w.kvo", kivo::testing::write_kivo(desc).bytes);
  SFilePtr s(SFileOpen(kivo_path.c_str(), 0, 0, 0, 0, 0, 2, 0, 0, 0, Record));
  ASSERT_TRUE(s) << (g_messages.empty() ? "" : g_messages.back().first);
  EXPECT_EQ(ReadAll(s.get(), 5000), pcm);
}

TEST_F(SFileTest, FailuresSayWhy) {
  EXPECT_FALSE(SFileOpen(dir_.file("missing.wav").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Record));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], std::make_pair(std::string("Error opening the audio input file."), 2));
  g_messages.clear();
  EXPECT_FALSE(SFileOpen(Raw("silent.qab", QuabWithSound(3, false)).c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Record));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], std::make_pair(std::string("No sound found in the Quab file."), 2));
  g_messages.clear();
  // Raw data of rate 0 is no sound.
  EXPECT_FALSE(SFileOpen(Raw("zero.raw", {1, 2, 3}).c_str(), 0, 0, 0, 0, 0, 0, 3, 0, 0, Record));
  EXPECT_EQ(g_messages.size(), 1u);
}

}  // namespace
}  // namespace mox
