/*
 * Builds the codec's frame and band layout and holds the quantiser scale table and the 29-bit
 * packed-float conversions. MakeLayout takes the base length from BaseLength, checks the channel
 * count, derives transform length, pass count and frequency limit, then scales kCriticalHz into
 * bin edges. The scale table is built once, on first use, and shared.
 */
#include "audio/common/audio_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace mox::audio {

const uint16_t kCriticalHz[kCriticalBands] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                              1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                              4400, 5300, 6400, 7700, 9500, 12000, 15500};

const uint8_t kRunGroups[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

uint32_t BaseLength(uint32_t rate) {
  if (rate >= 44100) return 2048;
  if (rate >= 22050) return 1024;
  return 512;
}

bool MakeLayout(uint32_t rate, uint32_t channels, uint32_t flags, bool raise_zero_edges, Layout* out) {
  Layout l;
  l.rate = rate;
  l.channels = channels;
  l.flags = flags;
  l.base = BaseLength(rate);
  // The frame must fit kMaxCoefficients: a base of 2048 allows 2 channels, 512 allows 8.
  if (channels == 0 || channels > kMaxCoefficients / l.base) return false;
  if (l.dct() && channels > kMaxDctChannels) return false;
  l.n = l.dct() ? l.base : l.base * channels;
  l.passes = l.dct() ? channels : 1;
  // 64-bit so that absurd rates cannot wrap; for every real rate this is the 32-bit result.
  const uint64_t limit = l.dct() ? (uint64_t{rate} + 1) / 2 : (uint64_t{rate} * channels + 1) / 2;
  // The limit is half the rate (or rate times channels), rounded up: 44100 Hz DCT gives 22050.
  l.limit = static_cast<uint32_t>(std::min<uint64_t>(limit, 0xFFFFFFFFu));
  l.bands = kCriticalBands;
  for (uint32_t b = 0; b < kCriticalBands; ++b) {
    // Bands stop at the first critical frequency at or above the limit: rate 8000 DCT gives a
    // limit of 4000, and 4400 at index 18 makes 18 bands.
    if (kCriticalHz[b] >= l.limit) {
      l.bands = b;
      break;
    }
  }
  const uint32_t half = l.n / 2;
  for (uint32_t b = 0; b < l.bands; ++b) {
    // kCriticalHz[b] < limit here, so limit is not 0 and the edge stays below half.
    uint32_t e = static_cast<uint32_t>(uint64_t{kCriticalHz[b]} * half / l.limit);
    if (e == 0 && raise_zero_edges) e = 1;
    l.edges[b] = e;
  }
  // The last band closes at the Nyquist bin.
  l.edges[l.bands] = half;
  *out = l;
  return true;
}

namespace {

std::array<float, 256> MakeScaleTable() {
  std::array<float, 256> t{};
  const double step = static_cast<double>(0.0664f);
  for (uint32_t q = 0; q < 256; ++q) t[q] = static_cast<float>(std::pow(10.0, step * q));
  return t;
}

const std::array<float, 256>& ScaleTable() {
  // A function-local static is initialised once, even under concurrent first calls.
  static const std::array<float, 256> table = MakeScaleTable();
  return table;
}

}  // namespace

float BandScale(uint32_t q) { return ScaleTable()[q & 255]; }
const float* BandScaleTable() { return ScaleTable().data(); }

float UnpackFloat(uint32_t bits) {
  const int e = static_cast<int>(bits & 31);
  const uint32_t m = (bits >> 5) & 0x7FFFFF;
  // m has at most 23 significant bits, so the value is exact in single precision.
  float v = std::ldexp(static_cast<float>(m), e - 23);
  return (bits >> 28) & 1 ? -v : v;
}

uint32_t PackFloat(float v) {
  const float a = std::fabs(v);
  const double r = std::round(static_cast<double>(a));
  uint32_t e = 0;
  if (r >= 1.0) {
    const double clipped = std::min(r, 8388607.0);  // exponents stop at 23
    // e is the bit length of the rounded magnitude: 5 gives e = 3.
    e = 32 - static_cast<uint32_t>(__builtin_clz(static_cast<uint32_t>(clipped)));
  }
  // For v = 5 and e = 3, m = 5 x 2^20, which unpacks back to 5.
  double m = std::round(std::ldexp(static_cast<double>(a), 23 - static_cast<int>(e)));
  m = std::min(m, 8388607.0);
  uint32_t bits = e | (static_cast<uint32_t>(m) << 5);
  // A value whose mantissa rounds to 0 gets no sign bit.
  if (v < 0 && m != 0) bits |= 1u << 28;
  return bits;
}

}  // namespace mox::audio
