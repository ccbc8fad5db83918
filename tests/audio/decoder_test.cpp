// Decoder: coefficient syntax, band switching, transforms, output conversion, cross-fade, the
// reported packet end and the read bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "audio/common/audio_layout.hpp"
#include "audio/decode/audio_decoder.hpp"
#include "audio/decode/audio_decoder_internal.hpp"
#include "audio/decode/dsp/pcm_convert.hpp"
#include "audio_test_util.hpp"
#include "foundation/cpu/cpu.hpp"

namespace mox::audio {
namespace {

using audio_test::PacketWriter;

struct Decoded {
  std::vector<int16_t> samples;
  uint32_t bytes = 0;
  size_t consumed = 0;
  bool whole = false;
};

// Decodes from an exactly sized heap copy, so ASan sees any read past the bound.
Decoded Decode(AudioDecoder* d, const std::vector<uint8_t>& packet, size_t bound) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bound ? bound : 1]);
  if (!packet.empty()) std::memcpy(copy.get(), packet.data(), std::min(bound, packet.size()));
  if (bound > packet.size()) std::memset(copy.get() + packet.size(), 0xA5, bound - packet.size());
  const int16_t* pcm = nullptr;
  const uint8_t* next = nullptr;
  Decoded out;
  out.whole = AudioDecodePacket(d, &pcm, &out.bytes, copy.get(), bound, &next);
  out.consumed = static_cast<size_t>(next - copy.get());
  const uint32_t frame = DecoderLayout(d).frame_samples();
  out.samples.assign(pcm, pcm + frame);
  return out;
}
Decoded Decode(AudioDecoder* d, const std::vector<uint8_t>& packet) { return Decode(d, packet, packet.size()); }

std::vector<float> Coefficients(AudioDecoder* d, const std::vector<uint8_t>& packet, uint64_t* bits) {
  const Layout& l = DecoderLayout(d);
  std::vector<float> c(size_t{l.n} * l.passes, -999.0f);
  *bits = ReadPacketCoefficients(d, packet.data(), packet.size(), c.data());
  return c;
}

// Header of one pass: two packed floats and the band indices.
void PutHeader(PacketWriter& w, const Layout& l, float c0, float c1, const std::vector<uint8_t>& q) {
  w.Put(PackFloat(c0), 29);
  w.Put(PackFloat(c1), 29);
  for (uint32_t b = 0; b < l.bands; ++b) w.Put(q.empty() ? 0 : q[b], 8);
}

// The rest of a pass (from coefficient j) as zero-width runs of 64 groups.
void PutSilenceFrom(PacketWriter& w, uint32_t j, uint32_t n) {
  while (j < n) {
    w.PutRun(15, 0);
    j += 512;
  }
}

TEST(AudioDecoder, OpenLimits) {
  EXPECT_EQ(AudioDecodeOpen(44100, 0, 0), nullptr);
  EXPECT_EQ(AudioDecodeOpen(44100, 3, 0), nullptr);
  EXPECT_EQ(AudioDecodeOpen(22050, 3, kAudioDct), nullptr);
  AudioDecoderPtr d(AudioDecodeOpen(44100, 2, 0));
  ASSERT_TRUE(d);
  EXPECT_EQ(AudioDecodePacketBytes(d.get()), 3840u * 2);
  AudioDecoderPtr m(AudioDecodeOpen(22050, 1, 0));
  EXPECT_EQ(AudioDecodePacketBytes(m.get()), 960u * 2);
  AudioDecoderPtr z(AudioDecodeOpen(0, 1, 0));  // rate 0: lowest class, no bands
  ASSERT_TRUE(z);
  EXPECT_EQ(DecoderLayout(z.get()).bands, 0u);
  Decode(z.get(), {});
  EXPECT_FALSE(AudioDecodePacket(nullptr, nullptr, nullptr, nullptr, 0, nullptr));
}

// A zero-width run yields zeros and takes no magnitude bits; a magnitude 0 takes no sign bit; the
// band scale changes at each band start, also inside a run.
TEST(AudioDecoder, RunsWidthsSignsAndBandSwitching) {
  AudioDecoderPtr d(AudioDecodeOpen(22050, 1, 0));
  const Layout& l = DecoderLayout(d.get());  // N = 1024, edges 1, 4, 9 ...
  std::vector<uint8_t> q(l.bands, 0);
  q[0] = 10;
  q[1] = 20;
  q[2] = 30;
  PacketWriter w;
  PutHeader(w, l, 3.0f, -0.5f, q);
  // Coefficients 2..9: width 0.
  w.PutRun(-1, 0);
  // 10..25 (two groups): width 3. Band 1 starts at 8, band 2 at 18.
  w.PutRun(0, 3);
  const int32_t levels[16] = {5, 0, -7, 1, 0, 0, -1, 2, 3, -3, 0, 4, 7, -6, 1, 0};
  for (int32_t v : levels) w.PutLevel(v, 3);
  PutSilenceFrom(w, 26, l.n);
  const std::vector<uint8_t> packet = w.bytes();

  uint64_t bits = 0;
  const std::vector<float> c = Coefficients(d.get(), packet, &bits);
  EXPECT_EQ(bits, w.bits());
  EXPECT_EQ(c[0], 3.0f);
  EXPECT_EQ(c[1], -0.5f);
  for (int j = 2; j < 10; ++j) EXPECT_EQ(c[j], 0.0f) << j;
  for (int j = 10; j < 26; ++j) {
    const float scale = BandScale(j < 18 ? 20 : 30);
    EXPECT_EQ(c[j], static_cast<float>(levels[j - 10]) * scale) << j;
  }
  for (uint32_t j = 26; j < l.n; ++j) ASSERT_EQ(c[j], 0.0f) << j;
}

// After a zero run, every band whose start lies below the run's end has been entered.
TEST(AudioDecoder, ZeroRunEntersBandsItSpans) {
  AudioDecoderPtr d(AudioDecodeOpen(22050, 1, 0));
  const Layout& l = DecoderLayout(d.get());  // band starts 2, 8, 18, 26, 36, 46, ...
  std::vector<uint8_t> q(l.bands);
  for (uint32_t b = 0; b < l.bands; ++b) q[b] = static_cast<uint8_t>(5 * b + 1);
  PacketWriter w;
  PutHeader(w, l, 0, 0, q);
  w.PutRun(3, 0);  // 5 groups: coefficients 2..41 zero; bands 0..4 entered
  w.PutRun(-1, 2);  // 42..49: band 4 up to 45, band 5 from 46
  for (int i = 0; i < 8; ++i) w.PutLevel(1, 2);
  PutSilenceFrom(w, 50, l.n);
  uint64_t bits = 0;
  const std::vector<float> c = Coefficients(d.get(), w.bytes(), &bits);
  ASSERT_EQ(2 * l.edges[4], 36u);
  ASSERT_EQ(2 * l.edges[5], 46u);
  for (int j = 42; j < 46; ++j) EXPECT_EQ(c[j], BandScale(q[4])) << j;
  for (int j = 46; j < 50; ++j) EXPECT_EQ(c[j], BandScale(q[5])) << j;
}

// A run that would pass coefficient N - 1 is cut at N; in the DCT variant with two channels the
// packet starts with 2 ignored bits and channel 1 follows channel 0's last run without padding.
TEST(AudioDecoder, RunCutAtNAndDctStereoBackToBack) {
  AudioDecoderPtr d(AudioDecodeOpen(11025, 2, kAudioDct));
  const Layout& l = DecoderLayout(d.get());
  ASSERT_EQ(l.n, 512u);
  ASSERT_EQ(l.passes, 2u);
  std::mt19937 rng(3);
  std::vector<int32_t> lv0(l.n), lv1(l.n);
  PacketWriter w;
  w.Put(3, 2);  // ignored, whatever they hold
  // Channel 0: coefficients 2..505 in 63 one-group runs of width 4, then a 64-group run of width 2
  // that covers only 506..511.
  PutHeader(w, l, 100.0f, -7.0f, {});
  uint32_t j = 2;
  for (int g = 0; g < 63; ++g) {
    w.PutRun(-1, 4);
    for (int i = 0; i < 8; ++i, ++j) {
      lv0[j] = static_cast<int32_t>(rng() % 31) - 15;
      w.PutLevel(lv0[j], 4);
    }
  }
  ASSERT_EQ(j, 506u);
  w.PutRun(15, 2);
  for (; j < l.n; ++j) {
    lv0[j] = static_cast<int32_t>(rng() % 7) - 3;
    w.PutLevel(lv0[j], 2);
  }
  // Channel 1 right behind it.
  PutHeader(w, l, -50.0f, 2.0f, {});
  w.PutRun(-1, 5);
  for (j = 2; j < 10; ++j) {
    lv1[j] = static_cast<int32_t>(rng() % 63) - 31;
    w.PutLevel(lv1[j], 5);
  }
  PutSilenceFrom(w, 10, l.n);
  ASSERT_NE(w.bits() % 32, 0u);
  const std::vector<uint8_t> packet = w.bytes();

  uint64_t bits = 0;
  const std::vector<float> c = Coefficients(d.get(), packet, &bits);
  EXPECT_EQ(bits, w.bits());
  EXPECT_EQ(c[0], 100.0f);
  EXPECT_EQ(c[1], -7.0f);
  EXPECT_EQ(c[l.n], -50.0f);
  EXPECT_EQ(c[l.n + 1], 2.0f);
  for (j = 2; j < l.n; ++j) {
    ASSERT_EQ(c[j], static_cast<float>(lv0[j])) << j;
    ASSERT_EQ(c[l.n + j], static_cast<float>(lv1[j])) << j;
  }

  // Output: sample 2n is channel 0's x[n], 2n + 1 channel 1's.
  const Decoded out = Decode(d.get(), packet);
  EXPECT_TRUE(out.whole);
  EXPECT_EQ(out.consumed, packet.size());
  const std::vector<double> x0 = audio_test::ReferenceInverseDct(c.data(), l.n);
  const std::vector<double> x1 = audio_test::ReferenceInverseDct(c.data() + l.n, l.n);
  const double scale = 2.0 / std::sqrt(double(l.n));
  for (uint32_t n = 0; n < l.n; ++n) {
    ASSERT_NEAR(out.samples[2 * n], std::clamp(x0[n] * scale, -32768.0, 32767.0), 1.0) << n;
    ASSERT_NEAR(out.samples[2 * n + 1], std::clamp(x1[n] * scale, -32768.0, 32767.0), 1.0) << n;
  }
}

// Random packets of every rate class, variant and channel count decode to the transform definitions
// (checked in double precision; the float transform may differ from it by rounding only).
TEST(AudioDecoder, TransformsMatchDefinitions) {
  std::mt19937 rng(11);
  for (uint32_t rate : {44100u, 22050u, 11025u}) {
    for (uint32_t ch : {1u, 2u}) {
      for (uint32_t flags : {0u, uint32_t{kAudioDct}}) {
        AudioDecoderPtr d(AudioDecodeOpen(rate, ch, flags));
        ASSERT_TRUE(d);
        const Layout& l = DecoderLayout(d.get());
        PacketWriter w;
        if (flags) w.Put(0, 2);
        for (uint32_t p = 0; p < l.passes; ++p) {
          std::vector<uint8_t> q(l.bands);
          for (auto& v : q) v = static_cast<uint8_t>(rng() % 30);
          PutHeader(w, l, float(int(rng() % 20001) - 10000), float(int(rng() % 2001) - 1000), q);
          for (uint32_t j = 2; j < l.n; j += 8) {
            const uint32_t width = rng() % 5;
            w.PutRun(-1, width);
            for (uint32_t i = 0; i < 8 && j + i < l.n && width; ++i)
              w.PutLevel(static_cast<int32_t>(rng() % (1u << width)) * (rng() & 1 ? -1 : 1), width);
          }
        }
        const std::vector<uint8_t> packet = w.bytes();
        uint64_t bits = 0;
        const std::vector<float> c = Coefficients(d.get(), packet, &bits);
        ASSERT_EQ(bits, w.bits());
        const Decoded out = Decode(d.get(), packet);
        ASSERT_TRUE(out.whole);
        const double scale = 2.0 / std::sqrt(double(l.n));
        std::vector<double> want(l.frame_samples());
        for (uint32_t p = 0; p < l.passes; ++p) {
          const float* a = c.data() + size_t{p} * l.n;
          const std::vector<double> x =
              flags ? audio_test::ReferenceInverseDct(a, l.n) : audio_test::ReferenceInverseRdft(a, l.n);
          for (uint32_t n = 0; n < l.n; ++n) want[size_t{n} * l.passes + p] = x[n] * scale;
        }
        int off_by_one = 0;
        for (size_t i = 0; i < want.size(); ++i) {
          const double v = std::clamp(want[i], -32768.0, 32767.0);
          ASSERT_NEAR(out.samples[i], v, 1.0) << rate << " " << ch << " " << flags << " @" << i;
          off_by_one += std::fabs(out.samples[i] - std::nearbyint(v)) > 0;
        }
        EXPECT_LT(off_by_one, int(want.size() / 50)) << rate << " " << ch << " " << flags;
      }
    }
  }
}

// A packet with only coefficient 0 set: RDFT output is the constant a0 / 2 x 2 / sqrt(N).
std::vector<uint8_t> DcPacket(const Layout& l, float a0) {
  PacketWriter w;
  if (l.dct()) w.Put(0, 2);
  for (uint32_t p = 0; p < l.passes; ++p) {
    PutHeader(w, l, a0, 0.0f, {});
    PutSilenceFrom(w, 2, l.n);
  }
  return w.bytes();
}

// Rounding is to nearest with ties to even; N = 1024 makes the output exactly a0 / 32.
TEST(AudioDecoder, RoundsHalfToEven) {
  const struct {
    float a0;
    int16_t want;
  } cases[] = {{80.0f, 2}, {112.0f, 4}, {-80.0f, -2}, {-112.0f, -4}, {48.0f, 2}, {16.0f, 0}, {17.0f, 1}};
  for (const auto& c : cases) {
    AudioDecoderPtr d(AudioDecodeOpen(22050, 1, 0));
    const Decoded out = Decode(d.get(), DcPacket(DecoderLayout(d.get()), c.a0));
    for (int16_t s : out.samples) ASSERT_EQ(s, c.want) << c.a0;
  }
}

// Values beyond 16 bits saturate; the clamp happens in floating point before any integer conversion,
// so values beyond 32 (and 64) bits saturate the right way too.
TEST(AudioDecoder, SaturatesFarOutsideSixteenBits) {
  for (uint32_t flags : {0u, uint32_t{kAudioDct}}) {
    AudioDecoderPtr d(AudioDecodeOpen(22050, 1, flags));
    const Layout& l = DecoderLayout(d.get());
    // Coefficient 2 at the largest magnitude and band scale: a cosine of amplitude ~2.6e21.
    std::vector<uint8_t> q(l.bands, 255);
    PacketWriter w;
    if (flags) w.Put(0, 2);
    PutHeader(w, l, 0.0f, 0.0f, q);
    w.PutRun(-1, 15);
    w.PutLevel(32767, 15);
    for (int i = 1; i < 8; ++i) w.PutLevel(0, 15);
    PutSilenceFrom(w, 10, l.n);
    const Decoded out = Decode(d.get(), w.bytes());
    int high = 0, low = 0;
    for (int16_t s : out.samples) {
      high += s == 32767;
      low += s == -32768;
    }
    EXPECT_GT(high, int(l.n) / 4) << flags;
    EXPECT_GT(low, int(l.n) / 4) << flags;
    EXPECT_EQ(out.samples[0], 32767) << flags;  // cos(0) > 0 in both transforms
  }
  AudioDecoderPtr d(AudioDecodeOpen(22050, 1, 0));
  const Layout& l = DecoderLayout(d.get());
  const Decoded pos = Decode(d.get(), DcPacket(l, 4.0e6f));
  for (int16_t s : pos.samples) ASSERT_EQ(s, 32767);
  AudioDecoderPtr fresh(AudioDecodeOpen(22050, 1, 0));  // no fade against the positive tail
  const Decoded neg = Decode(fresh.get(), DcPacket(l, -4.0e6f));
  for (int16_t s : neg.samples) ASSERT_EQ(s, -32768);
}

// The first packet after open is output as it is; the next one starts with the held-back samples and
// fades linearly into its own, rounding toward minus infinity.
TEST(AudioDecoder, CrossFade) {
  for (uint32_t ch : {1u, 2u}) {
    AudioDecoderPtr d(AudioDecodeOpen(22050, ch, 0));
    const Layout& l = DecoderLayout(d.get());
    const uint32_t frame = l.frame_samples(), L = l.overlap_samples();
    const float k = std::sqrt(float(l.n));  // RDFT output of a DC-only packet: a0 / sqrt(N)
    const Decoded first = Decode(d.get(), DcPacket(l, -1001.0f * k));
    EXPECT_EQ(first.bytes, 2 * (frame - L));
    for (uint32_t i = 0; i < frame; ++i) ASSERT_EQ(first.samples[i], -1001) << i;  // no fade
    const Decoded second = Decode(d.get(), DcPacket(l, 333.0f * k));
    EXPECT_EQ(second.samples[0], -1001);
    for (uint32_t i = 0; i < L; ++i) {
      const int32_t mix = -1001 * int32_t(L - i) + 333 * int32_t(i);
      const int32_t want = int32_t(std::floor(double(mix) / L));
      ASSERT_EQ(second.samples[i], want) << i;
    }
    for (uint32_t i = L; i < frame; ++i) ASSERT_EQ(second.samples[i], 333) << i;
  }
}

// The reported end counts the words from which a bit was taken: a packet that ends exactly on a word
// boundary does not count the following word, even though the reader has buffered it.
TEST(AudioDecoder, PacketEndCountsOnlyWordsTaken) {
  AudioDecoderPtr d(AudioDecodeOpen(11025, 1, 0));
  const Layout& l = DecoderLayout(d.get());  // N = 512, B = 20: header 58 + 160 bits
  for (uint32_t width = 1; width <= 6; ++width) {
    PacketWriter w;
    PutHeader(w, l, 1.0f, 1.0f, {});
    w.PutRun(-1, width);
    for (int i = 0; i < 8; ++i) w.PutLevel(0, width);
    PutSilenceFrom(w, 10, l.n);  // one more 64-group run
    const uint64_t bits = w.bits();
    std::vector<uint8_t> packet = w.bytes();
    const size_t words = (bits + 31) / 32;
    ASSERT_EQ(packet.size(), words * 4);
    if (width == 3) {
      ASSERT_EQ(bits % 32, 0u);  // this case ends exactly on a boundary
    }
    // Another packet follows in the bound.
    packet.insert(packet.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78});
    const Decoded out = Decode(d.get(), packet);
    EXPECT_TRUE(out.whole);
    EXPECT_EQ(out.consumed, words * 4) << width;
  }
}

// The decoder never reads past the bound; bits past it read as zero, so a cut packet decodes like
// the same packet padded with zeros, and the end it reports stays inside the bound.
TEST(AudioDecoder, BoundedReadsAndTruncation) {
  std::mt19937 rng(5);
  for (uint32_t flags : {0u, uint32_t{kAudioDct}}) {
    AudioDecoderPtr ref(AudioDecodeOpen(22050, 2, flags));
    const Layout& l = DecoderLayout(ref.get());
    PacketWriter w;
    if (flags) w.Put(0, 2);
    for (uint32_t p = 0; p < l.passes; ++p) {
      PutHeader(w, l, 1000.0f, -1000.0f, std::vector<uint8_t>(l.bands, 40));
      for (uint32_t j = 2; j < l.n; j += 8) {
        w.PutRun(-1, 6);
        for (uint32_t i = 0; i < 8 && j + i < l.n; ++i) w.PutLevel(int32_t(rng() % 63) - 31, 6);
      }
    }
    const std::vector<uint8_t> packet = w.bytes();
    for (size_t cut : {size_t{0}, size_t{1}, size_t{5}, size_t{30}, size_t{31}, packet.size() / 3,
                       packet.size() - 5, packet.size() - 1}) {
      AudioDecoderPtr a(AudioDecodeOpen(22050, 2, flags));
      AudioDecoderPtr b(AudioDecodeOpen(22050, 2, flags));
      const std::vector<uint8_t> head(packet.begin(), packet.begin() + cut);
      const Decoded cut_out = Decode(a.get(), head, cut);
      std::vector<uint8_t> padded = head;
      padded.resize(packet.size() + 64, 0);
      const Decoded pad_out = Decode(b.get(), padded);
      EXPECT_EQ(cut_out.whole, w.bits() <= cut * 8) << cut;
      EXPECT_LE(cut_out.consumed, cut);
      EXPECT_EQ(cut_out.samples, pad_out.samples) << cut;
    }
    const Decoded whole = Decode(ref.get(), packet);
    EXPECT_TRUE(whole.whole);
    EXPECT_EQ(whole.consumed, packet.size());
  }
}

TEST(AudioDecoder, UnalignedPacket) {
  AudioDecoderPtr a(AudioDecodeOpen(44100, 2, 0));
  AudioDecoderPtr b(AudioDecodeOpen(44100, 2, 0));
  const Layout& l = DecoderLayout(a.get());
  PacketWriter w;
  PutHeader(w, l, 5000.0f, 0.0f, std::vector<uint8_t>(l.bands, 30));
  for (uint32_t j = 2; j < l.n; j += 8) {
    w.PutRun(-1, 3);
    for (uint32_t i = 0; i < 8 && j + i < l.n; ++i) w.PutLevel(int32_t(i) - 4, 3);
  }
  const std::vector<uint8_t> packet = w.bytes();
  std::vector<uint8_t> shifted(packet.size() + 3);
  std::memcpy(shifted.data() + 3, packet.data(), packet.size());
  const int16_t* pa = nullptr;
  const int16_t* pb = nullptr;
  const uint8_t* next = nullptr;
  AudioDecodePacket(a.get(), &pa, nullptr, packet.data(), packet.size(), nullptr);
  AudioDecodePacket(b.get(), &pb, nullptr, shifted.data() + 3, packet.size(), &next);
  EXPECT_EQ(next, shifted.data() + 3 + packet.size());
  EXPECT_EQ(std::memcmp(pa, pb, l.frame_bytes()), 0);
}

// Decoders of every size opened and used on several threads at once (the transform plans are made
// once per size under a lock) decode exactly as on one thread.
TEST(AudioDecoder, ThreadsOpenAndDecodeConcurrently) {
  struct Config {
    uint32_t rate, ch, flags;
  };
  const Config configs[] = {{44100, 2, 0}, {44100, 2, kAudioDct}, {22050, 3, 0}, {11025, 1, kAudioDct},
                            {32000, 2, 0},  {16000, 7, 0},          {48000, 1, kAudioDct}};
  std::vector<std::vector<uint8_t>> packets;
  std::mt19937 rng(8);
  for (const Config& c : configs) {
    Layout l;
    ASSERT_TRUE(MakeLayout(c.rate, c.ch, c.flags, true, &l));
    PacketWriter w;
    if (c.flags) w.Put(0, 2);
    for (uint32_t p = 0; p < l.passes; ++p) {
      PutHeader(w, l, 500.0f, 20.0f, std::vector<uint8_t>(l.bands, 25));
      for (uint32_t j = 2; j < l.n; j += 8) {
        w.PutRun(-1, 3);
        for (uint32_t i = 0; i < 8 && j + i < l.n; ++i) w.PutLevel(int32_t(rng() % 15) - 7, 3);
      }
    }
    packets.push_back(w.bytes());
  }
  // The threads run first, so that they also make the plans of the unusual sizes concurrently.
  std::vector<std::vector<std::vector<int16_t>>> got(4, std::vector<std::vector<int16_t>>(std::size(configs)));
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (size_t k = 0; k < std::size(configs); ++k) {
          const size_t i = (k + t) % std::size(configs);
          AudioDecoderPtr d(AudioDecodeOpen(configs[i].rate, configs[i].ch, configs[i].flags));
          if (!d) {
            ++failures[t];
            continue;
          }
          std::vector<int16_t> out = Decode(d.get(), packets[i]).samples;
          if (round > 0 && out != got[t][i]) ++failures[t];
          got[t][i] = std::move(out);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < std::size(configs); ++i) {
    AudioDecoderPtr d(AudioDecodeOpen(configs[i].rate, configs[i].ch, configs[i].flags));
    const std::vector<int16_t> want = Decode(d.get(), packets[i]).samples;
    for (int t = 0; t < 4; ++t) EXPECT_EQ(got[t][i], want) << i;
  }
  for (int f : failures) EXPECT_EQ(f, 0);
}

// The SSE2 conversion kernels give exactly the scalar results.
TEST(AudioDecoder, ConversionKernelsMatchScalar) {
  std::mt19937 rng(9);
  std::vector<float> y0(1027), y1(1027);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (size_t i = 0; i < y0.size(); ++i) {
    const int kind = static_cast<int>(i % 5);
    float v = u(rng) * (kind == 0 ? 70000.0f : kind == 1 ? 1e30f : 40000.0f);
    if (kind == 2) v = std::floor(v) + 0.5f;  // ties
    y0[i] = v;
    y1[i] = -v * 0.75f;
  }
  for (float scale : {1.0f, 0.0625f, 0.044194173f}) {
    std::vector<int16_t> a(2 * y0.size()), b(2 * y0.size());
    for (size_t count : {size_t{0}, size_t{3}, size_t{8}, size_t{1027}}) {
      PcmConvertMonoScalar(y0.data(), a.data(), count, scale);
      PcmConvertMonoSse2(y0.data(), b.data(), count, scale);
      ASSERT_EQ(a, b);
      PcmConvertPairScalar(y0.data(), y1.data(), a.data(), count, scale);
      PcmConvertPairSse2(y0.data(), y1.data(), b.data(), count, scale);
      ASSERT_EQ(a, b);
    }
  }
  // The masked path is the scalar one.
  ScopedCpuMask scalar(0);
  EXPECT_EQ(GetPcmConvertDsp().mono, &PcmConvertMonoScalar);
}

// Decoding with SIMD switched off stays within rounding of the SIMD result (FFTW's own vector code
// is switched off too, which may change the last bit of a float).
TEST(AudioDecoder, ScalarPathAgrees) {
  PacketWriter w;
  AudioDecoderPtr probe(AudioDecodeOpen(44100, 2, 0));
  const Layout& l = DecoderLayout(probe.get());
  PutHeader(w, l, 5000.0f, 300.0f, std::vector<uint8_t>(l.bands, 45));
  std::mt19937 rng(2);
  for (uint32_t j = 2; j < l.n; j += 8) {
    w.PutRun(-1, 4);
    for (uint32_t i = 0; i < 8 && j + i < l.n; ++i) w.PutLevel(int32_t(rng() % 31) - 15, 4);
  }
  const Decoded simd = Decode(probe.get(), w.bytes());
  ScopedCpuMask scalar(0);
  AudioDecoderPtr d(AudioDecodeOpen(44100, 2, 0));
  const Decoded plain = Decode(d.get(), w.bytes());
  for (size_t i = 0; i < simd.samples.size(); ++i) ASSERT_NEAR(simd.samples[i], plain.samples[i], 1) << i;
}

}  // namespace
}  // namespace mox::audio
