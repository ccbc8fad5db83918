// Conversion tables: studio-range luma (16..235) and centred chroma to full-range RGB, in 15-bit
// fixed point. All divisions truncate toward zero, so negative chroma terms round up in magnitude
// the same way on every path.
#include <atomic>

#include "quab/decode/yuv/yuv.hpp"

namespace mox::yuv {
namespace {

int32_t luma_steps(int v) { return v <= 16 ? 0 : (v >= 235 ? 219 : v - 16); }

Tables build() {
  Tables t{};
  for (int v = 0; v < 256; ++v) {
    const int32_t c = luma_steps(v);
    t.luma[v] = c * kLuma / 32768;
    t.luma4[v] = t.luma[v] * 4;
    const int32_t d = v - 128;
    t.red_cr[v] = kRedCr * d / 32768;
    t.green_cr[v] = kGreenCr * d / 32768;
    t.green_cb[v] = kGreenCb * d / 32768;
    t.blue_cb[v] = kBlueCb * d / 32768;
    // 0 up to 16, 255 from 235 on, in between (255 * v - 4080) / 219.
    const uint32_t g = static_cast<uint32_t>(c * 255 / 219);
    t.gray[v] = g * 0x010101u;
  }
  return t;
}

std::atomic<uint32_t> g_type{0xFFFFFFFFu};

}  // namespace

const Tables& tables() {
  static const Tables t = build();
  return t;
}

void init(uint32_t type) {
  (void)tables();
  if (type != 0xFFFFFFFFu) g_type.store(type, std::memory_order_relaxed);
}

}  // namespace mox::yuv
