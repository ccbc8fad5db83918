// The remaining C entry points: output buffer and dirty rectangles, colour remapping, the SIMD
// switch and the blitters; and the library's debug output.
#include <memory>
#include <new>

#include "kivo/api/handle.hpp"
#include "kivo/api/settings.hpp"
#include "kivo/sound/clock.hpp"
#include "kivo/sound/sound_driver.hpp"
#include "platform/debug.hpp"

namespace mox::kivo {

// Passes library debug text to the platform's debug output unchanged; callers end their texts with
// "\r\n" themselves.
void debug(const std::string& text) { platform::debug_output(text); }

}  // namespace mox::kivo

using namespace mox::kivo;

// The opaque C handle that owns the C++ blitter, so KivoBlitterDestroy destroys the implementation
// with it.
struct KivoBlitter {
  std::unique_ptr<Blitter> impl;
};

namespace {

// Null for a null handle, otherwise the internal pointer that KivoOpen stores, which is a
// KivoInternal derived from HandleState.
HandleState* state_of(KivoHandle* h) { return h ? static_cast<HandleState*>(h->internal) : nullptr; }

// Installed as each blitter's service hook; it services the sound driver only when one is
// installed.
void service_hook(void*) {
  if (sound_driver_installed()) sound_driver().service();
}

}  // namespace

extern "C" MOX_API int KivoSetBuffer(KivoHandle* handle, int32_t x, int32_t y, int32_t pitch,
                                     int32_t lines, void* buffer, uint32_t format) {
  HandleState* sp = state_of(handle);
  if (!sp) return 0;
  HandleState& s = *sp;
  PictureInfo pic;
  pic.width = static_cast<int32_t>(handle->header.width);
  pic.height = static_cast<int32_t>(handle->header.height);
  // KivoOpen folds the file's scaling and the caller's request into these bits of the effective
  // flags, so at most one of the two tests holds.
  pic.interlaced = (handle->flags & KIVO_OPEN_Y_SCALE_MASK) == KIVO_OPEN_Y_INTERLACE;
  pic.doubled = (handle->flags & KIVO_OPEN_Y_SCALE_MASK) == KIVO_OPEN_Y_DOUBLE;
  pic.kvo4 = s.header.variant == Variant::kKvo4;
  BufferSpec desc;
  desc.x = x;
  desc.y = y;
  desc.pitch = pitch;
  desc.lines = lines;
  desc.buffer = static_cast<uint8_t*>(buffer);
  desc.format = format;
  // Pending dirty rectangles are dropped before the new buffer is tried, whether or not it is
  // accepted.
  s.dirty.reset();
  const bool ok = set_buffer(s.out, pic, desc);
  // On failure the stored spec is reset to defaults instead of keeping the previous buffer.
  s.buffer = ok ? desc : BufferSpec{};
  if (ok && buffer) s.colors_dirty = true;
  return ok ? 1 : 0;
}

extern "C" MOX_API int KivoNextDirtyRect(KivoHandle* handle, int merge_mode) {
  HandleState* sp = state_of(handle);
  if (!sp) return 0;
  HandleState& s = *sp;
  // The first rectangle call after a decode closes the video timing window and opens the blit one
  // on the same clock reading. Unsigned subtraction keeps the difference right across a wrap of
  // the millisecond clock.
  if (s.video_timing) {
    const uint32_t now = clock_ms();
    s.stats.video_time += now - s.video_start;
    s.video_timing = false;
    s.blit_timing = true;
    s.blit_start = now;
  }
  // Without an output buffer no rectangles are produced, but the timing switch above still
  // happens.
  if (!s.out.set) return 0;
  Rect r;
  if (!s.dirty.next(s.out, merge_mode, handle->palette_changed != 0, &r)) return 0;
  handle->last_rect = KivoRect{r.x, r.y, r.width, r.height};
  return 1;
}

extern "C" MOX_API void KivoRemapColors(KivoHandle* handle, const void* palette, uint32_t count,
                                        uint32_t layout, uint32_t kept_index) {
  HandleState* sp = state_of(handle);
  // A null palette is accepted only with a count of zero, which gives an empty target span.
  if (!sp || (!palette && count > 0)) return;
  HandleState& s = *sp;
  if (count > 256) count = 256;
  // Sound is serviced on both sides of the remap.
  s.service_sound();
  Palette kivo;
  std::memcpy(kivo.data(), handle->palette, kivo.size());
  const size_t bytes = target_palette_bytes(count, layout);
  const std::span<const uint8_t> target(static_cast<const uint8_t*>(palette), palette ? bytes : 0);
  remap_colors(s.trees, kivo, target, count, layout, kept_index);
  s.service_sound();
}

extern "C" MOX_API int KivoDisableMmx(int choice) { return simd_choice(choice) ? 1 : 0; }

extern "C" MOX_API KivoBlitter* KivoBlitterCreate(uint32_t mode_flags) {
  std::unique_ptr<Blitter> impl = Blitter::create(mode_flags);
  if (!impl) return nullptr;
  impl->set_service_hook(service_hook, nullptr);
  // If this allocation fails, impl is freed when it leaves scope and null is returned.
  KivoBlitter* b = new (std::nothrow) KivoBlitter;
  if (b) b->impl = std::move(impl);
  return b;
}

extern "C" MOX_API void KivoBlitterDestroy(KivoBlitter* blitter) { delete blitter; }

extern "C" MOX_API int KivoBlitterSetMode(KivoBlitter* blitter, uint32_t mode_flags) {
  // No impl check is needed because KivoBlitterCreate returns a blitter only once its impl is set.
  return blitter && blitter->impl->set_mode(mode_flags) ? 1 : 0;
}

extern "C" MOX_API void KivoBlitterSetPalette(KivoBlitter* blitter, const void* palette, uint32_t layout) {
  if (blitter && palette) blitter->impl->set_palette(static_cast<const uint8_t*>(palette), layout);
}

extern "C" MOX_API const char* KivoBlitterName(KivoBlitter* blitter) {
  return blitter ? blitter->impl->name() : "";
}

extern "C" MOX_API void KivoBlit(KivoBlitter* blitter, const void* src, int32_t src_pitch, int32_t src_x,
                                 int32_t src_y, void* dst, int32_t dst_pitch, int32_t dst_x, int32_t dst_y,
                                 int32_t width, int32_t height) {
  if (!blitter) return;
  blitter->impl->blit(static_cast<const uint8_t*>(src), src_pitch, src_x, src_y, static_cast<uint8_t*>(dst),
                      dst_pitch, dst_x, dst_y, width, height);
}
