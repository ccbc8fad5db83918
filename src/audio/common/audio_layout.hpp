// Frame and band layout of the transform audio codec, shared by the decoder and the encoder.
//
// A packet codes one frame of `base x channels` interleaved samples. The base length follows the
// sample rate (2048 from 44100 Hz, 1024 from 22050 Hz, 512 below). In the RDFT variant the
// channels are coded together as one interleaved real signal of length N = base x channels; in the
// DCT variant each channel is one transform of length N = base, and the channel passes follow one
// another in the packet. Coefficients are quantised per band; band edges are counted in bins of two
// coefficients and come from a fixed table of critical frequencies scaled to the band frequency
// limit F.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox::audio {

// Open flag: bit 0 selects the DCT variant (clear: RDFT variant).
inline constexpr uint32_t kFlagDct = 1;

inline constexpr uint32_t kCriticalBands = 25;
// Largest transform length times channel passes: one packet's coefficients fit in this many floats.
inline constexpr uint32_t kMaxCoefficients = 4096;
// Largest per-channel frame length (the DCT variant's largest transform).
inline constexpr uint32_t kMaxBase = 2048;
// The DCT variant interleaves at most two channels on output.
inline constexpr uint32_t kMaxDctChannels = 2;

extern const uint16_t kCriticalHz[kCriticalBands];
// Run lengths in groups of 8 coefficients, indexed by the 4-bit run code.
extern const uint8_t kRunGroups[16];

struct Layout {
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t flags = 0;
  uint32_t base = 0;      // per-channel frame length
  uint32_t n = 0;         // transform length
  uint32_t passes = 0;    // channel passes per packet: channels (DCT) or 1 (RDFT)
  uint32_t limit = 0;     // band frequency limit F in Hz
  uint32_t bands = 0;     // band count B
  uint32_t edges[kCriticalBands + 1] = {};  // band b covers coefficients 2*edges[b] .. 2*edges[b+1]-1

  bool dct() const { return (flags & kFlagDct) != 0; }
  uint32_t frame_samples() const { return base * channels; }       // interleaved samples per frame
  uint32_t overlap_samples() const { return frame_samples() / 16; } // L
  uint32_t frame_bytes() const { return 2 * frame_samples(); }
  uint32_t overlap_bytes() const { return frame_bytes() / 16; }
};

// Base length for a sample rate.
uint32_t BaseLength(uint32_t rate);

// Fills `out` for a rate, channel count and flags. The decoder raises edges that come out 0 to 1
// (its first band starts at coefficient 2); the encoder keeps them (its band 0 starts at
// coefficient 0). Returns false for channel counts the codec cannot carry: 0, more than two in the
// DCT variant, or a frame of more than kMaxCoefficients samples.
bool MakeLayout(uint32_t rate, uint32_t channels, uint32_t flags, bool raise_zero_edges, Layout* out);

// Band scale of quantiser index q (0..255): 10^(0.0664f x q), product and power in double precision,
// rounded to single precision once. One step is about 1.33 dB.
float BandScale(uint32_t q);
const float* BandScaleTable();  // 256 entries

// Packed float: bits 0-4 exponent e, bits 5-27 mantissa m, bit 28 sign; value m x 2^(e-23).
// Exponents 24 to 31 are never written; they decode by the same rule (up to m x 2^8).
inline constexpr int kPackedFloatBits = 29;
float UnpackFloat(uint32_t bits);
// Encoder side: e = bit length of round(|v|) (0 below 0.5), m = round(|v| x 2^(23-e)); exponents
// are limited to 23 and the mantissa to 23 bits.
uint32_t PackFloat(float v);

}  // namespace mox::audio
