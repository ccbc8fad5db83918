// The output description (where the frame decoder writes) and the library's SIMD switch.
#include <atomic>

#include "foundation/cpu/cpu.hpp"
#include "kivo/blit/kivo_blit.hpp"

namespace mox::kivo {

namespace {
// A function-local static, so the switch starts on at first use whatever the order of static
// initialisation. Every access is relaxed because no other data is published through the flag.
std::atomic<bool>& simd_switch() {
  static std::atomic<bool> on{true};
  return on;
}
}  // namespace

bool simd_active() {
  return simd_switch().load(std::memory_order_relaxed) && (cpu_flags() & kCpuSse2) != 0;
}

// Only 0 and 1 change the switch. The answer also depends on the CPU mask, so simd_choice(1) still
// returns false on a processor without SSE2.
bool simd_choice(int choice) {
  if (choice == 0) simd_switch().store(false, std::memory_order_relaxed);
  if (choice == 1) simd_switch().store(true, std::memory_order_relaxed);
  return simd_active();
}

// Only bits 30 and 31 count. Bit 30 alone (0x40000000) falls to the default case, returns false
// and leaves *out unchanged.
bool pack16_from_flags(uint32_t flags, Pack16* out) {
  switch (flags & 0xC0000000u) {
    case 0: *out = Pack16::kNone; return true;
    case 0x80000000u: *out = Pack16::k555; return true;
    case 0xC0000000u: *out = Pack16::k565; return true;
    default: return false;
  }
}

// Any packing other than k565 (kNone included) gives 5-5-5. For example, r 255, g 128, b 0 gives
// 0xFC00 in 5-6-5 and 0x7E00 in 5-5-5.
uint16_t pack16(uint8_t r, uint8_t g, uint8_t b, Pack16 pack) {
  if (pack == Pack16::k565)
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

bool set_buffer(OutputDesc& out, const PictureInfo& pic, const BufferSpec& request) {
  // Keep the 16-bit table (and the map's storage) across descriptions; everything else is rebuilt.
  std::array<uint16_t, 256> color16 = out.color16;
  const Pack16 color16_pack = out.color16_pack;
  std::vector<uint8_t> map = std::move(out.change_map);
  out = OutputDesc{};
  out.color16 = color16;
  out.color16_pack = color16_pack;
  out.change_map = std::move(map);
  out.change_map.clear();
  if (request.buffer == nullptr) return true;

  Pack16 pack;
  if (!pack16_from_flags(request.format, &pack)) return false;
  // Both flags together count as neither, as in Header.
  const bool interlaced = pic.interlaced && !pic.doubled;
  const bool doubled = pic.doubled && !pic.interlaced;
  if (pic.width <= 0 || pic.height <= 0 || pic.width > kMaxOutputSide ||
      pic.height > kMaxOutputSide)
    return false;
  // Odd presented heights lose their last line here: 101 gives 50 stored lines.
  const int32_t stored = (interlaced || doubled) ? pic.height / 2 : pic.height;
  const int32_t bpp = pack == Pack16::kNone ? 1 : 2;
  if (request.x < 0 || request.y < 0 || request.pitch <= 0 || request.lines <= 0) return false;
  // Computed in 64 bits, so a large x plus the width, times 2, cannot overflow before the
  // comparison.
  if ((int64_t(request.x) + pic.width) * bpp > request.pitch) return false;
  if (int64_t(request.y) + pic.height > request.lines) return false;

  // For a bottom-up buffer, the picture's top line lies at memory row lines - 1 - y, and the
  // negated pitch makes each later line go up. With 480 lines and y = 10, the top is row 469.
  const int64_t row = (request.format & kFormatBottomUp) ? int64_t(request.lines) - 1 - request.y : request.y;
  const ptrdiff_t pitch = (request.format & kFormatBottomUp) ? -ptrdiff_t(request.pitch) : request.pitch;

  out.set = true;
  out.bottom_up = (request.format & kFormatBottomUp) != 0;
  out.pack = pack;
  out.bytes_per_pixel = bpp;
  out.block_bytes = 4 * bpp;
  out.buffer = request.buffer;
  out.buffer_bytes = size_t(request.pitch) * size_t(request.lines);
  out.origin = ptrdiff_t(row * request.pitch + int64_t(request.x) * bpp);
  out.dest = request.buffer + out.origin;
  // Interlaced output skips a line per stored line. Doubled output also steps two lines per stored
  // line, but fills the skipped one itself at copy_offset.
  out.line_step = interlaced ? 2 * pitch : pitch;
  out.stored_line_step = (interlaced || doubled) ? 2 * pitch : pitch;
  out.copy_offset = doubled ? pitch : 0;
  // Integer division drops width % 4 columns and stored % 4 lines: width 322 gives 80 blocks.
  out.blocks_per_row = pic.width / 4;
  out.block_rows = stored / 4;
  out.lines_per_block_minus_one = doubled ? 7 : 3;
  out.block_stride = out.block_bytes;
  out.block_row_step = 4 * out.stored_line_step;
  // Example: width 320, 8-bit, pitch 640, top-down and not doubled. block_row_step is 2560, a row
  // of blocks spans 320 bytes, so row_end_stride is 2240.
  out.row_end_stride = out.block_row_step - ptrdiff_t(out.blocks_per_row) * out.block_bytes;
  out.doubled = doubled;
  out.interlaced = interlaced;
  out.kvo4 = pic.kvo4;
  // A KVO4 file with 5-6-5 output gives 2 | 0xC0 = 0xC2.
  out.mode_byte = static_cast<uint8_t>((pic.kvo4 ? 2 : 0) | static_cast<uint8_t>(pack));
  out.x = request.x;
  out.y = request.y;
  out.width = pic.width;
  out.stored_lines = stored;
  out.out_lines = pic.height;
  // The extra byte is the terminating 0: 80 × 60 blocks form 300 groups, so the map has 301 bytes.
  out.change_map.assign(size_t(out.change_groups()) + 1, 0);
  return true;
}

}  // namespace mox::kivo
