// The blit driver: argument checks, scale modes, row pairing and the choice of how doubled rows are
// made.
//
// Rows are handed to the kernels in pairs that share a chroma row (rows 2k and 2k+1 of the plane
// set); a rectangle starting on an odd row converts that row alone first, and a final unpaired row is
// converted alone, so every chroma row stays with its two luma rows. Columns are handled inside the
// kernels the same way.
//
// Scale mode 6 (source interlaced) converts one field: the rows are viewed with doubled pitches
// (luma and chroma), starting at source row y / 2 of that view, and each view row goes to every
// other destination row. Its row count is rounded up, so the last line of an odd-height picture is
// converted too rather than left unwritten.
//
// Height doubling (modes 1 and 4) writes each converted row twice. Converting a second time costs
// arithmetic; converting once into a small work buffer and copying costs a second pass over memory.
// Which is faster depends on the destination (cached memory, a mapped display buffer), so each
// thread times both ways on live calls per scale mode and keeps the faster one, re-measuring every
// few hundred calls. Both ways write the same bytes.
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/cpu/cpu.hpp"
#include "moxtools/yuv.h"
#include "quab/decode/yuv/dsp/rows.hpp"

namespace mox::yuv {
namespace {

const RowKernels& kernels(Level level) {
  static const std::array<RowKernels, 3> all = [] {
    std::array<RowKernels, 3> k{};
    for (auto& e : k) init_row_kernels_scalar(e);
#if defined(MOX_X86)
    init_row_kernels_sse2(k[1]);
    init_row_kernels_sse2(k[2]);
    init_row_kernels_avx2(k[2]);
#endif
    return k;
  }();
  return all[static_cast<int>(level)];
}

// A two-row buffer for the copying way, rows rounded up to 32 bytes; kept while large enough.
// Returns null when the memory is not there (the caller then converts twice instead).
class WorkBuffer {
 public:
  uint8_t* rows(size_t row_bytes, size_t* stride) {
    *stride = (row_bytes + 31) & ~size_t{31};
    const size_t need = *stride * 2 + 32;
    if (need > size_) {
      data_.reset(new (std::nothrow) uint8_t[need]);
      size_ = data_ ? need : 0;
      if (!data_) return nullptr;
    }
    auto p = reinterpret_cast<uintptr_t>(data_.get());
    return data_.get() + ((32 - (p & 31)) & 31);
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

thread_local WorkBuffer t_work;
thread_local std::array<TimedChoice, 8> t_choice;

bool wide_mode(uint32_t m) { return m == 3 || m == 4 || m == 5; }
bool doubled_mode(uint32_t m) { return m == 1 || m == 4; }
bool spaced_mode(uint32_t m) { return m == 1 || m == 2 || m == 4 || m == 5 || m == 6; }

}  // namespace

DoubleWay TimedChoice::next() const {
  const uint32_t phase = calls_ % kPeriod;
  if (phase < kMeasured) return (phase & 1) ? DoubleWay::kCopy : DoubleWay::kReconvert;
  return way_;
}

void TimedChoice::record(DoubleWay used, double ns, double px) {
  const uint32_t phase = calls_ % kPeriod;
  ++calls_;
  if (phase >= kMeasured) return;
  const int i = used == DoubleWay::kCopy ? 1 : 0;
  if (phase == 0) nanos_[0] = nanos_[1] = pixels_[0] = pixels_[1] = 0;
  nanos_[i] += ns;
  pixels_[i] += px;
  if (phase == kMeasured - 1 && pixels_[0] > 0 && pixels_[1] > 0)
    way_ = nanos_[1] / pixels_[1] < nanos_[0] / pixels_[0] ? DoubleWay::kCopy : DoubleWay::kReconvert;
}

Level select_level(uint32_t flags) {
  if (flags & MOX_YUV_NO_SIMD) return Level::kScalar;
#if defined(MOX_X86)
  const uint32_t f = cpu_flags();
  if (f & kCpuAvx2) return Level::kAvx2;
  if (f & kCpuSse2) return Level::kSse2;
#endif
  return Level::kScalar;
}

DoubleWay timed_way(uint32_t scale_mode) { return t_choice[scale_mode & 7].way(); }

bool blit(const BlitArgs& a, const BlitOptions& o) {
  const uint32_t mode = (a.flags & MOX_YUV_SCALE_MASK) >> MOX_YUV_SCALE_SHIFT;
  const bool gray = (a.flags & MOX_YUV_GRAYSCALE) != 0;
  const bool cb_first = (a.flags & MOX_YUV_CB_FIRST) != 0;
  const bool wide = wide_mode(mode);
  const bool doubled = doubled_mode(mode);

  // Argument checks, in 64-bit arithmetic.
  if (!a.dst || !a.planes) return false;
  if (a.dst_x < 0 || a.dst_y < 0 || a.src_x < 0 || a.src_y < 0) return false;
  if (a.width <= 0 || a.height <= 0 || a.y_pitch <= 0 || a.y_rows <= 0) return false;
  const int64_t right = int64_t{a.src_x} + a.width, bottom = int64_t{a.src_y} + a.height;
  if (right > a.y_pitch || bottom > a.y_rows) return false;
  if (!gray && (right > int64_t{a.y_pitch / 2} * 2 || bottom > int64_t{a.y_rows / 2} * 2)) return false;
  const int64_t out_w = int64_t{a.width} * (wide ? 2 : 1);
  const int64_t pitch = a.dst_pitch;
  if ((pitch < 0 ? -pitch : pitch) < 4 * (int64_t{a.dst_x} + out_w)) return false;

  // Source rows as seen by the driver: all rows, or one field for mode 6.
  const ptrdiff_t yp = a.y_pitch;
  const ptrdiff_t cp_phys = a.y_pitch / 2;
  // Grayscale plane sets may have no chroma planes at all: address them only when they are read.
  const uint8_t* cr_plane = nullptr;
  const uint8_t* cb_plane = nullptr;
  if (!gray) {
    const uint8_t* chroma1 = a.planes + yp * a.y_rows;
    const uint8_t* chroma2 = chroma1 + cp_phys * (a.y_rows / 2);
    cr_plane = cb_first ? chroma2 : chroma1;
    cb_plane = cb_first ? chroma1 : chroma2;
  }
  ptrdiff_t lp = yp, cp = cp_phys;
  int64_t first = a.src_y, count = a.height;
  if (mode == 6) {
    lp = 2 * yp;
    cp = 2 * cp_phys;
    first = a.src_y / 2;
    count = (int64_t{a.height} + 1) / 2;
  }
  const ptrdiff_t step = spaced_mode(mode) ? 2 : 1;

  const Level level = o.force_level ? o.level : select_level(a.flags);
  const RowFn kernel = kernels(level).fn[gray ? 1 : 0][wide ? 1 : 0];

  uint8_t* dst0 = static_cast<uint8_t*>(a.dst) + ptrdiff_t{a.dst_x} * 4 + ptrdiff_t{a.dst_y} * pitch;
  const size_t row_bytes = static_cast<size_t>(out_w) * 4;

  DoubleWay way = DoubleWay::kReconvert;
  TimedChoice* choice = nullptr;
  if (doubled) {
    way = o.way;
    if (way == DoubleWay::kTimed) {
      choice = &t_choice[mode];
      way = choice->next();
    }
  }
  size_t work_stride = 0;
  uint8_t* work = way == DoubleWay::kCopy ? t_work.rows(row_bytes, &work_stride) : nullptr;
  if (!work) way = DoubleWay::kReconvert;
  const auto start = choice ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};

  RowJob job{};
  job.count = a.width;
  job.odd_start = (a.src_x & 1) != 0;
  auto convert = [&](int64_t r, int rows) {
    job.rows = rows;
    for (int i = 0; i < rows; ++i) {
      job.luma[i] = a.planes + (r + i) * lp + a.src_x;
      job.alpha[i] = a.alpha ? a.alpha + (r + i) * lp + a.src_x : nullptr;
    }
    if (!gray) {
      const ptrdiff_t c = (r / 2) * cp + a.src_x / 2;
      job.cb = cb_plane + c;
      job.cr = cr_plane + c;
    }
    uint8_t* d[2];
    for (int i = 0; i < rows; ++i) d[i] = dst0 + (r + i - first) * step * pitch;
    if (!doubled) {
      for (int i = 0; i < rows; ++i) job.dst[i] = d[i];
      kernel(job);
    } else if (way == DoubleWay::kCopy) {
      for (int i = 0; i < rows; ++i) job.dst[i] = work + i * work_stride;
      kernel(job);
      for (int i = 0; i < rows; ++i) {
        std::memcpy(d[i], job.dst[i], row_bytes);
        std::memcpy(d[i] + pitch, job.dst[i], row_bytes);
      }
    } else {
      for (int i = 0; i < rows; ++i) job.dst[i] = d[i];
      kernel(job);
      for (int i = 0; i < rows; ++i) job.dst[i] = d[i] + pitch;
      kernel(job);
    }
  };

  int64_t r = first;
  const int64_t end = first + count;
  if (r & 1) convert(r++, 1);
  for (; r + 1 < end; r += 2) convert(r, 2);
  if (r < end) convert(r, 1);

  if (choice) {
    const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    choice->record(way, ns, static_cast<double>(out_w) * static_cast<double>(count));
  }
  return true;
}

}  // namespace mox::yuv
