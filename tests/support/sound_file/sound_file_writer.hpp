// Sound inputs for tests and benchmarks (library mox_support_sound_file): PCM test signals and
// the files that carry them (WAV, raw PCM), plus the raw-format word that describes raw PCM.
#pragma once

#include <cstdint>
#include <vector>

namespace mox::testing {

struct PcmFormat {
  uint32_t rate = 22050;
  uint32_t bits = 16;  // 8: unsigned samples; 16: signed little-endian
  uint32_t channels = 1;
  uint32_t block() const { return channels * (bits / 8); }
  uint32_t bytes_per_second() const { return rate * block(); }
};

// `frames` sample frames of a sound-like signal (tones, a slow sweep, a little noise), channels
// interleaved left first and different from each other. `amplitude` is a fraction of full scale.
std::vector<uint8_t> test_signal(const PcmFormat& f, uint32_t frames, uint32_t seed = 1, double amplitude = 0.6);

// Full-scale noise: every byte equally likely (the hardest input for difference coding).
std::vector<uint8_t> noise_signal(const PcmFormat& f, uint32_t frames, uint32_t seed = 1);

// 8-bit PCM whose sample-to-sample differences have Fibonacci counts (1, 1, 2, 3, 5, ... for the
// differences 0, 1, 2, ...): the most lopsided statistics there are; their Huffman code is
// `values` - 1 bits deep.
std::vector<uint8_t> fibonacci_differences(int values);

// A canonical PCM WAV file: "RIFF", "WAVE", a 16-byte "fmt " chunk and the "data" chunk.
std::vector<uint8_t> wav_file(const std::vector<uint8_t>& pcm, const PcmFormat& f);

// The raw format word of raw PCM: rate x 8, bit 0 stereo, bit 1 16-bit, plus `extra` bits (4:
// store the chunks raw).
int32_t raw_format_word(const PcmFormat& f, uint32_t extra = 0);

}  // namespace mox::testing
