// One row of the 3x3 median over 32-bit pixels, each byte against the same byte of its eight
// neighbours, with a scalar kernel and an SSE2 twin (the median is unique, so they agree exactly).
// Writes out[b] for b in [4, bytes - 4): the row's inner pixels; `above`, `row` and `below` are rows
// of `bytes` bytes (bytes >= 12).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox::mediaio {

using MedianRowFn = void (*)(const uint8_t* above, const uint8_t* row, const uint8_t* below, size_t bytes,
                             uint8_t* out);

void MedianRowScalar(const uint8_t* above, const uint8_t* row, const uint8_t* below, size_t bytes,
                     uint8_t* out);
#if defined(MOX_X86)
void MedianRowSse2(const uint8_t* above, const uint8_t* row, const uint8_t* below, size_t bytes, uint8_t* out);
#endif

MedianRowFn SelectMedianRow();

// Median of nine by the classic 19-exchange network; Ops gives static Min and Max of two T.
template <typename Ops, typename T>
inline T MedianOfNine(T p0, T p1, T p2, T p3, T p4, T p5, T p6, T p7, T p8) {
  auto sort = [](T& a, T& b) {
    const T lo = Ops::Min(a, b);
    b = Ops::Max(a, b);
    a = lo;
  };
  sort(p1, p2); sort(p4, p5); sort(p7, p8);
  sort(p0, p1); sort(p3, p4); sort(p6, p7);
  sort(p1, p2); sort(p4, p5); sort(p7, p8);
  sort(p0, p3); sort(p5, p8); sort(p4, p7);
  sort(p3, p6); sort(p1, p4); sort(p2, p5);
  sort(p4, p7); sort(p4, p2); sort(p6, p4);
  sort(p4, p2);
  return p4;
}

}  // namespace mox::mediaio
