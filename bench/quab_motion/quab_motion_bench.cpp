// Speed of the 8x8 motion search (range 15) over every block of a 640x480 plane, one thread.
// The "blocks/s" counter is searched blocks per second; BM_Frame searches a whole 4:2:0 frame
// (4800 luma and 2400 chroma blocks) and counts frames per second.
//
//   build/bench_quab_motion --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "quab/encode/motion/quab_motion.hpp"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

// A picture-like plane: smooth shading, edges and fine texture.
std::vector<uint8_t> Picture(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<float> noise(size_t(kWidth) * kHeight);
  for (auto& v : noise) v = float(rng() % 64);
  std::vector<uint8_t> p(noise.size());
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Texture: the noise averaged over a 3x3 neighbourhood.
      float t = 0;
      for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
          const uint32_t xx = std::clamp<int>(int(x) + i, 0, kWidth - 1), yy = std::clamp<int>(int(y) + j, 0, kHeight - 1);
          t += noise[yy * kWidth + xx];
        }
      }
      const float shade = 90.0f + 50.0f * std::sin(float(x) * 0.021f) * std::cos(float(y) * 0.017f);
      const float edge = ((x / 97 + y / 61) % 3 == 0) ? 40.0f : 0.0f;
      p[y * kWidth + x] = uint8_t(std::clamp(shade + edge + t / 9.0f - 16.0f, 0.0f, 255.0f));
    }
  }
  return p;
}

// The reference moved by (sx, sy) with noise of +-amp added: the next frame of a panning camera.
std::vector<uint8_t> Moved(const std::vector<uint8_t>& ref, int sx, int sy, int amp, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(ref.size());
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const int rx = std::clamp(int(x) + sx, 0, int(kWidth) - 1), ry = std::clamp(int(y) + sy, 0, int(kHeight) - 1);
      int v = ref[size_t(ry) * kWidth + size_t(rx)];
      if (amp > 0) v += int(rng() % uint32_t(2 * amp + 1)) - amp;
      p[y * kWidth + x] = uint8_t(std::clamp(v, 0, 255));
    }
  }
  return p;
}

// Searches every block of a w x h plane; returns the sum of the SADs.
uint64_t SearchPlane(const uint8_t* src, const uint8_t* ref, uint32_t w, uint32_t h) {
  uint64_t sad = 0;
  for (uint32_t y = 0; y < h; y += 8) {
    for (uint32_t x = 0; x < w; x += 8) sad += mox::QuabMotionSearch(&src[y * w + x], w, ref, w, w, h, x, y, 15).sad;
  }
  return sad;
}

void Search(benchmark::State& state, const std::vector<uint8_t>& src, const std::vector<uint8_t>& ref) {
  uint64_t blocks = 0, sad = 0;
  for (auto _ : state) {
    sad += SearchPlane(src.data(), ref.data(), kWidth, kHeight);
    blocks += (kWidth / 8) * (kHeight / 8);
  }
  benchmark::DoNotOptimize(sad);
  state.counters["blocks/s"] = benchmark::Counter(double(blocks), benchmark::Counter::kIsRate);
}

void Run(benchmark::State& state, int sx, int sy, int amp, uint32_t simd = mox::kCpuAllSimd) {
  const std::vector<uint8_t> ref = Picture(1);
  const std::vector<uint8_t> src = Moved(ref, sx, sy, amp, 2);
  mox::ScopedCpuMask mask(simd);
  Search(state, src, ref);
}

// A camera pan of (3, -2) with noise of +-3: the typical case.
void BM_PanNoisy(benchmark::State& s) { Run(s, 3, -2, 3); }
void BM_PanNoisySse2(benchmark::State& s) { Run(s, 3, -2, 3, mox::kCpuSse2); }
void BM_PanNoisyScalar(benchmark::State& s) { Run(s, 3, -2, 3, 0); }
// Exact copies: the search ends at the ring holding the offset.
void BM_PanExact(benchmark::State& s) { Run(s, 4, 1, 0); }
void BM_StillNoisy(benchmark::State& s) { Run(s, 0, 0, 2); }

// Half size by 2x2 averaging: a chroma-like plane.
std::vector<uint8_t> Half(const std::vector<uint8_t>& p) {
  std::vector<uint8_t> h(p.size() / 4);
  for (uint32_t y = 0; y < kHeight / 2; ++y) {
    for (uint32_t x = 0; x < kWidth / 2; ++x) {
      const size_t i = size_t(2 * y) * kWidth + 2 * x;
      h[y * (kWidth / 2) + x] = uint8_t((p[i] + p[i + 1] + p[i + kWidth] + p[i + kWidth + 1] + 2) / 4);
    }
  }
  return h;
}

// A whole frame of the noisy pan: the luma plane and two chroma planes.
void BM_Frame(benchmark::State& state) {
  const std::vector<uint8_t> ref = Picture(1), src = Moved(ref, 3, -2, 3, 2);
  const std::vector<uint8_t> ref_c = Half(ref), src_c = Half(src);
  const std::vector<uint8_t> ref_c2 = Half(Picture(3)), src_c2 = Half(Moved(Picture(3), 3, -2, 3, 4));
  uint64_t sad = 0;
  for (auto _ : state) {
    sad += SearchPlane(src.data(), ref.data(), kWidth, kHeight);
    sad += SearchPlane(src_c.data(), ref_c.data(), kWidth / 2, kHeight / 2);
    sad += SearchPlane(src_c2.data(), ref_c2.data(), kWidth / 2, kHeight / 2);
  }
  benchmark::DoNotOptimize(sad);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Unrelated random planes: little is abandoned early, the slowest case.
void BM_Random(benchmark::State& state) {
  std::mt19937 rng(4);
  std::vector<uint8_t> src(size_t(kWidth) * kHeight), ref(src.size());
  for (auto& v : src) v = uint8_t(rng());
  for (auto& v : ref) v = uint8_t(rng());
  Search(state, src, ref);
}

BENCHMARK(BM_PanNoisy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanNoisySse2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanNoisyScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanExact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillNoisy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Random)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
