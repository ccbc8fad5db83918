// Encoder: level mapping, tonality, packets through the decoder (SNR per level), silence, covered
// bytes, hearing-threshold zeroing, determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "audio/common/audio_layout.hpp"
#include "audio/decode/audio_decoder.hpp"
#include "audio/decode/audio_decoder_internal.hpp"
#include "audio/encode/audio_encoder.hpp"
#include "audio/encode/audio_encoder_internal.hpp"
#include "audio/encode/dsp/quant_noise.hpp"
#include "audio/encode/dsp/bin_polar.hpp"
#include "foundation/cpu/cpu.hpp"
#include "audio_test_util.hpp"

namespace mox::audio {
namespace {

struct Coded {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> covered;
  std::vector<int16_t> decoded;  // concatenated decoder output, cut to the input length
  size_t bytes = 0;
};

// Encodes `pcm` completely, filling the whole room each time until the input ends, and decodes every
// packet with a bound of exactly its length.
Coded EncodeDecode(uint32_t rate, uint32_t ch, uint32_t flags, uint32_t level,
                   const std::vector<int16_t>& pcm) {
  Coded out;
  AudioEncoderPtr enc(AudioEncodeOpen(rate, ch, flags));
  AudioDecoderPtr dec(AudioDecodeOpen(rate, ch, flags));
  EXPECT_TRUE(enc && dec);
  if (!enc || !dec) return out;
  const auto* src = reinterpret_cast<const uint8_t*>(pcm.data());
  const size_t total = pcm.size() * 2;
  size_t fed = 0, covered = 0;
  std::vector<int16_t> decoded;
  do {
    uint8_t* buf = nullptr;
    uint32_t room = 0;
    AudioEncodeGetBuffer(enc.get(), &buf, &room);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, total - fed));
    std::memcpy(buf, src + fed, n);
    fed += n;
    const uint8_t* pkt = nullptr;
    uint32_t pkt_bytes = 0, cov = 0;
    AudioEncodePacket(enc.get(), level, n, &pkt, &pkt_bytes, &cov);
    EXPECT_EQ(pkt_bytes % 4, 0u);
    out.packets.emplace_back(pkt, pkt + pkt_bytes);
    out.covered.push_back(cov);
    out.bytes += pkt_bytes;
    covered += cov;
    const int16_t* pcm_out = nullptr;
    uint32_t out_bytes = 0;
    const uint8_t* next = nullptr;
    EXPECT_TRUE(AudioDecodePacket(dec.get(), &pcm_out, &out_bytes, out.packets.back().data(), pkt_bytes, &next));
    EXPECT_EQ(next, out.packets.back().data() + pkt_bytes);
    decoded.insert(decoded.end(), pcm_out, pcm_out + out_bytes / 2);
    if (out.packets.size() > 100000) break;
  } while (covered < total);
  EXPECT_EQ(covered, total);
  decoded.resize(std::min(decoded.size(), pcm.size()));
  out.decoded = std::move(decoded);
  return out;
}

TEST(AudioEncoder, LevelShift) {
  EXPECT_EQ(LevelShift(0), 0.0f);
  EXPECT_EQ(LevelShift(1), 9.0f);
  EXPECT_EQ(LevelShift(4), 36.0f);
  EXPECT_FLOAT_EQ(LevelShift(5), 36.0f + 60.0f / 95.0f);
  EXPECT_FLOAT_EQ(LevelShift(99), 96.0f);
}

TEST(AudioEncoder, BinTonality) {
  const float tonal = -0.43f * std::log(0.05f) - 0.29f;  // about 1
  const float noisy = -0.43f * std::log(0.5f) - 0.29f;   // about 0
  // Predicted exactly: counted as fully tonal, not infinite.
  EXPECT_FLOAT_EQ(BinTonality(100.0f, 100.0f, 1.0f, 1.0f), tonal);
  EXPECT_FLOAT_EQ(BinTonality(100.0f, 100.5f, 1.0f, 1.001f), tonal);
  // Far off: noise-like.
  EXPECT_FLOAT_EQ(BinTonality(100.0f, 10.0f, 1.0f, -2.0f), noisy);
  // Too small to judge.
  EXPECT_FLOAT_EQ(BinTonality(1.0f, 1.0f, 0.0f, 0.0f), noisy);
  // In between: the formula itself.
  const float c = std::sqrt(0.25f * 0.25f + 20.0f * 20.0f) / 220.0f;
  ASSERT_GT(c, 0.05f);
  ASSERT_LT(c, 0.5f);
  EXPECT_FLOAT_EQ(BinTonality(100.0f, 120.0f, 0.0f, 0.25f), -0.43f * std::log(c) - 0.29f);
}

// The SNR of the decoded signal for each level, rate, channel count and variant. The model lets each
// band's noise come within 5.5 + Q dB (noise-like) to about 40 dB (tonal) of its spread energy at
// level 0, so level 0 lands near 15-30 dB on this mix; higher levels lower that offset by up to
// 12 dB and raise the hearing-threshold floor by t / 2 dB, which at level 60 and 99 zeroes most
// coefficients of this signal (level 99 decodes to near silence: SNR about 0 dB). The bounds sit a
// few dB under the measured values; packets never grow with the level.
TEST(AudioEncoder, SnrPerLevel) {
  const uint32_t levels[] = {0, 4, 20, 60, 99};
  const double min_snr[] = {13.0, 11.0, 9.0, 0.5, -0.5};
  std::printf("rate  ch variant | SNR dB (bytes/s) at level 0, 4, 20, 60, 99\n");
  for (uint32_t rate : {22050u, 44100u}) {
    for (uint32_t ch : {1u, 2u}) {
      const std::vector<int16_t> pcm = audio_test::MusicLikeSignal(rate, ch, rate);  // one second
      for (uint32_t flags : {0u, uint32_t{kAudioEncodeDct}}) {
        std::printf("%5u %2u %-7s |", rate, ch, flags ? "DCT" : "RDFT");
        double prev_bytes = 1e30;
        for (int i = 0; i < 5; ++i) {
          const Coded c = EncodeDecode(rate, ch, flags, levels[i], pcm);
          ASSERT_EQ(c.decoded.size(), pcm.size());
          const double snr = audio_test::SnrDb(pcm, c.decoded);
          std::printf(" %6.1f (%6zu)", snr, c.bytes);
          EXPECT_GE(snr, min_snr[i]) << rate << " " << ch << " " << flags << " level " << levels[i];
          EXPECT_LE(double(c.bytes), prev_bytes * 1.02) << "level " << levels[i];
          prev_bytes = double(c.bytes);
        }
        std::printf("\n");
      }
    }
  }
}

TEST(AudioEncoder, Deterministic) {
  const std::vector<int16_t> pcm = audio_test::MusicLikeSignal(44100, 2, 20000, 4);
  for (uint32_t flags : {0u, uint32_t{kAudioEncodeDct}}) {
    const Coded a = EncodeDecode(44100, 2, flags, 4, pcm);
    const Coded b = EncodeDecode(44100, 2, flags, 4, pcm);
    EXPECT_EQ(a.packets, b.packets);
  }
}

// Silence codes every width as 0: per pass two packed floats, the band indices and one 9-bit run
// header per 64 groups of 8 coefficients (2 more bits in the DCT variant), padded to a word.
TEST(AudioEncoder, SilenceGivesTinyPackets) {
  for (uint32_t rate : {11025u, 22050u, 44100u}) {
    for (uint32_t ch : {1u, 2u}) {
      for (uint32_t flags : {0u, uint32_t{kAudioEncodeDct}}) {
        Layout l;
        ASSERT_TRUE(MakeLayout(rate, ch, flags, false, &l));
        const uint32_t groups = (l.n - 2 + 7) / 8;
        const uint64_t bits = (flags ? 2 : 0) + l.passes * (58 + 8 * l.bands + 9 * ((groups + 63) / 64));
        const std::vector<int16_t> pcm(size_t{l.frame_samples()} * 3, 0);
        const Coded c = EncodeDecode(rate, ch, flags, 20, pcm);
        for (const auto& p : c.packets) EXPECT_EQ(p.size(), (bits + 31) / 32 * 4) << rate << " " << ch;
        for (int16_t s : c.decoded) ASSERT_EQ(s, 0);
        // No band has energy above its offset (allowed noise 0) and every quantisation is exact,
        // so the search ends at the coarsest index.
        AudioEncoderPtr enc(AudioEncodeOpen(rate, ch, flags));
        AudioEncodePacket(enc.get(), 0, 0, nullptr, nullptr, nullptr);
        for (uint32_t i = 0; i < l.passes * kCriticalBands; i += kCriticalBands) {
          for (uint32_t b = 0; b < l.bands; ++b) ASSERT_EQ(EncoderLastQuantisers(enc.get())[i + b], 255) << b;
        }
        if (flags) {
          EXPECT_EQ(c.packets[0][0] & 3, 0);  // the two leading bits are zero
        }
      }
    }
  }
}

// Covered bytes: each packet stands for frame - overlap bytes, the last one only for what is left.
TEST(AudioEncoder, CoveredBytesOfShortFills) {
  const uint32_t frame = 8192, overlap = 512;  // 44100 Hz stereo
  struct Case {
    size_t input;
    std::vector<uint32_t> covered;
  };
  const Case cases[] = {
      {frame + 1000, {frame - overlap, 1000 + overlap}},
      {1000, {1000}},
      {frame, {frame - overlap, overlap}},
      {2 * frame - overlap, {frame - overlap, frame - overlap, overlap}},
      {2 * frame - 2 * overlap, {frame - overlap, frame - overlap}},
      {2 * frame - 2 * overlap + 4, {frame - overlap, frame - overlap, 4}},
  };
  for (uint32_t flags : {0u, uint32_t{kAudioEncodeDct}}) {
    for (const Case& c : cases) {
      const std::vector<int16_t> pcm = audio_test::MusicLikeSignal(44100, 2, uint32_t(c.input / 4), 8);
      const Coded out = EncodeDecode(44100, 2, flags, 0, pcm);
      EXPECT_EQ(out.covered, c.covered) << c.input;
      EXPECT_GT(audio_test::SnrDb(pcm, out.decoded), 3.0) << c.input;
    }
  }
}

// The final short fill is padded with its last sample: a constant signal that stops mid-frame keeps
// decoding to the same constant past its end.
TEST(AudioEncoder, ShortFillRepeatsLastSample) {
  const std::vector<int16_t> pcm(3000, 1234);  // 22050 Hz mono: one frame holds 1024 samples
  AudioEncoderPtr enc(AudioEncodeOpen(22050, 1, kAudioEncodeDct));
  AudioDecoderPtr dec(AudioDecodeOpen(22050, 1, kAudioDct));
  size_t fed = 0;
  std::vector<int16_t> out;
  for (int p = 0; p < 4; ++p) {
    uint8_t* buf;
    uint32_t room;
    AudioEncodeGetBuffer(enc.get(), &buf, &room);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, pcm.size() * 2 - fed));
    std::memcpy(buf, reinterpret_cast<const uint8_t*>(pcm.data()) + fed, n);
    fed += n;
    const uint8_t* pkt;
    uint32_t bytes;
    AudioEncodePacket(enc.get(), 0, n, &pkt, &bytes, nullptr);
    const int16_t* s;
    uint32_t sb;
    AudioDecodePacket(dec.get(), &s, &sb, pkt, bytes, nullptr);
    out.insert(out.end(), s, s + sb / 2);
  }
  ASSERT_GT(out.size(), 3500u);
  for (size_t i = 0; i < 3500; ++i) ASSERT_NEAR(out[i], 1234, 3) << i;
}

// A coefficient below the shifted threshold of hearing is coded as 0 even where the band quantiser is
// fine: a quiet high tone survives level 0 but vanishes at level 60.
TEST(AudioEncoder, HearingThresholdZeroesQuietCoefficients) {
  const uint32_t rate = 44100, frames = 2048;
  std::vector<int16_t> pcm(frames);
  for (uint32_t i = 0; i < frames; ++i) pcm[i] = int16_t(std::lround(60.0 * std::sin(2 * 3.14159265 * 15000.0 * i / rate)));
  AudioDecoderPtr dec(AudioDecodeOpen(rate, 1, 0));
  std::vector<float> coeffs(2048);
  auto nonzero = [&](uint32_t level) {
    const Coded c = EncodeDecode(rate, 1, 0, level, pcm);
    ReadPacketCoefficients(dec.get(), c.packets[0].data(), c.packets[0].size(), coeffs.data());
    int count = 0;
    for (size_t j = 2; j < coeffs.size(); ++j) count += coeffs[j] != 0.0f;
    return count;
  };
  EXPECT_GT(nonzero(0), 0);
  EXPECT_EQ(nonzero(60), 0);
}

// Amplitude of the `hz` component of one channel of interleaved PCM, away from the ends.
double ToneAmplitude(const std::vector<int16_t>& pcm, uint32_t ch, uint32_t c, uint32_t rate, double hz) {
  const size_t frames = pcm.size() / ch, skip = frames / 8;
  double re = 0.0, im = 0.0;
  for (size_t i = skip; i < frames - skip; ++i) {
    const double w = 2 * 3.14159265358979323846 * hz * double(i) / rate;
    re += pcm[i * ch + c] * std::cos(w);
    im += pcm[i * ch + c] * std::sin(w);
  }
  return 2.0 * std::hypot(re, im) / double(frames - 2 * skip);
}

// Each channel keeps its own tone in both variants and every rate class: the interleaved spectrum
// carries the difference of the channels mirrored above the channel's half rate, and the model must
// not take it for inaudible high frequencies.
TEST(AudioEncoder, StereoKeepsEachChannelsTone) {
  struct Case {
    uint32_t rate;
    double left_hz, right_hz;
  };
  const Case cases[] = {{44100, 1000.0, 3000.0}, {22050, 1000.0, 3000.0}, {11025, 700.0, 2500.0}};
  for (const Case& k : cases) {
    std::vector<int16_t> pcm(size_t{k.rate} * 2);
    for (uint32_t i = 0; i < k.rate; ++i) {
      const double t = double(i) / k.rate, w = 2 * 3.14159265358979323846;
      pcm[2 * i] = int16_t(std::lround(8000.0 * std::sin(w * k.left_hz * t)));
      pcm[2 * i + 1] = int16_t(std::lround(8000.0 * std::sin(w * k.right_hz * t)));
    }
    for (uint32_t flags : {0u, uint32_t{kAudioEncodeDct}}) {
      const Coded c = EncodeDecode(k.rate, 2, flags, 0, pcm);
      ASSERT_EQ(c.decoded.size(), pcm.size());
      const double hz[2] = {k.left_hz, k.right_hz};
      for (uint32_t ch = 0; ch < 2; ++ch) {
        std::vector<int16_t> ref, got;
        for (size_t i = ch; i < pcm.size(); i += 2) {
          ref.push_back(pcm[i]);
          got.push_back(c.decoded[i]);
        }
        const std::string what = std::to_string(k.rate) + (flags ? " DCT" : " RDFT") + " channel " +
                                 std::to_string(ch);
        EXPECT_GE(audio_test::SnrDb(ref, got), 20.0) << what;
        const double own = ToneAmplitude(c.decoded, 2, ch, k.rate, hz[ch]);
        const double other = ToneAmplitude(c.decoded, 2, ch, k.rate, hz[1 - ch]);
        EXPECT_GT(own, 7000.0) << what;
        EXPECT_LT(20.0 * std::log10(other / own), -30.0) << what;
      }
    }
  }
}

// The hearing threshold is looked up at each coefficient's frequency in its channel. Mono and the
// DCT variant keep the plain j x F / N scale (their packets stay exactly as they were); interleaved
// channels fold every channel rate.
TEST(AudioEncoder, HearingThresholdFrequencies) {
  for (uint32_t rate : {8000u, 11025u, 22050u, 44100u}) {
    for (uint32_t ch : {1u, 2u}) {
      for (uint32_t flags : {0u, uint32_t{kAudioEncodeDct}}) {
        AudioEncoderPtr e(AudioEncodeOpen(rate, ch, flags));
        ASSERT_TRUE(e);
        const Layout& l = EncoderLayout(e.get());
        if (ch == 2 && !flags) continue;
        for (uint32_t j = 0; j < l.n; ++j) {
          const float f = static_cast<float>(uint64_t{j} * l.limit / l.n) * 0.001f * 1.0f;
          const float d = f - 3.3f;
          const float ath = 3.64f * std::pow(f, -0.8f) - 6.5f * std::exp(-0.6f * d * d) + 0.001f * f * f * f * f;
          const float got = EncoderHearingThreshold(e.get(), j);
          ASSERT_EQ(std::memcmp(&ath, &got, sizeof got), 0) << rate << " " << ch << " " << j;
        }
      }
    }
  }
  struct Fold {
    uint32_t rate, ch, j;
    float khz;
  };
  // 44100 Hz stereo: N = 4096, F = 44100; 11025 Hz with 3 channels: N = 1536, F = 16538.
  const Fold folds[] = {{44100, 2, 0, 0.0f},        {44100, 2, 2048, 22.05f}, {44100, 2, 1000, 10.766f},
                        {44100, 2, 3096, 10.766f},  {44100, 2, 4095, 0.010f},  {11025, 3, 512, 5.512f},
                        {11025, 3, 1024, 0.0f},     {11025, 3, 1200, 1.894f}};
  for (const Fold& f : folds) {
    Layout l;
    ASSERT_TRUE(MakeLayout(f.rate, f.ch, 0, false, &l));
    EXPECT_NEAR(ChannelKhz(l, f.j), f.khz, 0.002f) << f.rate << " " << f.ch << " " << f.j;
  }
}

TEST(AudioEncoder, QuantLevelRoundsHalfAwayFromZero) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-40000.0f, 40000.0f);
  for (int i = 0; i < 100000; ++i) {
    float x = u(rng);
    if (i % 3 == 0) x = std::floor(x) + 0.5f;
    if (i % 7 == 0) x = std::nextafter(std::floor(x) + 0.5f, 0.0f);
    const float want = std::round(std::min(std::max(x, -32767.0f), 32767.0f));
    ASSERT_EQ(QuantLevel(x), static_cast<int32_t>(want)) << x;
  }
  EXPECT_EQ(QuantLevel(0.49999997f), 0);
  EXPECT_EQ(QuantLevel(-2.5f), -3);
  EXPECT_EQ(QuantLevel(1e30f), 32767);
}

TEST(AudioEncoder, QuantNoiseKernelsMatchScalar) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(700);
  for (size_t i = 0; i < v.size(); ++i) v[i] = u(rng) * (i % 4 == 0 ? 3e7f : 2000.0f);
  for (uint32_t count : {0u, 1u, 2u, 6u, 8u, 30u, 700u}) {
    for (uint32_t q : {0u, 13u, 64u, 128u, 255u}) {
      const float s = BandScale(q);
      ASSERT_EQ(QuantNoiseScalar(v.data(), count, s), QuantNoiseSse2(v.data(), count, s)) << count << " " << q;
    }
  }
  ScopedCpuMask scalar(0);
  EXPECT_EQ(GetQuantNoise(), &QuantNoiseScalar);
}

TEST(AudioEncoder, PolyAtan2IsAccurate) {
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const float scale = std::exp2(float(int(rng() % 40)) - 20.0f);
    float x = u(rng) * scale, y = u(rng) * scale;
    if (i % 11 == 0) x = 0.0f;
    if (i % 13 == 0) y = 0.0f;
    if (x == 0.0f && y == 0.0f) continue;
    worst = std::max(worst, std::fabs(double(PolyAtan2(y, x)) - std::atan2(double(y), double(x))));
  }
  EXPECT_LT(worst, 5e-7);
  EXPECT_NEAR(PolyAtan2(1.0f, 0.0f), 1.5707963f, 2e-7);
  EXPECT_NEAR(PolyAtan2(0.0f, -1.0f), 3.1415927f, 3e-7);
  EXPECT_NEAR(PolyAtan2(-1.0f, -1.0f), -2.3561945f, 3e-7);
}

TEST(AudioEncoder, SpectrumPolarKernelsMatchScalar) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (uint32_t half : {2u, 5u, 8u, 256u, 1023u, 2048u}) {
    std::vector<float> a(2 * half);
    for (size_t i = 0; i < a.size(); ++i) {
      const int kind = static_cast<int>(rng() % 6);
      a[i] = kind == 0 ? 0.0f : kind == 1 ? u(rng) * 0.02f : u(rng) * 1e5f;
    }
    std::vector<float> p0(half), m0(half), f0(half), p1(half), m1(half), f1(half);
    SpectrumPolarScalar(a.data(), half, p0.data(), m0.data(), f0.data());
    SpectrumPolarSse2(a.data(), half, p1.data(), m1.data(), f1.data());
    for (uint32_t k = 1; k < half; ++k) {
      ASSERT_EQ(std::memcmp(&p0[k], &p1[k], 4), 0) << half << " " << k;
      ASSERT_EQ(std::memcmp(&m0[k], &m1[k], 4), 0) << half << " " << k;
      ASSERT_EQ(std::memcmp(&f0[k], &f1[k], 4), 0) << half << " " << k << " " << f0[k] << " " << f1[k];
      const float re = a[2 * k], im = a[2 * k + 1];
      if (re * re + im * im <= 0.0005f) {
        ASSERT_EQ(p0[k], 0.0005f);
        ASSERT_EQ(f0[k], 0.0f);
      }
    }
  }
  ScopedCpuMask scalar(0);
  EXPECT_EQ(GetSpectrumPolar(), &SpectrumPolarScalar);
}

TEST(AudioEncoder, OpenLimitsAndNullArguments) {
  EXPECT_EQ(AudioEncodeOpen(44100, 3, 0), nullptr);
  EXPECT_EQ(AudioEncodeOpen(44100, 0, 0), nullptr);
  EXPECT_EQ(AudioEncodeOpen(16000, 3, kAudioEncodeDct), nullptr);
  AudioEncoderPtr e(AudioEncodeOpen(16000, 1, 0));
  ASSERT_TRUE(e);
  uint32_t room = 0;
  AudioEncodeGetBuffer(e.get(), nullptr, &room);
  EXPECT_EQ(room, 1024u);
  // More bytes than the room count as the room; null outputs are allowed.
  AudioEncodePacket(e.get(), 4, 1u << 30, nullptr, nullptr, nullptr);
  AudioEncodeGetBuffer(e.get(), nullptr, &room);
  EXPECT_EQ(room, 1024u - 64u);
  AudioEncodeGetBuffer(nullptr, nullptr, nullptr);
  AudioEncodePacket(nullptr, 0, 0, nullptr, nullptr, nullptr);
  AudioEncodeClose(nullptr);
}

}  // namespace
}  // namespace mox::audio
