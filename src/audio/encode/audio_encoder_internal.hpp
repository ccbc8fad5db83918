// Pieces of the audio encoder that tests look at directly.
#pragma once

#include <cstdint>

#include "audio/common/audio_layout.hpp"
#include "audio/encode/audio_encoder.hpp"

namespace mox::audio {

// Threshold shift in dB for a level: 9 x level up to 4, then 36 + (level - 4) x 60 x (1/95 in single
// precision); level 99 gives 96.
float LevelShift(uint32_t level);

// The frequency in kHz that coefficient j (0 <= j < N) stands for in its channel, where the hearing
// threshold is looked up. In the interleaved (RDFT) layout with several channels the interleaved
// spectrum folds back onto the channel's 0 .. rate / 2 every channel rate.
float ChannelKhz(const Layout& layout, uint32_t j);

// Tonality of one bin from its magnitude and phase and their predictions from the two previous
// packets: -0.43 ln c - 0.29 with the unpredictability c limited to 0.05 .. 0.5 (0.5 when
// r + |r_hat| is below 2.5). A bin predicted almost exactly counts as fully tonal (c = 0.05).
float BinTonality(float r, float r_hat, float phase, float phase_hat);

// The encoder's layout (encoder band edges: edge 0 is 0).
const Layout& EncoderLayout(const AudioEncoder* encoder);

// Hearing threshold in dB of coefficient j (0 <= j < N).
float EncoderHearingThreshold(const AudioEncoder* encoder, uint32_t j);

// The quantiser indices the model chose for each pass of the last packet (passes x band count).
const uint8_t* EncoderLastQuantisers(const AudioEncoder* encoder);

}  // namespace mox::audio
