// The sound format record that WAV files keep in their "fmt " chunk and AVI files in the "strf"
// chunk of a sound stream: format tag, channels, rate, bytes per second, block alignment, bits per
// sample, and for the extensible layout (tag 0xFFFE, 40 bytes) the valid bits, the channel mask and
// a sub-format whose first two bytes are the actual format tag.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mox::riff {

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

struct WaveFormat {
  uint16_t format_tag = 0;  // as written (0xFFFE for the extensible layout)
  uint16_t tag = 0;         // the format: 1 PCM, 3 float, else another coding (the sub-format's
                            // tag for the extensible layout, 0xFFFE for an unknown sub-format)
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint32_t bytes_per_second = 0;  // as written
  uint16_t block_align = 0;       // PCM and float: channels x bits / 8 (the file's value when another coding)
  uint16_t bits = 0;              // PCM and float: bits per sample as stored, a multiple of 8
  uint16_t valid_bits = 0;        // significant bits of each stored sample (<= bits)
  uint32_t channel_mask = 0;      // extensible layout only
  bool extensible = false;
  bool is_pcm = false;    // integer samples of 8 (unsigned), 16, 24 or 32 (signed) bits
  bool is_float = false;  // IEEE float samples of 32 or 64 bits
};

// Reads a format record of at least 14 bytes (16 with the bits field). Fails for zero channels or
// rate, a short extensible record, and PCM or float samples of a size that cannot be stored.
// Other codings are read without judging them: the caller decides.
bool ParseWaveFormat(std::span<const uint8_t> bytes, WaveFormat* format, std::string* error);

}  // namespace mox::riff
