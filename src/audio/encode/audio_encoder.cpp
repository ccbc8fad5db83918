// Psychoacoustic transform audio encoder.
//
// Per packet and channel pass: the frame (faded at both ends) goes through a forward real DFT, and a
// masking model on that spectrum picks one quantiser index per band: band energies and a per-bin
// tonality estimate (how well magnitude and phase follow from the two previous packets) are spread
// over neighbouring bands, give an allowed noise level per band, and a bisection over the 256 band
// scales finds the coarsest one whose quantisation noise stays within it. A floor from the absolute
// threshold of hearing, shifted by the level, then raises the index of bands nobody could hear. The
// unfaded frame is transformed again for coding (real DFT or DCT), quantised with those scales
// (coefficients under the shifted hearing threshold become 0), and written as groups of 8 sharing a
// bit width, with runs of equal-width groups merged greedily.
//
// In the interleaved (RDFT) layout the spectrum of several channels holds their sum below the
// channel's half rate and their differences mirrored above it; the hearing threshold is looked up at
// the frequency a coefficient stands for in its channel, so the differences are coded like the sum.
//
// Unpredictability below 0.05 (a bin whose magnitude and phase were predicted almost exactly) is
// counted as fully tonal: c is limited to 0.05 .. 0.5. A steady sinusoid is what such a bin is,
// and the tonality formula stays inside 0 .. 1 (at c = 0 it would be infinite).
#include "audio/encode/audio_encoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "audio/common/audio_layout.hpp"
#include "audio/common/audio_transform.hpp"
#include "audio/common/planned.hpp"
#include "audio/encode/audio_encoder_internal.hpp"
#include "audio/encode/dsp/quant_noise.hpp"
#include "audio/encode/dsp/bin_polar.hpp"
#include "moxtools/memory.h"

static_assert(std::endian::native == std::endian::little, "PCM buffers are little-endian");

namespace mox {

struct AudioEncoder {
  uint32_t transform_length;  // N
  uint32_t frame_bytes;       // 2 x base x channels
  uint32_t overlap_bytes;     // frame bytes / 16
  uint32_t channel_passes;
  uint32_t flags;
  float transform_scale;      // 1 / sqrt(N)
  float tonal_offset;         // Q
  uint8_t* samples;           // frame bytes of 16-bit interleaved input
  uint8_t* packet;            // packet_capacity bytes
  uint32_t first_packet;
  uint32_t band_count;
  uint64_t bytes_accounted;
  uint64_t bytes_submitted;
  uint32_t* band_edges;       // band_count + 1
  float* spread_norm;         // band_count
  float* history;             // per pass: |X| and phase one packet back, then two packets back
  float* hearing;             // N, dB
  float* band_min_hearing;    // band_count, dB
  // Derived from the above, for speed.
  float* hearing_power;       // N: 10^((hearing + t) / 10) for hearing_shift
  float hearing_shift;        // t the powers were made for (NaN: none yet)
  uint32_t packet_capacity;
  uint8_t last_q[2 * audio::kCriticalBands];
  const audio::TransformPlan* forward_rdft;
  const audio::TransformPlan* forward_dct;
  audio::Layout layout;
};

namespace audio {
namespace {

// Spreading function S(d), d = receiving band - contributing band, from -3 to 7 (0 elsewhere).
constexpr int kSpreadLow = -3;
constexpr float kSpread[11] = {3.8e-6f,  0.0010497f, 0.13477009f, 1.0f,   0.07875f, 0.0146941f,
                               0.0052495f, 0.0005273f, 5.07e-5f,    4.8e-6f, 4.0e-7f};

inline float Spread(int d) {
  const int i = d - kSpreadLow;
  return (i >= 0 && i < 11) ? kSpread[i] : 0.0f;
}

// 1 / 10^(q x 0.0664): the coding quantiser's inverse band scale.
const std::array<float, 256>& InverseScaleTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int q = 0; q < 256; ++q) t[q] = static_cast<float>(1.0 / std::pow(10.0, q * 0.664 * 0.1));
    return t;
  }();
  return table;
}

inline uint32_t BitLength(uint32_t v) { return v ? 32 - static_cast<uint32_t>(__builtin_clz(v)) : 0; }

// LSB-first writer into 32-bit little-endian words. Bounded by the buffer: the buffer always has
// room for the largest packet, the check only guards against a broken invariant.
class BitWriter {
 public:
  BitWriter(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}
  // n <= 32
  void Put(uint32_t value, unsigned n) {
    acc_ |= uint64_t{value} << count_;
    count_ += n;
    if (count_ >= 32) {
      Store(static_cast<uint32_t>(acc_));
      acc_ >>= 32;
      count_ -= 32;
    }
  }
  // Pads with zero bits to the next word; returns the packet length in bytes.
  uint32_t Finish() {
    if (count_ > 0) {
      Store(static_cast<uint32_t>(acc_));
      acc_ = 0;
      count_ = 0;
    }
    return written_;
  }

 private:
  void Store(uint32_t w) {
    if (written_ + 4 <= capacity_) {
      std::memcpy(out_ + written_, &w, 4);
      written_ += 4;
    }
  }
  uint8_t* out_;
  uint32_t capacity_;
  uint32_t written_ = 0;
  uint64_t acc_ = 0;
  unsigned count_ = 0;
};

// Samples of one pass as floats; past the valid ones the last valid sample repeats.
void Fetch(const AudioEncoder* e, uint32_t pass, uint32_t valid_bytes, float* x) {
  const uint32_t n = e->transform_length;
  const uint32_t passes = e->channel_passes;
  const uint32_t have = std::min((valid_bytes / 2) / passes, n);
  const uint8_t* s = e->samples;
  for (uint32_t i = 0; i < have; ++i) {
    int16_t v;
    std::memcpy(&v, s + 2 * (size_t{i} * passes + pass), 2);
    x[i] = static_cast<float>(v);
  }
  const float fill = have ? x[have - 1] : 0.0f;
  for (uint32_t i = have; i < n; ++i) x[i] = fill;
}

void Fade(float* x, uint32_t n) {
  const uint32_t m = n / 32;
  const float fm = static_cast<float>(m);
  auto w = [](float u) { return 3.0f * u * u - 2.0f * u * u * u; };
  auto faded = [](float v) { return std::fabs(v) < 0.001f ? 0.0f : v; };
  for (uint32_t i = 0; i < m; ++i) {
    x[i] = faded(x[i] * w(static_cast<float>(i) / fm));
    x[n - m + i] = faded(x[n - m + i] * w(static_cast<float>(m - i) / fm));
  }
}

// The masking model: one quantiser index per band from the (scaled) analysis spectrum `a`.
void ChooseQuantisers(AudioEncoder* e, uint32_t pass, const float* a, float t, uint8_t* q_out) {
  const uint32_t n = e->transform_length;
  const uint32_t half = n / 2;
  const uint32_t bands = e->band_count;
  const uint32_t* edges = e->band_edges;
  float* r1 = e->history + size_t{pass} * 4 * half;
  float* p1 = r1 + half;
  float* r2 = p1 + half;
  float* p2 = r2 + half;

  alignas(64) float power[kMaxCoefficients / 2];
  alignas(64) float magnitude[kMaxCoefficients / 2];
  alignas(64) float phase[kMaxCoefficients / 2];
  power[0] = 1.0f;
  magnitude[0] = 1.0f;
  phase[0] = 0.0f;
  GetSpectrumPolar()(a, half, power, magnitude, phase);

  float energy[kCriticalBands], tonal[kCriticalBands];
  for (uint32_t b = 0; b < bands; ++b) {
    float sum_e = 0.0f, sum_r = 0.0f, sum_rt = 0.0f;
    for (uint32_t k = edges[b]; k < edges[b + 1]; ++k) {
      sum_e += power[k];
      const float r = magnitude[k];
      const float r_hat = 2.0f * r1[k] - r2[k];
      const float p_hat = 2.0f * p1[k] - p2[k];
      const float tonality = BinTonality(r, r_hat, phase[k], p_hat);
      r2[k] = r1[k];
      p2[k] = p1[k];
      r1[k] = r;
      p1[k] = phase[k];
      sum_r += r;
      sum_rt += r * tonality;
    }
    const float bins = static_cast<float>(edges[b + 1] - edges[b]);
    const float band_tonality = sum_r >= 2.5f * bins && sum_r > 0.0f ? sum_rt / sum_r : 0.0f;
    energy[b] = sum_e;
    tonal[b] = band_tonality * sum_e;
  }

  const float shift = std::min(t / 4.0f, 12.0f);
  const float* scales = BandScaleTable();
  const QuantNoiseFn quant_noise = GetQuantNoise();
  for (uint32_t j = 0; j < bands; ++j) {
    float se = 0.0f, st = 0.0f;
    for (uint32_t i = 0; i < bands; ++i) {
      const float s = Spread(static_cast<int>(j) - static_cast<int>(i));
      se += energy[i] * s;
      st += tonal[i] * s;
    }
    float alpha = 0.0f;
    if (se > 0.0005f) alpha = std::min(std::max(st / se, 0.0f), 1.0f);
    const float offset = alpha * (static_cast<float>(j) + 14.5f) + (1.0f - alpha) * 5.5f +
                         e->tonal_offset - shift;
    const float level_db = 10.0f * std::log10(se);
    const float allowed =
        level_db < offset ? 0.0f : e->spread_norm[j] * std::pow(10.0f, (level_db - offset) * 0.1f);

    // Bisection for the coarsest scale whose noise stays within the allowed noise.
    const float* v = a + 2 * edges[j];
    const uint32_t count = 2 * (edges[j + 1] - edges[j]);
    uint32_t lo = 0, hi = 256, g = 128, q = 0;
    float best = 0.0f;
    for (;;) {
      const float noise = quant_noise(v, count, scales[g]);
      if (noise <= allowed) {
        lo = g;
        if (noise >= best) {
          best = noise;
          q = g;
        }
      } else {
        hi = g;
      }
      const uint32_t next = (lo + hi) / 2;
      if (next == g) break;
      g = next;
    }

    // Nothing below the shifted threshold of hearing needs finer steps than it.
    if (q < 255) {
      const float floor_db = t * 0.5f + e->band_min_hearing[j];
      if (floor_db > static_cast<float>(q) * 0.664f) {
        const float r = std::round((floor_db + 0.3319f) * 1.5060241f);
        q = static_cast<uint32_t>(std::min(r, 255.0f));
      }
    }
    q_out[j] = static_cast<uint8_t>(q);
  }
}

void UpdateHearingPower(AudioEncoder* e, float t) {
  if (e->hearing_shift == t) return;
  for (uint32_t j = 0; j < e->transform_length; ++j)
    e->hearing_power[j] = std::pow(10.0f, (e->hearing[j] + t) * 0.1f);
  e->hearing_shift = t;
}

// Quantises coefficients 2..N-1 of `c` with the band indices `q` and writes them as runs.
void WriteCoefficients(const AudioEncoder* e, const float* c, const uint8_t* q, BitWriter& bw) {
  const uint32_t n = e->transform_length;
  const uint32_t* edges = e->band_edges;
  const float* inv = InverseScaleTable().data();
  const float* power = e->hearing_power;
  int32_t level[kMaxCoefficients];
  for (uint32_t b = 0; b < e->band_count; ++b) {
    const float s = inv[q[b]];
    for (uint32_t j = std::max(2u, 2 * edges[b]); j < 2 * edges[b + 1]; ++j) {
      level[j] = power[j] > c[j] * c[j] ? 0 : QuantLevel(c[j] * s);
    }
  }

  const uint32_t groups = (n - 2 + 7) / 8;
  uint8_t width[kMaxCoefficients / 8];
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t j0 = 2 + 8 * g, j1 = std::min(j0 + 8, n);
    uint32_t m = 0;
    for (uint32_t j = j0; j < j1; ++j) m |= static_cast<uint32_t>(std::abs(level[j]));
    width[g] = static_cast<uint8_t>(BitLength(m));  // the OR has the bit length of the largest
  }

  uint32_t g = 0;
  while (g < groups) {
    const uint32_t w = width[g];
    uint32_t same = 1;
    while (g + same < groups && width[g + same] == w) ++same;
    // Greedy: take each longer run length of the table while every group it spans has width w.
    uint32_t len = 1;
    int code = -1;
    for (int i = 0; i < 16; ++i) {
      const uint32_t l = std::min<uint32_t>(kRunGroups[i], groups - g);
      if (l <= len || l > same) break;
      len = l;
      code = i;
    }
    if (code < 0) {
      bw.Put(0, 1);
    } else {
      bw.Put(1u | (static_cast<uint32_t>(code) << 1), 5);
    }
    bw.Put(w, 4);
    if (w != 0) {
      const uint32_t j0 = 2 + 8 * g, j1 = std::min(j0 + 8 * len, n);
      for (uint32_t j = j0; j < j1; ++j) {
        const int32_t l = level[j];
        if (l == 0) {
          bw.Put(0, w);
        } else {
          bw.Put(static_cast<uint32_t>(std::abs(l)) | (l < 0 ? 1u << w : 0u), w + 1);
        }
      }
    }
    g += len;
  }
}

}  // namespace

float BinTonality(float r, float r_hat, float phase, float phase_hat) {
  // Tonality at c = 0.5, the value of most bins (unpredictable or too small to judge).
  static const float kNoiseLike = -0.43f * std::log(0.5f) - 0.29f;
  const float denom = r + std::fabs(r_hat);
  if (denom < 2.5f) return kNoiseLike;
  const float dp = phase_hat - phase, dr = r_hat - r;
  const float c = std::sqrt(dp * dp + dr * dr) / denom;
  if (!(c < 0.5f)) return kNoiseLike;
  return -0.43f * std::log(std::max(c, 0.05f)) - 0.29f;
}

float ChannelKhz(const Layout& layout, uint32_t j) {
  const uint64_t hz = uint64_t{j} * layout.limit / layout.n;
  if (layout.dct() || layout.channels == 1) return static_cast<float>(hz) * 0.001f;
  // Interleaved channels: the spectrum repeats every `period` Hz (the channel rate) and mirrors
  // within each period, the sum of the channels rising from 0 and their differences falling back.
  const double period = 2.0 * layout.limit / layout.channels;
  double r = std::fmod(static_cast<double>(hz), period);
  if (r > period / 2) r = period - r;
  return static_cast<float>(r) * 0.001f;
}

float LevelShift(uint32_t level) {
  if (level <= 4) return 9.0f * static_cast<float>(level);
  return 36.0f + static_cast<float>((level - 4) * 60) * 0.010526316f;
}

const Layout& EncoderLayout(const AudioEncoder* encoder) { return encoder->layout; }

float EncoderHearingThreshold(const AudioEncoder* encoder, uint32_t j) { return encoder->hearing[j]; }

const uint8_t* EncoderLastQuantisers(const AudioEncoder* encoder) { return encoder->last_q; }

}  // namespace audio

AudioEncoder* AudioEncodeOpen(uint32_t rate, uint32_t channels, uint32_t flags) {
  audio::Layout layout;
  if (!audio::MakeLayout(rate, channels, flags & audio::kFlagDct, false, &layout)) return nullptr;
  const audio::TransformPlan* rdft = audio::GetTransformPlan(audio::TransformKind::kForwardRdft, layout.n);
  const audio::TransformPlan* dct =
      layout.dct() ? audio::GetTransformPlan(audio::TransformKind::kForwardDct, layout.n) : nullptr;
  if (!rdft || (layout.dct() && !dct)) return nullptr;

  const uint32_t n = layout.n, bands = layout.bands;
  // 1.5 x frame bytes holds the largest packet: at most 16 bits per coefficient plus headers.
  const uint32_t capacity = (layout.frame_bytes() * 3 / 2 + 3) & ~3u;
  uint8_t* samples = nullptr;
  uint8_t* packet = nullptr;
  uint32_t* edges = nullptr;
  float *norm = nullptr, *history = nullptr, *hearing = nullptr, *band_min = nullptr, *power = nullptr;
  PlanBlock(&samples, layout.frame_bytes());
  PlanBlock(&packet, capacity);
  PlanBlock(&edges, (uint64_t{bands} + 1) * sizeof(uint32_t));
  PlanBlock(&norm, uint64_t{bands} * sizeof(float));
  PlanBlock(&history, uint64_t{layout.passes} * 4 * (n / 2) * sizeof(float));
  PlanBlock(&hearing, uint64_t{n} * sizeof(float));
  PlanBlock(&band_min, uint64_t{bands} * sizeof(float));
  PlanBlock(&power, uint64_t{n} * sizeof(float));
  auto* e = static_cast<AudioEncoder*>(AllocPlanned(sizeof(AudioEncoder)));
  if (!e) return nullptr;
  e->transform_length = n;
  e->frame_bytes = layout.frame_bytes();
  e->overlap_bytes = layout.overlap_bytes();
  e->channel_passes = layout.passes;
  e->flags = flags;
  e->transform_scale = 1.0f / std::sqrt(static_cast<float>(n));
  e->tonal_offset = layout.dct() ? 12.0f : 12.0f * static_cast<float>(channels);
  e->samples = samples;
  e->packet = packet;
  e->packet_capacity = capacity;
  e->first_packet = 1;
  e->band_count = bands;
  e->band_edges = edges;
  std::copy(layout.edges, layout.edges + bands + 1, edges);
  e->spread_norm = norm;
  e->history = history;
  e->hearing = hearing;
  e->band_min_hearing = band_min;
  e->hearing_power = power;
  e->hearing_shift = std::nanf("");
  e->forward_rdft = rdft;
  e->forward_dct = dct;
  e->layout = layout;

  for (uint32_t j = 0; j < bands; ++j) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < bands; ++i) sum += audio::Spread(static_cast<int>(j) - static_cast<int>(i));
    norm[j] = 1.0f / sum;
  }
  for (uint32_t j = 0; j < n; ++j) {
    const float f = audio::ChannelKhz(layout, j);
    const float d = f - 3.3f;
    hearing[j] = 3.64f * std::pow(f, -0.8f) - 6.5f * std::exp(-0.6f * d * d) + 0.001f * f * f * f * f;
  }
  for (uint32_t b = 0; b < bands; ++b) {
    float m = 1000.0f;
    for (uint32_t j = 2 * edges[b]; j < 2 * edges[b + 1]; ++j) m = std::min(m, hearing[j]);
    band_min[b] = m;
  }
  return e;
}

void AudioEncodeGetBuffer(AudioEncoder* e, uint8_t** out_buffer, uint32_t* out_bytes) {
  if (!e) return;
  const uint32_t skip = e->first_packet ? 0 : e->overlap_bytes;
  if (out_buffer) *out_buffer = e->samples + skip;
  if (out_bytes) *out_bytes = e->frame_bytes - skip;
}

void AudioEncodePacket(AudioEncoder* e, uint32_t level, uint32_t bytes, const uint8_t** out_packet,
                       uint32_t* out_packet_bytes, uint32_t* out_covered_bytes) {
  if (!e) return;
  const uint32_t held = e->first_packet ? 0 : e->overlap_bytes;
  bytes = std::min(bytes, e->frame_bytes - held);
  const uint32_t valid = bytes + held;
  e->first_packet = 0;
  e->bytes_submitted += bytes;

  const float t = audio::LevelShift(std::min(level, 99u));
  audio::UpdateHearingPower(e, t);
  const uint32_t n = e->transform_length;
  const bool dct = (e->flags & audio::kFlagDct) != 0;
  alignas(64) float x[audio::kMaxCoefficients];
  alignas(64) float scratch[audio::kMaxCoefficients + 64];
  alignas(64) float spectrum[audio::kMaxCoefficients];

  audio::BitWriter bw(e->packet, e->packet_capacity);
  if (dct) bw.Put(0, 2);
  for (uint32_t pass = 0; pass < e->channel_passes; ++pass) {
    audio::Fetch(e, pass, valid, x);
    audio::Fade(x, n);
    audio::ForwardRdft(e->forward_rdft, x, scratch, spectrum);
    for (uint32_t i = 0; i < n; ++i) spectrum[i] *= e->transform_scale;
    uint8_t* q = e->last_q + pass * audio::kCriticalBands;
    audio::ChooseQuantisers(e, pass, spectrum, t, q);

    audio::Fetch(e, pass, valid, x);
    if (dct) {
      audio::ForwardDct(e->forward_dct, x, scratch, spectrum);
      for (uint32_t i = 0; i < n; ++i) spectrum[i] *= e->transform_scale;
      spectrum[0] *= 0.5f;
    } else {
      audio::ForwardRdft(e->forward_rdft, x, scratch, spectrum);
      for (uint32_t i = 0; i < n; ++i) spectrum[i] *= e->transform_scale;
    }
    bw.Put(audio::PackFloat(spectrum[0]), audio::kPackedFloatBits);
    bw.Put(audio::PackFloat(spectrum[1]), audio::kPackedFloatBits);
    for (uint32_t b = 0; b < e->band_count; ++b) bw.Put(q[b], 8);
    audio::WriteCoefficients(e, spectrum, q, bw);
  }
  const uint32_t packet_bytes = bw.Finish();

  std::memmove(e->samples, e->samples + e->frame_bytes - e->overlap_bytes, e->overlap_bytes);
  const uint64_t owed = e->bytes_submitted - e->bytes_accounted;
  const uint32_t covered =
      static_cast<uint32_t>(std::min<uint64_t>(e->frame_bytes - e->overlap_bytes, owed));
  e->bytes_accounted += covered;
  if (out_packet) *out_packet = e->packet;
  if (out_packet_bytes) *out_packet_bytes = packet_bytes;
  if (out_covered_bytes) *out_covered_bytes = covered;
}

void AudioEncodeClose(AudioEncoder* encoder) { moxfree(encoder); }

}  // namespace mox
