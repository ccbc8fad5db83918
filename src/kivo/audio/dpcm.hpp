// Decoder of DPCM audio chunks: differences between successive samples, coded with byte trees.
//
// Stream layout (bits least significant first, byte after byte), after the chunk's two words:
//   1 bit data present (0: the chunk decodes to nothing)
//   1 bit stereo, 1 bit 16-bit samples
//   1, 2 or 4 byte trees (8-bit mono; 8-bit stereo or 16-bit mono; 16-bit stereo), each behind a
//     tree-present bit: 0 = no tree (its deltas are 0 and take no bits), 1 = the tree follows in
//     pre-order (1 inner node, 0 leaf + 8-bit value), ended by one 0 bit
//   the first sample frame in plain bits: right channel first; 16-bit samples high byte first
//   deltas of every later sample frame, left channel first: 8-bit: one byte per channel;
//     16-bit: low byte then high byte per channel, added modulo 2^16.
// Output is PCM interleaved left first (8-bit unsigned, 16-bit signed little-endian).
#pragma once

#include <cstdint>
#include <span>

namespace mox::kivo {

struct DpcmResult {
  bool data_present = false;  // false: nothing was written (the ring keeps its contents)
  bool damaged = false;       // the stream ended early or a tree was malformed
  uint32_t decoded = 0;       // bytes produced from the stream (the rest, if damaged, is silence)
};

// Decodes `count` bytes of PCM from `stream` into `ring` starting at `write_pos`, wrapping at
// `ring_size`. Never reads outside `stream` nor writes more than `count` bytes. When the stream is
// damaged the bytes it could not give are written as silence of the chunk's sample width.
DpcmResult dpcm_decode(std::span<const uint8_t> stream, uint8_t* ring, uint32_t ring_size,
                       uint32_t write_pos, uint32_t count);

}  // namespace mox::kivo
