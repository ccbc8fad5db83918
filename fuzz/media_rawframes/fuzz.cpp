// Reads an arbitrary byte string as a raw frame file: the header, the rate, and the first, last
// and one past the last frame.
#include <cstddef>
#include <cstdint>

#include "mediaio/rawframes/raw_frames.hpp"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto src = mox::mediaio::RawFramesSource::OpenMemory({data, size});
  if (!src) return 0;
  const mox::mediaio::FrameRate r = src->rate();
  require(r.usable() == (src->period() != 0));
  require(uint64_t{src->frame_count()} * src->row_bytes() * src->height() <= size);
  mox::mediaio::Picture pic;
  const uint32_t n = src->frame_count();
  if (n > 0) {
    require(src->ReadFrame(0, &pic) && src->ReadFrame(n - 1, &pic));
    require(pic.pixels.size() == size_t{src->width()} * src->height());
  }
  require(!src->ReadFrame(n, &pic));
  return 0;
}
