// Speed of the difficulty measure of one 640x480 frame (Y, Cr, Cb), key and inter, and of a whole
// compression call's Begin over a window of 16 frames, with frame numbers (the window slides, so
// only the newest frame is measured) and without (every frame measured).
//
//   build/bench_quab_rate --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quab/encode/rate/quab_difficulty.hpp"
#include "quab/encode/rate/quab_rate_control.hpp"

namespace {

using namespace mox;

// Smooth pictures with noise, each a little different from the one before.
std::vector<QuabPicture> Pictures(int count) {
  std::mt19937 rng(1);
  std::vector<QuabPicture> out;
  QuabPicture pic(QuabPictureGeometry::For(640, 480), false);
  for (int p = 0; p < kQuabPlanes; ++p) {
    for (size_t i = 0; i < pic.plane[p].size(); ++i) pic.plane[p][i] = static_cast<uint8_t>(i / 7 + rng() % 16);
  }
  for (int i = 0; i < count; ++i) {
    for (auto& plane : pic.plane) {
      for (auto& v : plane) v = static_cast<uint8_t>(v + rng() % 5 - 2);
    }
    out.push_back(pic);
  }
  return out;
}

void BM_KeyDifficulty(benchmark::State& state) {
  const std::vector<QuabPicture> p = Pictures(1);
  for (auto _ : state) benchmark::DoNotOptimize(QuabFrameDifficulty(p[0], nullptr, true, 0));
}
BENCHMARK(BM_KeyDifficulty)->Unit(benchmark::kMicrosecond);

void BM_InterDifficulty(benchmark::State& state) {
  const std::vector<QuabPicture> p = Pictures(2);
  for (auto _ : state) benchmark::DoNotOptimize(QuabFrameDifficulty(p[1], &p[0], false, 0));
}
BENCHMARK(BM_InterDifficulty)->Unit(benchmark::kMicrosecond);

void Window(benchmark::State& state, bool numbered) {
  constexpr int kWindow = 16, kFrames = 64;
  const std::vector<QuabPicture> p = Pictures(kFrames);
  QuabRateControl rc(p[0].geometry, 0);
  int first = 0;
  for (auto _ : state) {
    std::vector<QuabRateFrame> window;
    for (int i = 0; i < kWindow; ++i) {
      const int n = (first + i) % kFrames;
      window.push_back({&p[n], numbered ? first + i : -1, 5000, 20000, n == 0});
    }
    rc.Begin(window, first ? &p[(first - 1) % kFrames] : nullptr, numbered ? first - 1 : -1);
    rc.Written(rc.NextBudget(0));
    rc.End();
    ++first;
  }
}
void BM_WindowNumbered(benchmark::State& s) { Window(s, true); }
BENCHMARK(BM_WindowNumbered)->Unit(benchmark::kMicrosecond);
void BM_WindowMeasuredAgain(benchmark::State& s) { Window(s, false); }
BENCHMARK(BM_WindowMeasuredAgain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
