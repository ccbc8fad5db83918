/*
 * SeekByReading emulates a forward seek by reading and dropping frame-aligned chunks of up to 64
 * KiB; a target behind from, or any short read, returns false.
 */
#include "mediaio/sfile/sound_source.hpp"

#include <algorithm>
#include <vector>

namespace mox::mediaio {

bool SeekByReading(SoundSource& source, uint64_t from, uint64_t position) {
  if (position < from) return false;
  std::vector<uint8_t> scratch(64 * 1024);
  const uint32_t fb = source.format().frame_bytes();
  const uint64_t step = scratch.size() / fb * fb;
  while (from < position) {
    const uint64_t want = std::min(step, position - from);
    const uint64_t got = source.Read(scratch.data(), want);
    from += got;
    if (got < want) return false;
  }
  return true;
}

}  // namespace mox::mediaio
