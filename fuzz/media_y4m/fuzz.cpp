// Reads an arbitrary byte string as a YUV4MPEG2 stream, once with random access and once forward
// only, converting a few frames each way; both must agree on what they read.
#include <cstddef>
#include <cstdint>

#include "mediaio/y4m/y4m_source.hpp"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using mox::y4m::Y4mSource;
  auto file = Y4mSource::OpenMemory({data, size});
  auto stream = Y4mSource::OpenMemory({data, size}, true);
  require(bool(file) == bool(stream));
  if (!file) return 0;
  require(uint64_t{file->frame_count()} * file->header().frame_bytes() <= size);
  mox::mediaio::Picture a, b;
  for (uint32_t i = 0; i < 4; ++i) {
    const bool got = file->ReadFrame(i, &a);
    require(got == stream->ReadFrame(i, &b));
    if (!got) break;
    require(a.pixels == b.pixels && a.pixels.size() == size_t{file->width()} * file->height() * 4);
  }
  return 0;
}
