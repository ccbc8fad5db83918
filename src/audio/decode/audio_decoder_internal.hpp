// Pieces of the audio decoder that tests look at directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/common/audio_layout.hpp"
#include "audio/decode/audio_decoder.hpp"

namespace mox::audio {

// The decoder's layout (decoder band edges: zero edges raised to 1).
const Layout& DecoderLayout(const AudioDecoder* decoder);

// Reads the packet's coefficients without transforming them: for each channel pass, N values a[0..N-1]
// exactly as the format defines them, passes one after another in `out` (passes x N floats). Returns
// the number of bits taken from the packet (the DCT variant's two leading bits included).
uint64_t ReadPacketCoefficients(const AudioDecoder* decoder, const uint8_t* packet, size_t packet_bytes,
                                float* out);

}  // namespace mox::audio
