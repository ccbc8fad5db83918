// Speed of the picture conversion of one 640x480 picture (Y, Cr, Cb; with alpha in BM_Alpha), per
// kernel set. The "pictures/s" counter is converted pictures per second.
//
//   build/bench_quab_convert --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "quab/encode/convert/quab_convert.hpp"

namespace {

using namespace mox;

constexpr uint32_t kWidth = 640, kHeight = 480;

std::vector<uint8_t> Pixels() {
  std::mt19937 rng(5);
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * 4);
  for (auto& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

void Run(benchmark::State& state, const QuabConvertRows& rows, uint32_t flags) {
  const std::vector<uint8_t> pixels = Pixels();
  QuabPicture pic(QuabPictureGeometry::For(kWidth, kHeight), flags & kQuabPictureAlpha);
  for (auto _ : state) {
    QuabConvertPicture(rows, pixels.data(), kWidth * 4, flags, pic);
    benchmark::DoNotOptimize(pic.plane[kQuabY].data());
    benchmark::ClobberMemory();
  }
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Scalar(benchmark::State& s) { Run(s, QuabConvertRowsScalar(), 0); }
BENCHMARK(BM_Scalar)->Unit(benchmark::kMicrosecond);
#if defined(MOX_X86)
void BM_Sse2(benchmark::State& s) { Run(s, QuabConvertRowsSse2(), 0); }
BENCHMARK(BM_Sse2)->Unit(benchmark::kMicrosecond);
void BM_Avx2(benchmark::State& s) {
  if (!(cpu_detected_flags() & kCpuAvx2)) {
    s.SkipWithError("no AVX2");
    return;
  }
  Run(s, QuabConvertRowsAvx2(), 0);
}
BENCHMARK(BM_Avx2)->Unit(benchmark::kMicrosecond);
#endif
// What the encoder uses on this machine, with an alpha plane.
void BM_Alpha(benchmark::State& s) { Run(s, QuabSelectConvertRows(), kQuabPictureAlpha); }
BENCHMARK(BM_Alpha)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
