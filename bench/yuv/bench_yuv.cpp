// YUV to 32-bit conversion speed: one 640x480 plane set per iteration, per kernel level, scale mode
// and way of making doubled rows. Mpix/s counts source (luma) pixels converted per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "moxtools/yuv.h"
#include "quab/decode/yuv/yuv.hpp"

namespace {

using mox::yuv::DoubleWay;
using mox::yuv::Level;

constexpr int kW = 640, kH = 480;

struct Picture {
  std::vector<uint8_t> planes, alpha;
  Picture() : planes(size_t(kW) * kH * 3 / 2), alpha(size_t(kW) * kH) {
    std::mt19937 rng(3);
    for (auto& b : planes) b = uint8_t(rng());
    for (auto& b : alpha) b = uint8_t(rng());
  }
};

const Picture& picture() {
  static const Picture p;
  return p;
}

bool available(Level l) {
  const uint32_t f = mox::cpu_detected_flags();
  return l == Level::kScalar || (l == Level::kSse2 && (f & mox::kCpuSse2)) ||
         (l == Level::kAvx2 && (f & mox::kCpuAvx2));
}

// args: level, scale mode, extra flags (grayscale), alpha, way for doubled rows
void BM_Convert(benchmark::State& state) {
  const auto level = static_cast<Level>(state.range(0));
  const uint32_t mode = uint32_t(state.range(1));
  if (!available(level)) {
    state.SkipWithError("level not supported by this processor");
    return;
  }
  const bool wide = mode == 3 || mode == 4 || mode == 5;
  const bool tall = mode == 1 || mode == 2 || mode == 4 || mode == 5;
  const int out_w = kW * (wide ? 2 : 1), out_h = kH * (tall ? 2 : 1);
  std::vector<uint8_t> dst(size_t(out_w) * out_h * 4);
  const Picture& p = picture();
  mox::yuv::BlitArgs a;
  a.dst = dst.data();
  a.dst_pitch = out_w * 4;
  a.planes = p.planes.data();
  a.width = kW;
  a.height = kH;
  a.y_pitch = kW;
  a.y_rows = kH;
  a.flags = (mode << MOX_YUV_SCALE_SHIFT) | uint32_t(state.range(2));
  a.alpha = state.range(3) ? p.alpha.data() : nullptr;
  mox::yuv::BlitOptions o;
  o.force_level = true;
  o.level = level;
  o.way = static_cast<DoubleWay>(state.range(4));
  for (auto _ : state) {
    mox::yuv::blit(a, o);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  const int rows = mode == 6 ? (kH + 1) / 2 : kH;  // one field only
  const double px = double(kW) * rows * double(state.iterations());
  state.counters["Mpix/s"] = benchmark::Counter(px / 1e6, benchmark::Counter::kIsRate);
  static const char* names[] = {"scalar", "sse2", "avx2"};
  state.SetLabel(names[state.range(0)]);
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"level", "mode", "flags", "alpha", "way"});
  for (int level = 0; level < 3; ++level) {
    b->Args({level, 0, 0, 0, 0});                        // 1x colour
    b->Args({level, 0, 0, 1, 0});                        // 1x colour with alpha
    b->Args({level, 0, MOX_YUV_GRAYSCALE, 0, 0});        // 1x grayscale
    b->Args({level, 3, 0, 0, 0});                        // width doubled
    b->Args({level, 4, 0, 0, int(DoubleWay::kReconvert)});  // 2x2, converting twice
    b->Args({level, 4, 0, 0, int(DoubleWay::kCopy)});       // 2x2, converting once and copying
    b->Args({level, 4, 0, 0, int(DoubleWay::kTimed)});      // 2x2, timed choice
    b->Args({level, 6, 0, 0, 0});                        // one field of an interlaced source
  }
}

BENCHMARK(BM_Convert)->Apply(Args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
