/*
 * Implements the C entry points for sound input. SFileOpen packs its arguments into a SoundRequest
 * and opens it, SFileGet pulls the selected bytes of the source through the record's converter,
 * SFileReset returns to the selection's start, and SFileClose frees the record. SFileCommandLine
 * reads the same settings from switches in a command line. Out-of-memory errors are reported or
 * turned into empty results instead of leaving through these functions.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mediaio/sfile/sfile_record.hpp"
#include "moxtools/sfile.h"
#include "moxtools/switches.h"

using namespace mox::mediaio;

SFile* SFileOpen(const char* name, int32_t rate, int32_t bits, int32_t channels, int32_t start, int32_t end,
                 int32_t track, int32_t raw_format, uint32_t raw_offset_low, uint32_t raw_offset_high,
                 MOXMessageFn message) {
  if (!name) return nullptr;
  SoundRequest request;
  request.name = name;
  request.rate = rate;
  request.bits = bits;
  request.channels = channels;
  request.start = start;
  request.end = end;
  request.track = track;
  request.raw_format = raw_format;
  // E.g. high 1 and low 16 give 4 GiB + 16.
  request.raw_offset = uint64_t{raw_offset_high} << 32 | raw_offset_low;
  request.message = message;
  try {
    return OpenSound(request);
  } catch (const std::bad_alloc&) {
    if (message) message("Out of memory.", MOX_MESSAGE_ERROR);
    return nullptr;
  }
}

int64_t SFileGet(SFile* sound, void* buffer, int64_t bytes) {
  if (!sound || !sound->source || !buffer || bytes <= 0 || sound->at_end) return 0;
  SFileSource& in = *sound->source;
  // Only whole output frames are written, so a buffer smaller than one frame gives 0 without
  // ending the sound.
  const uint64_t frames = static_cast<uint64_t>(bytes) / static_cast<uint32_t>(sound->out_bytes_per_frame);
  if (frames == 0) return 0;
  if (sound->message && in.selection > 0) {
    // E.g. a 1000-byte selection with 250 bytes left reports 75. The percentage counts source
    // bytes taken before this call.
    const uint64_t done = in.selection - sound->bytes_left;
    char text[64];
    std::snprintf(text, sizeof text, kProcessing, static_cast<int>(done * 100 / in.selection));
    sound->message(text, MOX_MESSAGE_PROGRESS);
  }
  const PcmConverter::Pull pull = [&](uint8_t* dst, uint64_t want) -> uint64_t {
    // The source is never read past the selection. Once bytes_left is 0 the pull returns 0, which
    // ends the conversion.
    const uint64_t ask = std::min(want, sound->bytes_left);
    const uint64_t got = ask ? in.source->Read(dst, ask) : 0;
    sound->bytes_left -= got;
    if (got < ask) sound->bytes_left = 0;  // a short read ends the source
    return got;
  };
  uint64_t made = 0;
  try {
    made = in.converter->Convert(static_cast<uint8_t*>(buffer), frames, pull);
  } catch (const std::bad_alloc&) {
    // An allocation failure counts as no frames, which also ends the sound.
    made = 0;
  }
  // Fewer frames than asked: nothing is left.
  if (made < frames) sound->at_end = 1;
  return static_cast<int64_t>(made * static_cast<uint32_t>(sound->out_bytes_per_frame));
}

void SFileReset(SFile* sound) {
  if (!sound || !sound->source) return;
  SFileSource& in = *sound->source;
  in.converter->Reset();
  // The converter's read-ahead is dropped first so no frames from before the reset come out. A
  // failed seek leaves nothing to read.
  const bool placed = in.source->Seek(in.start);
  sound->bytes_left = placed ? in.selection : 0;
  sound->at_end = sound->bytes_left == 0 ? 1 : 0;
}

void SFileClose(SFile* sound) {
  if (!sound) return;
  delete sound->source;
  delete sound;
}

void SFileCommandLine(char* line, int32_t* rate, int32_t* bits, int32_t* channels, int32_t* start, int32_t* end,
                      int32_t* track, int32_t* raw_format, uint64_t* raw_offset) {
  if (!line) return;
  const int32_t r = GetSwitchNum(line, 'R', 0), b = GetSwitchNum(line, 'B', 0), c = GetSwitchNum(line, 'C', 0);
  const int32_t s = GetSwitchNum(line, 'S', 0), e = GetSwitchNum(line, 'E', 0), t = GetSwitchNum(line, 'T', 0);
  const int32_t layout = GetSwitchNum(line, 'Y', 0);
  int32_t raw = 0;
  uint64_t offset = 0;
  if (layout >= 1 && layout <= 5) {
    // E.g. /Y4 /D22050 gives 22050 * 8 + 3 = 176403, which OpenRawPcm reads as 22050 Hz, stereo,
    // 16-bit; without /D the rate is 11025.
    const int64_t d = GetSwitchNum(line, 'D', 11025);
    raw = static_cast<int32_t>(std::clamp<int64_t>(d * 8 + (layout - 1), 0, INT32_MAX));
    // The offset may pass 4 GiB: read it as text.
    std::string value(std::strlen(line) + 1, '\0');
    if (GetSwitchStr(line, 'K', value.data(), nullptr)) offset = std::strtoull(value.c_str(), nullptr, 10);
  }
  // Without a layout of 1 to 5, the raw format and offset stay 0 and /K is ignored. A null output
  // pointer is skipped.
  if (rate) *rate = r;
  if (bits) *bits = b;
  if (channels) *channels = c;
  if (start) *start = s;
  if (end) *end = e;
  if (track) *track = t;
  if (raw_format) *raw_format = raw;
  if (raw_offset) *raw_offset = offset;
}
