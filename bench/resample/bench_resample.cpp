// Resampling speed: one 640x480 32-bit picture to 1280x960 per iteration, per filter and kernel
// level, one thread. Mpix/s counts output pixels per second.
#include <benchmark/benchmark.h>

#include <random>

#include "foundation/cpu/cpu.hpp"
#include "mediaio/filters/resample.hpp"

namespace {

using mox::mediaio::Picture;
using mox::mediaio::ResampleFilter;

const Picture& Source() {
  static const Picture p = [] {
    Picture q;
    q.Resize(640, 480, false);
    std::mt19937 rng(5);
    for (auto& b : q.pixels) b = uint8_t(rng() >> 24);
    return q;
  }();
  return p;
}

// args: filter, level (0 scalar, 1 SSE2, 2 AVX2), output width, output height
void BM_Resample(benchmark::State& state) {
  const auto filter = static_cast<ResampleFilter>(state.range(0));
  const uint32_t levels[] = {0, mox::kCpuSse2, mox::kCpuSse2 | mox::kCpuAvx2};
  const uint32_t level = levels[state.range(1)];
  if ((mox::cpu_detected_flags() & level) != level) {
    state.SkipWithError("level not supported by this processor");
    return;
  }
  mox::ScopedCpuMask mask(level);
  const uint32_t w = uint32_t(state.range(2)), h = uint32_t(state.range(3));
  Picture out;
  for (auto _ : state) {
    mox::mediaio::ResamplePicture(Source(), w, h, filter, &out);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.counters["Mpix/s"] =
      benchmark::Counter(double(w) * h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Resample)
    ->ArgNames({"filter", "level", "w", "h"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {1280}, {960}})
    ->Args({0, 2, 320, 240})
    ->Args({0, 2, 1000, 700})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
