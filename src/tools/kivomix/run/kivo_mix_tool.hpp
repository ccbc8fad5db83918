// The Kivo mixer: compresses sound into Kivo audio chunks through the compressed sound writer and
// writes them into one track of a copy of a Kivo file (or removes the track); see
// tools/mixing/mix_command.hpp for the command line. The video bytes stay identical; the output
// is written under "<output>.tmp" and renamed into place only when complete.
#pragma once

#include <cstdint>

#include "tools/common/tool.hpp"

namespace mox::tool {

extern const ToolInfo kKivoMixInfo;

// The whole program: returns the exit status (kOk, kFailed, kUsage).
int RunKivoMix(int argc, char** argv);

// The audio_format word of a new track: sound at `rate` Hz with the given bits and channels, coded
// by `level` (0-99 DPCM, 100-199 transform DCT, 200+ transform RDFT; `transform` says whether the
// writer really chose transform coding), or, with `raw`, plain PCM chunks; `non_sound` chunks are
// data in a track that does not claim sound (bit 30 clear).
uint32_t KivoTrackFormat(uint32_t rate, int bits, int channels, int32_t level, bool transform, bool raw,
                         bool non_sound);

}  // namespace mox::tool
