/*
 * Builds PCM byte streams for tests and wraps them in WAV files. test_signal and noise_signal each
 * make frames × block() bytes of interleaved samples, and each owns its own mt19937, so the same
 * seed always gives the same bytes. fibonacci_differences builds a skewed 8-bit stream. wav_file
 * puts a RIFF header in front of any such bytes and computes its sizes from the data length. Every
 * sample passes through put_sample, and every multi-byte header field goes through the
 * little-endian helpers.
 */
#include "support/sound_file/sound_file_writer.hpp"

#include <cmath>
#include <random>

namespace mox::testing {
namespace {

// Appends the low 16 bits of x, low byte first; any higher bits are dropped.
void put_le16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put_le32(std::vector<uint8_t>& v, uint32_t x) {
  put_le16(v, x & 0xFFFF);
  put_le16(v, x >> 16);
}
void put_tag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

void put_sample(std::vector<uint8_t>& out, uint32_t bits, double v) {
  v = std::fmax(-1.0, std::fmin(1.0, v));
  if (bits == 8) {
    out.push_back(static_cast<uint8_t>(std::lround(v * 127.0) + 128));
  } else {
    put_le16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))));
  }
}

}  // namespace

std::vector<uint8_t> test_signal(const PcmFormat& f, uint32_t frames, uint32_t seed, double amplitude) {
  std::vector<uint8_t> out;
  out.reserve(size_t{frames} * f.block());
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double pi = 3.14159265358979323846;
  double sweep = 0.0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / f.rate;
    // The phase is accumulated rather than computed from t, so the sweep's frequency rises from
    // 150 to 1050 Hz over each 2 seconds (fmod of t/2) and jumps back without a break in the
    // waveform.
    sweep += 2 * pi * (150.0 + 900.0 * std::fmod(t * 0.5, 1.0)) / f.rate;
    // There is one noise draw per frame, and every channel of that frame shares it.
    const double n = noise(rng);
    for (uint32_t c = 0; c < f.channels; ++c) {
      // Each channel is offset by 0.7 rad, and the 1760 Hz tone is raised 40 Hz per channel, so
      // the channels differ.
      const double ph = 0.7 * c;
      double v = 0.45 * std::sin(2 * pi * 220.0 * t + ph) + 0.2 * std::sin(2 * pi * 554.4 * t + 2 * ph) +
                 0.15 * std::sin(sweep + ph) + 0.1 * std::sin(2 * pi * (1760.0 + 40.0 * c) * t) + 0.03 * n;
      // The envelope swings between 0.5 and 1.0 times amplitude at 0.9 Hz.
      v *= amplitude * (0.75 + 0.25 * std::sin(2 * pi * 0.9 * t));
      put_sample(out, f.bits, v);
    }
  }
  return out;
}

std::vector<uint8_t> noise_signal(const PcmFormat& f, uint32_t frames, uint32_t seed) {
  // The bytes themselves are random rather than the samples, so every byte value is equally likely
  // whatever the bit depth.
  std::vector<uint8_t> out(size_t{frames} * f.block());
  std::mt19937 rng(seed);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::vector<uint8_t> fibonacci_differences(int values) {
  std::vector<uint8_t> pcm{0x80};
  uint64_t a = 1, b = 1;
  for (int v = 0; v < values; ++v) {
    // Value v is repeated a times, where a runs 1, 1, 2, 3, 5, and so on. The cast wraps the
    // running sample modulo 256.
    for (uint64_t i = 0; i < a; ++i) pcm.push_back(static_cast<uint8_t>(pcm.back() + v));
    const uint64_t next = a + b;
    a = b;
    b = next;
  }
  return pcm;
}

std::vector<uint8_t> wav_file(const std::vector<uint8_t>& pcm, const PcmFormat& f) {
  std::vector<uint8_t> out;
  put_tag(out, "RIFF");
  // Counts "WAVE", the fmt chunk (8 + 16), the data chunk header (8), the data and one pad byte
  // when the data is odd. For 5 data bytes this gives 42.
  put_le32(out, static_cast<uint32_t>(4 + 8 + 16 + 8 + pcm.size() + (pcm.size() & 1)));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_le32(out, 16);
  put_le16(out, 1);
  put_le16(out, f.channels);
  put_le32(out, f.rate);
  put_le32(out, f.bytes_per_second());
  put_le16(out, f.block());
  put_le16(out, f.bits);
  put_tag(out, "data");
  // The data size excludes the pad byte that is added below.
  put_le32(out, static_cast<uint32_t>(pcm.size()));
  out.insert(out.end(), pcm.begin(), pcm.end());
  if (pcm.size() & 1) out.push_back(0);
  return out;
}

int32_t raw_format_word(const PcmFormat& f, uint32_t extra) {
  // For example, 22050 Hz, 16-bit, mono and extra 0 give 176400 + 2 = 176402.
  return static_cast<int32_t>(f.rate * 8 + (f.channels == 2 ? 1u : 0u) + (f.bits == 16 ? 2u : 0u) + extra);
}

}  // namespace mox::testing
