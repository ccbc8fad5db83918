// YUV 4:2:0 to 32-bit pixel conversion: tables, the blit driver and its test hooks.
//
// The driver walks the source rectangle in pairs of rows that share a chroma row and hands each
// pair to a row kernel (scalar, SSE2 or AVX2, all bit-identical). Scale modes only change where the
// kernel's rows go: width doubling is done inside the kernel, height doubling either by running the
// kernel twice or by converting into a small work buffer and copying, whichever measured faster.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox::yuv {

// Conversion tables, built once per process. The chroma terms are the truncating (toward zero)
// 15-bit fixed-point products k * (v - 128) / 32768; luma is clamped to the studio range 16..235.
struct Tables {
  int32_t luma[256];      // (clamp(v, 16, 235) - 16) * 38154 / 32768
  int32_t luma4[256];     // luma * 4
  int32_t red_cr[256];    // 52299 * (v - 128) / 32768
  int32_t green_cr[256];  // -26639 * (v - 128) / 32768
  int32_t green_cb[256];  // -12837 * (v - 128) / 32768
  int32_t blue_cb[256];   // 66101 * (v - 128) / 32768
  uint32_t gray[256];     // 0x010101 * ((clamp(v, 16, 235) - 16) * 255 / 219)
};

const Tables& tables();

// Remembers the output type; the tables themselves do not depend on it (only 32-bit types have
// converters).
void init(uint32_t type);

// Chroma constants; 128 * k equals the offsets of the table formulas exactly.
inline constexpr int kRedCr = 52299;
inline constexpr int kGreenCr = -26639;
inline constexpr int kGreenCb = -12837;
inline constexpr int kBlueCb = 66101;
inline constexpr int kLuma = 38154;

enum class Level : int { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// Which kernels a call with these flags uses under the current CPU mask.
Level select_level(uint32_t flags);

// How doubled rows (scale modes 1 and 4) are produced.
enum class DoubleWay : int { kTimed = 0, kReconvert = 1, kCopy = 2 };

// Chooses between the two ways on live calls: every kPeriod calls it alternates the ways for
// kMeasured calls, then keeps the one with the lower time per output pixel.
class TimedChoice {
 public:
  static constexpr uint32_t kMeasured = 8;
  static constexpr uint32_t kPeriod = 256;

  DoubleWay next() const;                               // the way to use for the coming call
  void record(DoubleWay used, double ns, double px);  // the time that call took
  DoubleWay way() const { return way_; }

 private:
  DoubleWay way_ = DoubleWay::kReconvert;
  uint32_t calls_ = 0;
  double nanos_[2] = {0, 0};
  double pixels_[2] = {0, 0};
};

struct BlitArgs {
  void* dst = nullptr;
  int32_t dst_x = 0, dst_y = 0, dst_pitch = 0;
  const uint8_t* planes = nullptr;
  int32_t src_x = 0, src_y = 0, width = 0, height = 0;
  int32_t y_pitch = 0, y_rows = 0;
  uint32_t flags = 0;
  const uint8_t* alpha = nullptr;  // null: fourth byte 0
};

struct BlitOptions {
  bool force_level = false;
  Level level = Level::kScalar;
  DoubleWay way = DoubleWay::kTimed;
};

// Validates and converts; returns false (writing nothing) on refused arguments.
bool blit(const BlitArgs& args, const BlitOptions& options = {});

// The way the timed choice currently uses for a scale mode on this thread (for tests).
DoubleWay timed_way(uint32_t scale_mode);

}  // namespace mox::yuv
