// What the compressed sound writer decides when a track is opened: the coding, the quantisation of
// the differences, and the sizes of the lead and the track in bytes of delivered PCM.
#pragma once

#include <cstdint>

namespace mox::csfile {

enum class Coding { kDpcm, kTransformDct, kTransformRdft };

// level / 100: 0 DPCM, 1 transform (DCT variant), 2 or more transform (RDFT variant). Transform
// coding needs coded (not raw) chunks, 16-bit samples and at least 16000 Hz; otherwise DPCM.
Coding coding_for(int32_t level, bool raw, uint32_t bits, uint32_t rate);

// Quality 0..99 from the level (a negative level counts as 0).
uint32_t quality_for(int32_t level);

// Quantisation of the differences: an offset keeps only the mask's bits unless the reconstruction
// error then exceeds the limit.
struct Quantiser {
  uint32_t mask = 0xFFFFu;
  int32_t limit = 0;
};
Quantiser quantiser_for(uint32_t bits, uint32_t quality);

// (rate x block) x ms / 1000, rounded up to whole blocks; 0 for ms <= 0.
uint64_t bytes_for_ms(uint32_t rate, uint32_t block, int32_t ms);

// The input's remaining length in delivered bytes: source bytes left scaled from the source's to the
// delivered rate and sample-frame size, rounded down to whole blocks (0 when a size is unknown).
uint64_t delivered_length(uint64_t source_bytes_left, uint32_t out_rate, uint32_t out_frame_bytes,
                          uint32_t src_rate, uint32_t src_frame_bytes);

}  // namespace mox::csfile
