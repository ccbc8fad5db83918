// Encoders for the sub-chunks of a Flic frame: the payloads (what follows the 6-byte chunk header)
// of the colour, delta, byte-run and copy chunks that FlicWriter puts in its frames. Pictures are
// width x height palette indexes, rows top to bottom, no padding.
//
// Layouts (all little-endian; the decoders in mediaio/flic read them back):
//   colour (4):  packet count u16; packets of skip u8, count u8 (0 = 256), count RGB triplets.
//   word delta (7): coded-line count u16; per coded line: skip-line words (0xC000 | -n, n <= 16384)
//                when lines were passed over, the last-pixel word (0x8000 | index) when the width is
//                odd and that pixel changed, then the packet count u16; packets of column skip u8 (in
//                pixels, always even here), count s8: positive = that many words follow, negative =
//                one word repeated -count times.
//   byte delta (12): first line u16, line count u16; per line a packet count u8; packets of column
//                skip u8, count s8: positive = that many bytes follow, negative = one byte repeated.
//   byte run (15): per line a packet count u8 (0 when above 255; readers go by the width), then
//                packets: positive count = the next byte repeated, negative = -count bytes follow.
//   copy (16):   the picture as it is.
// Column skips too long for one byte are bridged by empty packets (skip 255 or 254, count 0).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace mox::flic {

enum class DeltaResult {
  kUnchanged,  // the pictures are equal: no chunk
  kEncoded,    // `out` holds the payload
  kTooLarge,   // the payload would reach `limit` bytes, or a count field would overflow: not usable
};

// Packets for the palette entries of `next` that differ from `current` (all 256 with `all`). Empty
// when nothing differs.
std::vector<uint8_t> EncodeColor(const std::array<uint8_t, 768>& current, const std::array<uint8_t, 768>& next,
                                 bool all);

// Line deltas from `prev` to `cur`. Encoding stops with kTooLarge once the payload reaches `limit`.
DeltaResult EncodeDeltaFlc(std::span<const uint8_t> prev, std::span<const uint8_t> cur, uint32_t width,
                           uint32_t height, uint64_t limit, std::vector<uint8_t>* out);
DeltaResult EncodeDeltaFli(std::span<const uint8_t> prev, std::span<const uint8_t> cur, uint32_t width,
                           uint32_t height, uint64_t limit, std::vector<uint8_t>* out);

// The whole picture run-length coded. False (with `out` incomplete) once the payload reaches `limit`.
bool EncodeByteRun(std::span<const uint8_t> cur, uint32_t width, uint32_t height, uint64_t limit,
                   std::vector<uint8_t>* out);

}  // namespace mox::flic
