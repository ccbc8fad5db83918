// Speed of the greedy allocation on a 640x480 frame's worth of blocks: 7200 random convex hulls of
// 32 points each, with budgets that stop at the start, halfway and one unit short of every block's
// last point (the whole heap traversal).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "quab/encode/allocate/quab_allocate.hpp"

namespace mox {
namespace {

constexpr int kBlocks = 7200;

struct Frame {
  std::vector<QuabHull> hulls;
  std::vector<const QuabHull*> ptrs;
  int64_t min_units = 0, max_units = 0;
};

const Frame& RandomFrame() {
  static const Frame frame = [] {
    Frame f;
    std::mt19937 rng(1);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    f.hulls.resize(kBlocks);
    for (QuabHull& h : f.hulls) {
      h.count = kQuabMaxHull;
      uint32_t size = static_cast<uint32_t>(rnd(256, 4096));
      uint32_t error = static_cast<uint32_t>(rnd(8000, 40000));
      uint32_t slope = static_cast<uint32_t>(rnd(4096, 65536));  // error per unit of size, in 1/65536
      for (int k = 0; k < kQuabMaxHull; ++k) {
        h.point[k] = {size, error, 5, 0};
        const uint32_t ds = static_cast<uint32_t>(rnd(64, 2048));
        const uint32_t de = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{ds} * slope >> 16));
        size += ds;
        error = std::max<uint32_t>(error - std::min(error, de), kQuabMaxHull - k);  // strictly decreasing
        slope = slope * static_cast<uint32_t>(rnd(200, 250)) / 256;  // decreasing: convex
      }
    }
    for (const QuabHull& h : f.hulls) {
      f.ptrs.push_back(&h);
      f.min_units += h.point[0].size;
      f.max_units += h.point[kQuabMaxHull - 1].size;
    }
    return f;
  }();
  return frame;
}

void BM_Allocate(benchmark::State& state) {
  const Frame& f = RandomFrame();
  const int64_t units = f.min_units + (f.max_units - 1 - f.min_units) * state.range(0) / 100;
  std::vector<uint8_t> chosen(kBlocks);
  int64_t steps = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QuabAllocate(f.ptrs, QuabBudget{units, false}, chosen));
    benchmark::ClobberMemory();
  }
  for (uint8_t c : chosen) steps += c;
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_Allocate)->Arg(0)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mox

BENCHMARK_MAIN();
