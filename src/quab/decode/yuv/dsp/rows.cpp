// Scalar row kernels: the reference every SIMD kernel is tested against.
#include "quab/decode/yuv/dsp/rows.hpp"

namespace mox::yuv {

void convert_span_scalar(const RowJob& job, int from, int to, bool gray, bool wide) {
  const Tables& t = tables();
  const int shift = job.odd_start ? 1 : 0;  // chroma index of sample i is (i + shift) / 2
  for (int r = 0; r < job.rows; ++r) {
    const uint8_t* y = job.luma[r];
    const uint8_t* a = job.alpha[r];
    uint8_t* d = job.dst[r] + static_cast<std::ptrdiff_t>(from) * (wide ? 8 : 4);
    for (int i = from; i < to; ++i) {
      const uint8_t fourth = a ? a[i] : 0;
      uint8_t b, g, rr;
      if (gray) {
        b = g = rr = static_cast<uint8_t>(t.gray[y[i]] & 0xFF);
      } else {
        const int c = (i + shift) >> 1;
        const uint8_t u = job.cb[c], v = job.cr[c];
        const int32_t l = t.luma[y[i]];
        // Sums may leave the range -256..511 (blue reaches -258): clamp any value.
        rr = clamp_byte(l + t.red_cr[v]);
        g = clamp_byte(l + t.green_cb[u] + t.green_cr[v]);
        b = clamp_byte(l + t.blue_cb[u]);
      }
      d[0] = b;
      d[1] = g;
      d[2] = rr;
      d[3] = fourth;
      if (wide) {
        d[4] = b;
        d[5] = g;
        d[6] = rr;
        d[7] = fourth;
        d += 8;
      } else {
        d += 4;
      }
    }
  }
}

namespace {

template <bool kGray, bool kWide>
void rows_scalar(const RowJob& job) {
  convert_span_scalar(job, 0, job.count, kGray, kWide);
}

}  // namespace

void init_row_kernels_scalar(RowKernels& k) {
  k.fn[0][0] = rows_scalar<false, false>;
  k.fn[0][1] = rows_scalar<false, true>;
  k.fn[1][0] = rows_scalar<true, false>;
  k.fn[1][1] = rows_scalar<true, true>;
}

}  // namespace mox::yuv
