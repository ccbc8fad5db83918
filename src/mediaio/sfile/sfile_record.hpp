// The inside of an SFile record: its source, the selection and the converter, and the open that
// tries every kind of source in turn.
#pragma once

#include <memory>
#include <string>

#include "mediaio/sfile/pcm_converter.hpp"
#include "mediaio/sfile/sound_source.hpp"
#include "moxtools/sfile.h"

struct SFileSource {
  std::unique_ptr<mox::mediaio::SoundSource> source;
  std::unique_ptr<mox::mediaio::PcmConverter> converter;
  uint64_t start = 0;      // source bytes skipped by the selection
  uint64_t selection = 0;  // source bytes selected
};

namespace mox::mediaio {

struct SoundRequest {
  std::string name;
  int32_t rate = 0, bits = 0, channels = 0;
  int32_t start = 0, end = 0, track = 0;
  int32_t raw_format = 0;
  uint64_t raw_offset = 0;
  MOXMessageFn message = nullptr;
  bool name_is_final = false;  // a list's entry: never read as a list or sequence again
};

// Opens a record, or reports why not and returns null.
SFile* OpenSound(const SoundRequest& request);
// The output bytes a record delivers from its current selection.
uint64_t OutputBytes(const SFile& sound);

// Message texts.
inline constexpr const char* kNoFilesInList = "No files in the list file.";
inline constexpr const char* kNoSoundInKivoTrack = "No sound found in the specified Kivo track.";
inline constexpr const char* kNoSoundInKivo = "No sound found in the Kivo file.";
inline constexpr const char* kNoSoundInQuab = "No sound found in the Quab file.";
inline constexpr const char* kErrorOpening = "Error opening the audio input file.";
inline constexpr const char* kProcessing = "Processing sound data (%i%%)...";

}  // namespace mox::mediaio
