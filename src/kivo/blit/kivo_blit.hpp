// Output side of the Kivo decoder: the output description that tells the frame decoder where and how
// to write pixels, the walk over the change map that yields the rectangles changed by the last frame,
// the family of 8-bit-to-display blitters, and the library's SIMD switch.
//
// The decoder never owns a picture: it writes each frame straight into a caller's buffer, described
// by OutputDesc. It records in the change map which groups of 16 blocks it wrote; DirtyRects turns
// that map into at most four rectangles at a time, merged so that copying them to the screen is cheap
// and aligned to 8 pixels so copies stay on whole 32-bit words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mox::kivo {

// ---- SIMD switch ------------------------------------------------------------------------------

// The library-local switch behind KivoDisableMmx. choice 0 turns the SIMD routines off, 1 back on,
// any other value only asks. Returns true when SIMD routines will be used: the switch is on and the
// shared CPU mask (foundation/cpu/cpu.hpp) leaves at least SSE2.
bool simd_choice(int choice);
// Same answer without changing anything; other parts of the library (the bit reader) ask this.
bool simd_active();

// ---- 16-bit packing ---------------------------------------------------------------------------

// Packing of 16-bit output, as the top bits of a format or mode flags word.
enum class Pack16 : uint8_t {
  kNone = 0,     // 8-bit output
  k555 = 0x80,   // red bits 10-14, green 5-9, blue 0-4
  k565 = 0xC0,   // red bits 11-15, green 5-10, blue 0-4
};

// Packing named by bits 30 and 31 of a format/mode word. Bit 30 alone is not a valid packing:
// returns false then.
bool pack16_from_flags(uint32_t flags, Pack16* out);

// One colour in the given packing, from 8-bit components (the top 5 or 6 bits are kept).
uint16_t pack16(uint8_t r, uint8_t g, uint8_t b, Pack16 pack);

// ---- Output description -------------------------------------------------------------------------

// What KivoSetBuffer needs to know about the open file.
struct PictureInfo {
  int32_t width = 0;        // picture width in pixels (header width)
  int32_t height = 0;       // presented height: doubled already for interlaced or doubled files
  bool interlaced = false;  // stored lines go to every other output line
  bool doubled = false;     // every stored line is written to two consecutive output lines
  bool kvo4 = false;        // "KVO4" signature
};

// The caller's buffer, as given to KivoSetBuffer.
struct BufferSpec {
  int32_t x = 0, y = 0;     // where the picture's top-left pixel goes (pixels, lines from the top)
  int32_t pitch = 0;        // bytes per buffer line (> 0)
  int32_t lines = 0;        // lines in the buffer
  uint8_t* buffer = nullptr;
  uint32_t format = 0;      // bit 0: bottom-up buffer; bits 30/31: 16-bit packing
};

inline constexpr uint32_t kFormatBottomUp = 0x1u;
// Largest presented picture side the description accepts (stored sides are at most 8192; doubled
// and interlaced files present twice the stored height).
inline constexpr int32_t kMaxOutputSide = 16384;

// The output description. set_buffer() fills every field; the frame decoder reads them and writes
// the change map (and, for 16-bit output, reads color16).
//
// Where stored line r (0-based, of the coded picture) goes, for pixel column c:
//   dest + r * stored_line_step + c * bytes_per_pixel
// and, for doubled files only, again at that address + copy_offset (the next output line).
// For interlaced files stored_line_step is twice the buffer pitch and the lines in between are left
// alone. All steps are negative for bottom-up buffers.
// The frame decoder's OutputTarget (kivo/video) maps one to one: buffer = {buffer, buffer_bytes},
// origin, line_step, blocks_per_row, block_rows, bytes_per_pixel, doubled, colors16 = color16,
// change_map.
struct OutputDesc {
  bool set = false;               // a buffer is described
  uint8_t* buffer = nullptr;      // the caller's whole buffer: `lines` x `pitch` bytes
  size_t buffer_bytes = 0;
  ptrdiff_t origin = 0;           // dest - buffer
  uint8_t* dest = nullptr;        // top-left pixel of the picture
  int32_t bytes_per_pixel = 1;    // 1, or 2 for 16-bit output
  int32_t block_bytes = 4;        // 4 x bytes_per_pixel
  ptrdiff_t line_step = 0;        // buffer pitch, doubled for interlaced files, negated bottom-up
  ptrdiff_t stored_line_step = 0; // from one stored line to the next (line_step x 2 when doubled)
  ptrdiff_t copy_offset = 0;      // doubled files: from a stored line to its copy; else 0
  int32_t blocks_per_row = 0;     // width / 4
  int32_t block_rows = 0;         // stored lines / 4
  int32_t lines_per_block_minus_one = 3;  // 3, or 7 for doubled files
  ptrdiff_t block_stride = 0;     // from one block to the next in a row (= block_bytes)
  ptrdiff_t block_row_step = 0;   // from a block row's first block to the next row's first block
  ptrdiff_t row_end_stride = 0;   // from just past a row's last block to the next row's first block
  bool doubled = false;
  bool interlaced = false;
  bool kvo4 = false;
  uint8_t mode_byte = 0;          // 2 for "KVO4" files | 0x80 (5-5-5) or 0xC0 (5-6-5)
  Pack16 pack = Pack16::kNone;
  bool bottom_up = false;
  int32_t x = 0, y = 0;           // picture position in the buffer (top-down lines)
  int32_t width = 0;              // picture width in pixels
  int32_t stored_lines = 0;       // coded lines (height / 2 for interlaced or doubled files)
  int32_t out_lines = 0;          // presented lines

  // Change map: one byte per group of 16 consecutive blocks in raster order (a group may run over
  // the end of a block row); nonzero = some block of the group was written by the last frame. The
  // decoder writes every group byte of a frame (0 or 1); one more byte after the last group is
  // room for the terminating 0. change_groups() bytes are read by the rectangle walk.
  std::vector<uint8_t> change_map;
  int32_t change_groups() const { return (blocks_per_row * block_rows + 15) / 16; }

  // 16-bit colour table for 16-bit output, kept across re-descriptions. color16_pack tells which
  // packing it was built for; the decoder must rebuild it when that differs from `pack` as well as
  // when the palette changed (a fresh 16-bit description after an 8-bit one has no valid table).
  std::array<uint16_t, 256> color16{};
  Pack16 color16_pack = Pack16::kNone;
};

// KivoSetBuffer: describes `request` for the picture `pic`. A null buffer clears the description
// (set = false) and returns true. Returns false and clears the description when the picture does
// not fit in the buffer as described (negative position, pitch too small or not positive, too few
// lines, picture sides not positive or above kMaxOutputSide, bit 30 without bit 31).
// The 16-bit colour table is carried over; the change map is cleared.
bool set_buffer(OutputDesc& out, const PictureInfo& pic, const BufferSpec& request);

// ---- Dirty rectangles ---------------------------------------------------------------------------

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Dirty-rectangle state of one handle: call mark_pending() after every decode that wrote video, then
// next() until it returns false.
class DirtyRects {
 public:
  enum Pending : uint8_t { kNone = 0, kDecoded = 1, kCollecting = 2, kExhausted = 3 };

  void mark_pending() {
    reset();
    pending_ = kDecoded;
  }
  void reset();
  Pending pending() const { return pending_; }

  // Next rectangle of the last decoded frame in buffer coordinates (x, y, width, height). merge_mode
  // 0 merges strips while the joined area stays within 5/4 of the strips' area, 1 gives one
  // bounding rectangle, 2 gives nothing (the caller copies everything). A frame that changed only
  // the palette yields one rectangle of all zeros. Coordinates count lines from the top of the
  // picture as KivoSetBuffer's x and y do, for bottom-up buffers too. Returns false when no
  // rectangle is left (the state then goes back to kNone).
  bool next(const OutputDesc& out, int merge_mode, bool palette_changed, Rect* rect);

 private:
  struct Box {  // left, top, right, bottom; picture coordinates until listed
    int32_t l = 0, t = 0, r = 0, b = 0;
  };
  bool next_strip(const OutputDesc& out, Box* strip);
  void emit(const OutputDesc& out, Box box);  // doubles, aligns and lists a finished rectangle
  void collect(const OutputDesc& out, int merge_mode);

  Pending pending_ = kNone;
  int64_t block_ = 0;            // walk cursor, block index in raster order
  bool have_current_ = false;    // a rectangle is being grown
  Box current_;
  int64_t current_weight_ = 0;   // sum of 5 x strip width over the strips in current_
  std::array<Box, 4> list_{};    // listed rectangles in buffer coordinates, first in, first out
  int list_count_ = 0;
};

// ---- Blitters -----------------------------------------------------------------------------------

inline constexpr uint32_t kBlit2x = 0x2u;
inline constexpr uint32_t kBlitSmooth = 0x4u;
inline constexpr uint32_t kBlitInterlaced = 0x8u;

// Mode index from mode flags: 6 for 16-bit, plus 3 for smoothing, else 2 for interlaced, else 1
// for 2x, else 0. (Indices 4 and 5 do not exist.)
int blit_mode_index(uint32_t mode_flags);

// Reads 256 RGB entries of a palette in the layout of KivoRemapColors (KIVO_PAL_* flags) into
// 768 bytes r, g, b.
void read_palette_layout(const uint8_t* palette, uint32_t layout, uint8_t rgb[768]);

// Copies 8-bit pictures to 8-bit or 16-bit surfaces at 1x or 2x size, with line doubling,
// interlacing or smoothing. One blitter per display surface.
class Blitter {
 public:
  // Null for an invalid packing (bit 30 without bit 31). The tables the mode needs are allocated
  // here; later modes may only use tables allocated now.
  static std::unique_ptr<Blitter> create(uint32_t mode_flags);

  // False when the mode needs a table that was not allocated at creation.
  bool set_mode(uint32_t mode_flags);
  uint32_t mode_flags() const { return flags_; }
  int mode_index() const { return index_; }

  // Stores the destination palette (256 entries in the KIVO_PAL_* layout) and rebuilds the tables
  // when it differs from the stored one or a rebuild was requested.
  void set_palette(const uint8_t* palette, uint32_t layout);
  void set_palette_rgb(const uint8_t rgb[768]);
  void request_rebuild() { force_rebuild_ = true; }
  uint32_t palette_version() const { return version_; }

  // Called before and after a table rebuild (the player services its sound driver there).
  void set_service_hook(void (*hook)(void*), void* context) {
    service_ = hook;
    service_ctx_ = context;
  }

  // "8-bit 1x" ... "16-bit 2x Smoothing", with " using MMX" for the 2x and interlaced modes while the
  // SIMD routines are in use.
  const char* name() const;

  // Copies width x height source pixels from (sx, sy) of src to dst at destination pixel (dx, dy)
  // (2x modes write 2 x width by 2 x height pixels there). Pitches are signed byte steps. Smoothing
  // looks at source row sy - 1 and column sx - 1 when they exist (sy, sx > 0), so a rectangle blits
  // the same pixels as the whole picture would. Nothing is done for empty sizes or null buffers.
  void blit(const uint8_t* src, ptrdiff_t src_pitch, int32_t sx, int32_t sy, uint8_t* dst,
            ptrdiff_t dst_pitch, int32_t dx, int32_t dy, int32_t width, int32_t height);

  // Tables, for tests.
  const std::array<uint16_t, 256>& color16() const { return color16_; }
  uint8_t smooth8(uint8_t a, uint8_t b) const { return smooth8_[a * 256 + b]; }
  uint16_t smooth16(uint8_t a, uint8_t b) const { return smooth16_[a * 256 + b]; }

 private:
  Blitter() = default;
  void rebuild_tables(bool palette_new);

  uint32_t flags_ = 0;
  int index_ = 0;
  Pack16 pack_ = Pack16::kNone;
  bool has16_ = false;        // 16-bit colour table allocated
  std::array<uint8_t, 768> rgb_{};
  std::array<uint16_t, 256> color16_{};
  std::array<uint32_t, 256> color32_{};  // each colour twice (c | c << 16), for 2x rows
  std::vector<uint8_t> smooth8_;    // 256 x 256 when allocated
  std::vector<uint16_t> smooth16_;  // 256 x 256 when allocated
  uint32_t version_ = 0;
  uint32_t color16_version_ = ~0u;
  uint32_t smooth_version_ = ~0u;
  Pack16 color16_built_pack_ = Pack16::kNone;
  Pack16 smooth_built_pack_ = Pack16::kNone;
  bool force_rebuild_ = true;
  void (*service_)(void*) = nullptr;
  void* service_ctx_ = nullptr;
};

}  // namespace mox::kivo
