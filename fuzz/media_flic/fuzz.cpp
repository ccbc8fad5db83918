// Reads an arbitrary byte string as a Flic animation: every frame in order, past the end (which
// wraps), then a jump back, each picture checked for its size.
#include <cstddef>
#include <cstdint>

#include "mediaio/flic/flic_source.hpp"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto src = mox::flic::FlicSource::OpenMemory({data, size});
  if (!src) return 0;
  require(src->width() > 0 && src->height() > 0 && src->period() < 0);
  const uint32_t frames = src->frame_count() < 40 ? src->frame_count() : 40;
  for (uint32_t i = 0; i < frames + 2; ++i) {
    if (src->Next() == mox::flic::StepResult::kFailed) break;
    require(src->picture().size() == size_t{src->width()} * src->height());
  }
  mox::mediaio::Picture pic;
  if (frames > 1 && src->ReadFrame(frames - 1, &pic)) require(pic.pixels.size() == src->picture().size());
  src->ReadFrame(0, &pic);
  return 0;
}
