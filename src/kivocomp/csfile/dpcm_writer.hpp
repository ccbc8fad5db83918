// The DPCM stream of an audio chunk: PCM as quantised differences between successive samples of
// each channel, coded with one byte tree per channel and byte of a sample.
//
// Stream (bits least significant first): 3 header bits (1 data present, 2 stereo, 4 16-bit
// samples), the trees (8-bit mono: 0; 8-bit stereo: 0 left, 1 right; 16-bit mono: 0 low bytes, 1
// high bytes; 16-bit stereo: 0, 1 left low and high, 2, 3 right low and high), the first sample of
// each channel in 8-bit pieces (right channel first, high byte before low byte), then the
// difference bytes of every later sample, channels interleaved left first, each with its tree;
// padded with zero bits to a whole byte.
#pragma once

#include <cstdint>

#include "kivocomp/csfile/chunk_buffer.hpp"
#include "kivocomp/csfile/track_setup.hpp"
#include "kivocomp/huffman/huffman_encoder.hpp"

namespace mox::csfile {

struct PcmLayout {
  bool stereo = false;
  bool wide = false;  // 16-bit signed little-endian samples (else 8-bit unsigned)
  uint32_t block() const { return (stereo ? 2u : 1u) * (wide ? 2u : 1u); }
};

// The quantised differences of `bytes` bytes of PCM (whole blocks), in the PCM's own layout: for
// every sample after the first of its channel, the offset from the channel's running value; the
// first block holds the first samples. The running value starts at the first sample; an offset
// keeps only the mask's bits unless the reconstruction error then exceeds the limit.
void quantise_differences(const uint8_t* pcm, uint32_t bytes, PcmLayout layout, Quantiser q, uint8_t* out);

// Codes PCM into DPCM streams with the trees it is given (one per byte of a block).
class DpcmWriter {
 public:
  // Appends the stream for `bytes` bytes of PCM (whole blocks, at least one) to `out`. False when
  // memory runs out or a tree cannot be built; `out` then holds an unfinished stream.
  bool write(const uint8_t* pcm, uint32_t bytes, PcmLayout layout, Quantiser q, huff::Tree* const trees[4],
             ChunkBuffer& out);

 private:
  ChunkBuffer differences_;
};

}  // namespace mox::csfile
