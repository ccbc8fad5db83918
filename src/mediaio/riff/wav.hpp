// WAV files: "RIFF" (or the 64-bit "RF64"/"BW64" form with its "ds64" sizes), size, "WAVE", then
// chunks; the "fmt " chunk gives the sound format and the "data" chunk holds the samples.
//
// The data length is what the file holds: a length of 0xFFFFFFFF (a streaming writer's), one that
// runs past the end of the file, or 0 in a file whose "RIFF" size was never filled in either, means
// "to the end of the file". For PCM and float the length is cut to whole sample frames.
#pragma once

#include <cstdint>
#include <string>

#include "mediaio/riff/riff_reader.hpp"
#include "mediaio/riff/wave_format.hpp"

namespace mox::riff {

struct WavInfo {
  uint16_t tag = 0;  // 1 PCM, 3 float, otherwise another coding (see WaveFormat::tag)
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;         // bits per stored sample (8 unsigned, 16/24/32 signed, 32/64 float)
  uint16_t block_align = 0;  // bytes per sample frame
  bool is_float = false;
  bool is_pcm = false;
  uint64_t data_offset = 0;  // file offset of the first sample
  uint64_t data_bytes = 0;   // sample bytes the file holds (whole sample frames for PCM and float)

  WaveFormat format;           // everything the format record says
  uint64_t data_declared = 0;  // the length as written ("ds64"'s for the 64-bit form)
  bool data_to_end = false;    // the written length was replaced by "to the end of the file"
  bool wide_form = false;      // "RF64" or "BW64"
};

// Reads the format and finds the samples of a WAV file. False, with a reason in `error` (may be
// null), when the file is not a WAV file, has no "fmt " or no "data" chunk, or its format record
// cannot be read (see ParseWaveFormat). Codings other than PCM and float are reported, not refused.
bool ParseWav(const RiffReader& reader, WavInfo* info, std::string* error);

}  // namespace mox::riff
