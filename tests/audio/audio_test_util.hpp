// Helpers for the audio codec tests: a packet bit writer, a music-like test signal, reference
// transforms in double precision and an SNR measure.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace mox::audio_test {

// LSB-first bits into 32-bit little-endian words, as packets are laid out.
class PacketWriter {
 public:
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (bits_ % 32 == 0) words_.push_back(0);
      words_.back() |= ((value >> i) & 1u) << (bits_ % 32);
      ++bits_;
    }
  }
  uint64_t bits() const { return bits_; }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(words_.size() * 4);
    for (size_t i = 0; i < words_.size(); ++i) {
      for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(words_[i] >> (8 * b));
    }
    return out;
  }

  // A run header: groups = 1 (flag 0) or a run code (flag 1).
  void PutRun(int code, uint32_t width) {
    if (code < 0) {
      Put(0, 1);
    } else {
      Put(1, 1);
      Put(static_cast<uint32_t>(code), 4);
    }
    Put(width, 4);
  }
  // A coefficient of a run with width w: magnitude and, when not 0, the sign.
  void PutLevel(int32_t level, uint32_t width) {
    const uint32_t m = static_cast<uint32_t>(std::abs(level));
    Put(m, width);
    if (m) Put(level < 0 ? 1 : 0, 1);
  }

 private:
  std::vector<uint32_t> words_;
  uint64_t bits_ = 0;
};

// Interleaved 16-bit test signal of `frames` sample frames: a few tones with vibrato, a rising chirp,
// bursts of noise and a slow amplitude envelope; channels differ (different mixes and phases).
inline std::vector<int16_t> MusicLikeSignal(uint32_t rate, uint32_t channels, uint32_t frames,
                                            uint32_t seed = 1) {
  std::vector<int16_t> out(size_t{frames} * channels);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double pi = 3.14159265358979323846;
  double chirp_phase = 0.0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = 0.6 + 0.4 * std::sin(2 * pi * 0.7 * t);
    const double chirp_f = 200.0 + 3000.0 * std::fmod(t, 1.0);
    chirp_phase += 2 * pi * chirp_f / rate;
    const double burst = std::fmod(t, 0.5) < 0.08 ? 1.0 : 0.0;
    const double n = noise(rng);
    for (uint32_t c = 0; c < channels; ++c) {
      const double ph = 0.3 * c;
      double v = 0.0;
      v += 0.30 * std::sin(2 * pi * 220.0 * t + 0.002 * std::sin(2 * pi * 5 * t) * 220 + ph);
      v += 0.15 * std::sin(2 * pi * 440.0 * 1.0005 * t + ph);
      v += 0.10 * std::sin(2 * pi * 659.3 * t + 2 * ph);
      v += 0.05 * std::sin(2 * pi * 1318.5 * t);
      v += 0.10 * std::sin(chirp_phase + ph);
      v += 0.08 * burst * n * (c ? 0.7 : 1.0);
      v += 0.01 * n;
      v *= env * 20000.0;
      out[size_t{i} * channels + c] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return out;
}

// SNR in dB of `got` against `ref` over their common length.
inline double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double s = 0.0, e = 0.0;
  const size_t n = std::min(ref.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    const double d = double(got[i]) - double(ref[i]);
    s += double(ref[i]) * ref[i];
    e += d * d;
  }
  return e == 0.0 ? 200.0 : 10.0 * std::log10(s / e);
}

// Inverse transforms by their definitions, in double precision.
inline std::vector<double> ReferenceInverseRdft(const float* a, uint32_t n) {
  const double pi = 3.14159265358979323846;
  std::vector<double> x(n);
  for (uint32_t i = 0; i < n; ++i) {
    double v = (a[0] + a[1] * ((i & 1) ? -1.0 : 1.0)) / 2.0;
    for (uint32_t k = 1; k < n / 2; ++k) {
      const double ang = 2.0 * pi * double((uint64_t{k} * i) % n) / n;
      v += a[2 * k] * std::cos(ang) + a[2 * k + 1] * std::sin(ang);
    }
    x[i] = v;
  }
  return x;
}

inline std::vector<double> ReferenceInverseDct(const float* a, uint32_t n) {
  const double pi = 3.14159265358979323846;
  std::vector<double> x(n);
  for (uint32_t i = 0; i < n; ++i) {
    double v = 0.0;
    for (uint32_t k = 0; k < n; ++k) v += a[k] * std::cos(pi * k * (i + 0.5) / n);
    x[i] = v;
  }
  return x;
}

}  // namespace mox::audio_test
