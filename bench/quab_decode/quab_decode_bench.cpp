// Decoding speed of 640x480 Quab frames (Y plus two chroma planes, version i): key frames made
// mostly of DCT, pattern and run blocks, and typical inter frames of skips, motion and inter DCT.
// The frames are made by the plane writer from codings with realistic statistics: key frames
// 45% intra DCT (1-10 coefficients, 60% of them +-1), 25% pattern, 20% run, 10% fill; inter frames
// 60% skip, 25% motion, 12% inter DCT (a third DC only, else 1-5 coefficients), 3% intra DCT;
// offsets within 3 samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "foundation/cpu/cpu.hpp"
#include "quab/decode/video/quab_video.hpp"
#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "support/quab_plane/quab_plane_model.hpp"

namespace mox {
namespace {

constexpr uint32_t kW = 640, kH = 480;

QuabBlockCoding Block(std::mt19937& rng, bool key, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int roll = rnd(0, 99);
  int type;
  if (key) {
    type = roll < 45 ? 5 : roll < 70 ? 8 : roll < 90 ? 3 : 6;
  } else {
    type = roll < 60 ? 0 : roll < 85 ? 2 : roll < 97 ? 7 : 5;
  }
  test::RandomPlaneOptions opt;
  opt.inter = !key;
  QuabBlockCoding b = test::RandomBlock(rng, type, x, y, w, h, opt);
  if (type == 5 || type == 7) {
    // Few, mostly small coefficients at low frequencies; a third of the inter corrections are
    // DC only.
    std::fill(b.coef + 1, b.coef + 64, int16_t{0});
    b.coef[0] = static_cast<int16_t>(type == 5 ? rnd(300, 1800) : rnd(-40, 40));
    b.q = static_cast<uint8_t>(rnd(2, 6));
    const int n = type == 5 ? rnd(1, 10) : (rnd(0, 2) == 0 ? 0 : rnd(1, 5));
    static const uint8_t kLow[] = {1, 8, 9, 2, 16, 3, 10, 17, 24, 4, 11, 18, 25, 32, 5, 12};
    for (int i = 0; i < n; ++i) {
      const int roll = rnd(0, 99);
      const int mag = roll < 60 ? 1 : roll < 85 ? rnd(2, 3) : rnd(4, 12);
      b.coef[kLow[std::min(rnd(0, 15), rnd(0, 15))]] = static_cast<int16_t>(rnd(0, 1) ? mag : -mag);
    }
  }
  if (type == 2 || type == 7) {
    b.dx = static_cast<int8_t>(std::clamp(rnd(-3, 3), -static_cast<int>(x), static_cast<int>(w - 8 - x)));
    b.dy = static_cast<int8_t>(std::clamp(rnd(-3, 3), -static_cast<int>(y), static_cast<int>(h - 8 - y)));
  }
  if (type == 3) {  // a handful of runs
    b.run_count = 0;
    int i = 0;
    while (i < 63) {
      QuabRunSegment s;
      s.repeat = rnd(0, 3) != 0;
      s.length = static_cast<uint8_t>(std::min(64 - i, s.repeat ? rnd(6, 16) : rnd(1, 3)));
      b.runs[b.run_count++] = s;
      i += s.length;
    }
  }
  return b;
}

std::vector<uint8_t> Plane(std::mt19937& rng, bool key, uint32_t w, uint32_t h) {
  std::vector<QuabBlockCoding> v;
  for (uint32_t y = 0; y < h; y += 8)
    for (uint32_t x = 0; x < w; x += 8) v.push_back(Block(rng, key, x, y, w, h));
  const QuabWriteResult r = QuabWritePlane({w, h, false, v});
  if (!r.ok) std::abort();
  return r.bytes;
}

std::vector<uint8_t> Frame(bool key, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> video;
  const auto y = Plane(rng, key, kW, kH);
  const uint32_t len = static_cast<uint32_t>(y.size() + 4);
  for (int i = 0; i < 4; ++i) video.push_back(static_cast<uint8_t>(len >> (8 * i)));
  video.insert(video.end(), y.begin(), y.end());
  for (int i = 0; i < 2; ++i) {
    const auto c = Plane(rng, key, kW / 2, kH / 2);
    video.insert(video.end(), c.begin(), c.end());
  }
  return video;
}

// state.range(0): 1 = SIMD kernels allowed, 0 = scalar only.
void DecodeFrames(benchmark::State& state, bool key) {
  ScopedCpuMask simd(state.range(0) ? kCpuAllSimd : 0u);
  std::vector<std::vector<uint8_t>> frames;
  size_t bytes = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    frames.push_back(Frame(key, 100 + i));
    bytes += frames.back().size();
  }
  const QuabPlaneGeometry g = QuabPlaneSizes(kW, kH);
  std::vector<uint8_t> sets[2] = {std::vector<uint8_t>(g.plane_set_bytes(), 128),
                                  std::vector<uint8_t>(g.plane_set_bytes(), 128)};
  std::vector<uint8_t> mask(g.mask_bytes());
  auto work = QuabVideoWork::Create(g.y_width);
  size_t n = 0;
  for (auto _ : state) {
    QuabFrameArgs a;
    a.video = frames[n % frames.size()];
    a.width = kW;
    a.height = kH;
    a.y_pitch = g.y_width;
    a.y_rows = g.y_height;
    a.dst = sets[n & 1];
    a.prev = sets[(n + 1) & 1];
    a.mask = mask;
    const QuabFrameResult r = QuabDecodeVideo(a, *work);
    if (r.damaged) state.SkipWithError("damaged frame");
    benchmark::DoNotOptimize(a.dst.data());
    ++n;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(frames.size());
}

void BM_QuabDecodeKeyFrame640x480(benchmark::State& state) { DecodeFrames(state, true); }
void BM_QuabDecodeInterFrame640x480(benchmark::State& state) { DecodeFrames(state, false); }
// The machines this runs on are shared; the fastest of several repetitions is the figure that
// tracks the code rather than the neighbours.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_QuabDecodeKeyFrame640x480)->ArgName("simd")->Arg(1)->Arg(0)->Repetitions(8)->ComputeStatistics("min", Fastest)->MinTime(0.2);
BENCHMARK(BM_QuabDecodeInterFrame640x480)->ArgName("simd")->Arg(1)->Arg(0)->Repetitions(8)->ComputeStatistics("min", Fastest)->MinTime(0.2);

}  // namespace
}  // namespace mox

BENCHMARK_MAIN();
