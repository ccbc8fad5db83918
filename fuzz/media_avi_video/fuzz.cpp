// Opens an arbitrary byte string as an AVI video stream and reads frames in order, backwards and
// out of order. Every picture handed out must have the size and layout the source announced.
#include <cstddef>
#include <cstdint>

#include "mediaio/avi_video/avi_video_source.hpp"
#include "mediaio/avi_video/motion_jpeg.hpp"

namespace {

using namespace mox::mediaio;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void read(AviVideoSource& s, uint32_t f, Picture* p) {
  if (!s.ReadFrame(f, p)) return;
  require(p->width == s.width() && p->height == s.height());
  require(p->pixels.size() == size_t{p->pitch()} * p->height);
  require(p->indexed == (s.source_bits() == 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as one motion JPEG frame, too.
  if (size > 2 && data[0] == 0xFF && data[1] == 0xD8) {
    WithStandardHuffmanTables({data, size});
    Picture p;
    if (p.Resize(64, 64, false)) DecodeMotionJpeg({data, size}, &p);
  }

  AviVideoError why = AviVideoError::kNone;
  auto s = AviVideoSource::OpenMemory({data, size}, &why, nullptr);
  if (!s) {
    require(why != AviVideoError::kNone);
    return 0;
  }
  require(s->width() > 0 && s->width() <= kMaxPictureSide && s->height() > 0 && s->height() <= kMaxPictureSide);
  // Keep each input cheap: large pictures are opened but not decoded.
  if (uint64_t{s->width()} * s->height() > (1u << 20)) return 0;
  const uint32_t n = s->frame_count();
  Picture p;
  for (uint32_t f = 0; f < n && f < 64; ++f) read(*s, f, &p);
  if (n > 0) {
    read(*s, n - 1, &p);
    read(*s, n / 2, &p);
    read(*s, 0, &p);
    read(*s, n / 3, &p);
  }
  read(*s, n, &p);
  require(!s->ReadFrame(n, &p));
  return 0;
}
