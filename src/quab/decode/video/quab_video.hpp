// Quab video decoding: one frame's coded planes into YUV plane sets.
//
// A picture is a Y plane, two chroma planes of half size and optionally an alpha plane of Y size.
// Every plane is a whole number of 8x8 blocks (the Y and alpha planes of 16x16 blocks), see
// QuabPlaneGeometry. The decoder works on two pictures: the destination it builds and the previous
// one that skip, motion, residue and inter DCT blocks read. The previous picture may be the very
// same buffer as the destination (a movie of key frames only keeps one picture).
//
// All input is treated as hostile: the decoder never reads outside `video`/`data` and never writes
// outside the destination spans. A stream that breaks one of the format's limits (a refill count
// beyond a bundle's capacity, a run past the end of a block, a value taken from an empty bundle, a
// displaced block outside the previous plane, a plane running past the frame's bytes) stops the
// plane; the frame is then reported as damaged and the remaining planes are not decoded (their
// samples keep whatever the destination held).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace mox {

// Handle flags the reader derives from the file (version letter, video flags, caller's wish).
inline constexpr uint32_t kQuabHandleOldVersion = 0x8000;   // f, g, h: no Y length field, sign+magnitude colours
inline constexpr uint32_t kQuabHandleCbFirst = 0x10000;     // f, g: first chroma plane is Cb
inline constexpr uint32_t kQuabHandleGrayscale = 0x20000;   // no chroma planes are coded
inline constexpr uint32_t kQuabHandleAlpha = 0x100000;      // decode the alpha plane
// Video flags stored in the file header.
inline constexpr uint32_t kQuabVideoGrayscale = 0x20000;
inline constexpr uint32_t kQuabVideoAlpha = 0x100000;

// Plane sizes of a picture of width x height pixels: chroma width = half the width rounded up, then
// up to a multiple of 8 (likewise the chroma height); the Y and alpha planes are twice that.
// The Y plane width is the pitch of the Y and alpha planes; the chroma pitch is half of it.
struct QuabPlaneGeometry {
  uint32_t y_width = 0, y_height = 0;  // multiples of 16
  uint32_t c_width = 0, c_height = 0;  // multiples of 8
  // Change mask: one byte per 16x16 luma area (= per 8x8 chroma block).
  uint32_t mask_pitch = 0, mask_rows = 0;
  size_t y_bytes() const { return size_t{y_width} * y_height; }
  size_t c_bytes() const { return size_t{c_width} * c_height; }
  // One plane set: Y plane, then the first chroma plane, then the second.
  size_t plane_set_bytes() const { return y_bytes() + 2 * c_bytes(); }
  size_t mask_bytes() const { return size_t{mask_pitch} * mask_rows; }
};
QuabPlaneGeometry QuabPlaneSizes(uint32_t width, uint32_t height);

// Decoding size of a plane: Y and alpha use the picture size rounded up to multiples of 8; chroma
// uses half the picture size rounded up, then up to a multiple of 8.
inline uint32_t QuabLumaDecodeSize(uint32_t n) { return (n + 7) & ~7u; }
inline uint32_t QuabChromaDecodeSize(uint32_t n) { return ((n + 1) / 2 + 7) & ~7u; }

enum class QuabPlaneKind : uint8_t { kLuma = 1, kChroma = 2 };

// The decoder's work area: the nine bundle buffers, sized from the Y plane width. Either owns its
// memory (Create) or works in memory the caller provides (at least RequiredBytes(y_width) bytes,
// e.g. from a planned block); one work area serves every plane of a picture of that Y width.
class QuabVideoWork {
 public:
  static size_t RequiredBytes(uint32_t y_width);
  // Owning work area; nullptr when memory is exhausted.
  static std::unique_ptr<QuabVideoWork> Create(uint32_t y_width);
  // Work area inside caller memory (which must outlive it and hold RequiredBytes(y_width)).
  QuabVideoWork(std::span<uint8_t> memory, uint32_t y_width);
  ~QuabVideoWork();
  QuabVideoWork(const QuabVideoWork&) = delete;
  QuabVideoWork& operator=(const QuabVideoWork&) = delete;

  uint32_t y_width() const { return y_width_; }
  std::span<uint8_t> memory() const { return memory_; }

 private:
  QuabVideoWork() = default;
  std::unique_ptr<uint8_t[]> owned_;
  std::span<uint8_t> memory_;
  uint32_t y_width_ = 0;
};

struct QuabPlaneResult {
  bool damaged = false;
  // Bytes from the plane's first byte to the word after the last word from which a bit was taken
  // (always a multiple of 4; words only looked at do not count). On damage: where decoding stopped.
  size_t end = 0;
};

// One plane. `width` and `height` are the plane's decoding size (multiples of 8), `pitch` the
// distance between rows of `dst` and `prev` (both must hold pitch * height bytes; prev may be the
// same memory as dst, or empty when there is no previous picture: blocks that need it then count as
// damage). `mask` is the change mask (luma: one byte per 16x16 area; chroma: one per 8x8 block),
// `mask_pitch` bytes per mask row; an empty mask is not marked. `data` runs from the plane's first
// word to the end of the bytes the plane may use.
struct QuabPlaneArgs {
  std::span<uint8_t> dst;
  std::span<const uint8_t> prev;
  uint32_t width = 0, height = 0, pitch = 0;
  std::span<const uint8_t> data;
  std::span<uint8_t> mask;
  uint32_t mask_pitch = 0;
  QuabPlaneKind kind = QuabPlaneKind::kLuma;
  uint32_t handle_flags = 0;
};
QuabPlaneResult QuabDecodePlane(const QuabPlaneArgs& args, QuabVideoWork& work);

// One frame's video data.
struct QuabFrameArgs {
  // The frame's video bytes: from the first byte after the audio packets to the end of the frame.
  std::span<const uint8_t> video;
  uint32_t width = 0, height = 0;      // decoding size: the header's picture size
  uint32_t y_pitch = 0, y_rows = 0;    // the plane sets' Y plane width and height (QuabPlaneSizes)
  std::span<uint8_t> dst;              // destination plane set (Y, first chroma, second chroma)
  std::span<const uint8_t> prev;       // previous plane set (may alias dst; empty: none)
  std::span<uint8_t> dst_alpha;        // alpha planes (y_pitch * y_rows each); may be empty
  std::span<const uint8_t> prev_alpha;
  std::span<uint8_t> mask;             // change mask, y_pitch/16 bytes per row; may be empty
  uint32_t handle_flags = 0;           // kQuabHandle* bits
  uint32_t video_flags = 0;            // header video flags (kQuabVideo* bits)
};
struct QuabFrameResult {
  bool damaged = false;
  size_t end = 0;  // offset in `video` just after the last plane decoded (or where decoding stopped)
};
// Decodes the alpha plane (when the file has one and kQuabHandleAlpha asks for it; otherwise it is
// skipped by its length field), the Y plane and, unless grayscale, both chroma planes.
QuabFrameResult QuabDecodeVideo(const QuabFrameArgs& args, QuabVideoWork& work);

}  // namespace mox
