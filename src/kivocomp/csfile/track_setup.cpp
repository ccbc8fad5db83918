/*
 * Turns a track's settings into coding decisions: the level picks the coding and a quality, the
 * quality picks a mask and an error limit for DPCM differences, and times and source lengths
 * become byte counts. The functions share no state and can be called in any order.
 */
#include "kivocomp/csfile/track_setup.hpp"

#include <algorithm>

namespace mox::csfile {
namespace {

// Indexed by quality / 10 (masks) and by quality / 10 and quality / 10 + 1 (limits).
constexpr uint32_t kMask8[10] = {0xFF, 0xFE, 0xFE, 0xFC, 0xFC, 0xF8, 0xF8, 0xF0, 0xF0, 0xE0};
constexpr int32_t kLimit8[11] = {0, 1, 2, 2, 3, 6, 8, 12, 16, 24, 32};
constexpr uint32_t kMask16[10] = {0xFFFF, 0xFFFC, 0xFFF8, 0xFFF0, 0xFFC0,
                                  0xFF80, 0xFF00, 0xFE00, 0xFC00, 0xF800};
constexpr int32_t kLimit16[11] = {0, 4, 8, 16, 64, 128, 256, 512, 1024, 2048, 3072};

}  // namespace

Coding coding_for(int32_t level, bool raw, uint32_t bits, uint32_t rate) {
  if (raw || level < 100 || bits != 16 || rate < 16000) return Coding::kDpcm;
  return level < 200 ? Coding::kTransformDct : Coding::kTransformRdft;
}

uint32_t quality_for(int32_t level) { return level <= 0 ? 0 : static_cast<uint32_t>(level % 100); }

Quantiser quantiser_for(uint32_t bits, uint32_t quality) {
  // Clamping to 99 keeps t at most 9, so limit[t + 1] stays inside the 11-entry limit tables.
  quality = std::min(quality, 99u);
  const uint32_t t = quality / 10, u = quality % 10;
  const bool wide = bits == 16;
  const int32_t* limit = wide ? kLimit16 : kLimit8;
  Quantiser q;
  q.mask = wide ? kMask16[t] : kMask8[t];
  // The limit is interpolated linearly between neighbouring entries. For example, 8-bit at quality
  // 47 gives t 4 and u 7, so the mask is 0xFC and the limit is 3 + 3 * 7 / 10 = 5.
  q.limit = limit[t] + (limit[t + 1] - limit[t]) * static_cast<int32_t>(u) / 10;
  return q;
}

uint64_t bytes_for_ms(uint32_t rate, uint32_t block, int32_t ms) {
  if (ms <= 0 || block == 0) return 0;
  const uint64_t bytes = uint64_t{rate} * block * static_cast<uint64_t>(ms) / 1000;
  // The product is truncated first and then rounded up to a whole block. For example, rate 44100,
  // block 4 and 3 ms give 529 bytes, which becomes 532.
  return (bytes + block - 1) / block * block;
}

uint64_t delivered_length(uint64_t source_bytes_left, uint32_t out_rate, uint32_t out_frame_bytes,
                          uint32_t src_rate, uint32_t src_frame_bytes) {
  if (out_frame_bytes == 0 || src_rate == 0 || src_frame_bytes == 0) return 0;
  // The 128-bit product keeps bytes x rate x frame size from overflowing; a result above 64 bits
  // is clamped below.
  const unsigned __int128 num =
      static_cast<unsigned __int128>(source_bytes_left) * out_rate * out_frame_bytes;
  const unsigned __int128 bytes = num / (uint64_t{src_rate} * src_frame_bytes);
  const unsigned __int128 whole = bytes / out_frame_bytes * out_frame_bytes;
  return whole > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(whole);
}

}  // namespace mox::csfile
