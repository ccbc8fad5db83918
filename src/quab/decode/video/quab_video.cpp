// One frame: optional alpha plane (behind its length field), the Y plane (behind its length field
// in version i), then the two chroma planes unless the movie is grayscale. Each plane's data is
// bounded by what the frame holds for it, so no plane can read into a neighbour's bytes beyond the
// frame or past its own length field.
#include <cstring>

#include "quab/decode/video/quab_video.hpp"

namespace mox {
namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

QuabFrameResult QuabDecodeVideo(const QuabFrameArgs& a, QuabVideoWork& work) {
  QuabFrameResult res;
  const std::span<const uint8_t> v = a.video;
  size_t d = 0;
  auto fail = [&]() {
    res.damaged = true;
    res.end = d;
    return res;
  };
  const uint32_t yw = QuabLumaDecodeSize(a.width), yh = QuabLumaDecodeSize(a.height);
  const uint32_t cw = QuabChromaDecodeSize(a.width), ch = QuabChromaDecodeSize(a.height);
  const size_t y_bytes = size_t{a.y_pitch} * a.y_rows;
  const uint32_t c_pitch = a.y_pitch / 2;
  const size_t c_bytes = size_t{c_pitch} * (a.y_rows / 2);
  if (yw > a.y_pitch || yh > a.y_rows || a.dst.size() < y_bytes) return fail();
  const uint32_t mask_pitch = a.y_pitch / 16;

  QuabPlaneArgs p;
  p.mask = a.mask;
  p.mask_pitch = mask_pitch;
  p.handle_flags = a.handle_flags;

  if (a.video_flags & kQuabVideoAlpha) {
    if (v.size() - d < 4) return fail();
    const uint32_t len = Le32(v.data() + d);
    if (len < 4 || len > v.size() - d) return fail();
    if ((a.handle_flags & kQuabHandleAlpha) && a.dst_alpha.size() >= y_bytes) {
      p.dst = a.dst_alpha.first(y_bytes);
      p.prev = a.prev_alpha.size() >= y_bytes ? a.prev_alpha.first(y_bytes) : std::span<const uint8_t>{};
      p.width = yw;
      p.height = yh;
      p.pitch = a.y_pitch;
      p.data = v.subspan(d + 4, len - 4);
      p.kind = QuabPlaneKind::kLuma;
      const QuabPlaneResult r = QuabDecodePlane(p, work);
      if (r.damaged) {
        d += 4 + r.end;
        return fail();
      }
    }
    d += len;
  }

  // Y plane.
  p.dst = a.dst.first(y_bytes);
  p.prev = a.prev.size() >= y_bytes ? a.prev.first(y_bytes) : std::span<const uint8_t>{};
  p.width = yw;
  p.height = yh;
  p.pitch = a.y_pitch;
  p.kind = QuabPlaneKind::kLuma;
  if (a.handle_flags & kQuabHandleOldVersion) {
    p.data = v.subspan(d);
    const QuabPlaneResult r = QuabDecodePlane(p, work);
    d += r.end;
    if (r.damaged) return fail();
  } else {
    if (v.size() - d < 4) return fail();
    const uint32_t len = Le32(v.data() + d);
    if (len < 4 || len > v.size() - d) return fail();
    p.data = v.subspan(d + 4, len - 4);
    const QuabPlaneResult r = QuabDecodePlane(p, work);
    if (r.damaged) {
      d += 4 + r.end;
      return fail();
    }
    d += len;
  }

  if (!(a.handle_flags & kQuabHandleGrayscale)) {
    if (a.dst.size() < y_bytes + 2 * c_bytes) return fail();
    const bool have_prev = a.prev.size() >= y_bytes + 2 * c_bytes;
    for (int i = 0; i < 2; ++i) {
      const size_t off = y_bytes + i * c_bytes;
      p.dst = a.dst.subspan(off, c_bytes);
      p.prev = have_prev ? a.prev.subspan(off, c_bytes) : std::span<const uint8_t>{};
      p.width = cw;
      p.height = ch;
      p.pitch = c_pitch;
      p.kind = QuabPlaneKind::kChroma;
      p.data = v.subspan(d);
      const QuabPlaneResult r = QuabDecodePlane(p, work);
      d += r.end;
      if (r.damaged) return fail();
    }
  }
  res.end = d;
  return res;
}

}  // namespace mox
