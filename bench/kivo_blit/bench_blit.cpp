// Blitting a 640x480 8-bit picture to display surfaces, per mode and per SIMD level.
// Output pixels per second are reported as items/s (a 2x blit writes 4 pixels per source pixel).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "kivo/blit/kivo_blit.hpp"

namespace {

using mox::kivo::Blitter;

// Source picture size in pixels, at 8 bits per pixel.
constexpr int32_t kW = 640, kH = 480;

// level: 0 scalar, 1 SSE2, 2 everything the processor has.
void BlitMode(benchmark::State& state, uint32_t flags, int level) {
  // Feature mask for the run: none for scalar, SSE2 alone, or every SIMD flag.
  const uint32_t mask = level == 0 ? 0u : level == 1 ? uint32_t(mox::kCpuSse2) : mox::kCpuAllSimd;
  // A level-2 run on a processor without AVX2 is skipped with an error rather than reported.
  if (level == 2 && !(mox::cpu_detected_flags() & mox::kCpuAvx2)) {
    state.SkipWithError("no AVX2");
    return;
  }
  // Held until the function returns, so creation and every blit below run under mask.
  mox::ScopedCpuMask scoped(mask);
  std::mt19937 rng(1);
  // Fixed seeds give the same pixels and the same 256-entry RGB palette (768 bytes) in every run.
  std::vector<uint8_t> src(size_t(kW) * kH), pal(768);
  for (auto& v : src) v = uint8_t(rng());
  for (auto& v : pal) v = uint8_t(rng());
  auto b = Blitter::create(flags);
  b->set_palette_rgb(pal.data());
  // Output is doubled in each direction unless mode_index() is a multiple of 6.
  const int scale = (b->mode_index() % 6) ? 2 : 1;
  // Bit 31 of flags selects two bytes per output pixel, and k565 sets it.
  const int bpp = (flags & 0x80000000u) ? 2 : 1;
  // For 16-bit 2x output, this gives 640 * 2 * 2 = 2560 bytes per line over 960 lines.
  const ptrdiff_t pitch = ptrdiff_t(kW) * scale * bpp;
  std::vector<uint8_t> dst(size_t(pitch) * kH * scale);
  for (auto _ : state) {
    b->blit(src.data(), kW, 0, 0, dst.data(), pitch, 0, 0, kW, kH);
    benchmark::DoNotOptimize(dst.data());
    // ClobberMemory makes the blit's writes to dst count as observed on every iteration.
    benchmark::ClobberMemory();
  }
  // Counts output pixels: 2x blits write scale * scale = 4 per source pixel.
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH * scale * scale);
  state.SetLabel(b->name());
}

constexpr uint32_t k565 = 0xC0000000u;
BENCHMARK_CAPTURE(BlitMode, 16bit_2x_scalar, k565 | mox::kivo::kBlit2x, 0);
BENCHMARK_CAPTURE(BlitMode, 16bit_2x_sse2, k565 | mox::kivo::kBlit2x, 1);
BENCHMARK_CAPTURE(BlitMode, 16bit_2x_avx2, k565 | mox::kivo::kBlit2x, 2);
BENCHMARK_CAPTURE(BlitMode, 16bit_2x_interlaced_scalar, k565 | mox::kivo::kBlitInterlaced, 0);
BENCHMARK_CAPTURE(BlitMode, 16bit_2x_interlaced_sse2, k565 | mox::kivo::kBlitInterlaced, 1);
BENCHMARK_CAPTURE(BlitMode, 16bit_2x_interlaced_avx2, k565 | mox::kivo::kBlitInterlaced, 2);
BENCHMARK_CAPTURE(BlitMode, 8bit_2x_scalar, mox::kivo::kBlit2x, 0);
BENCHMARK_CAPTURE(BlitMode, 8bit_2x_sse2, mox::kivo::kBlit2x, 1);
BENCHMARK_CAPTURE(BlitMode, 8bit_2x_avx2, mox::kivo::kBlit2x, 2);
BENCHMARK_CAPTURE(BlitMode, 8bit_1x, 0u, 0);
BENCHMARK_CAPTURE(BlitMode, 16bit_1x, k565, 0);
BENCHMARK_CAPTURE(BlitMode, 8bit_2x_smoothing, mox::kivo::kBlitSmooth, 0);
BENCHMARK_CAPTURE(BlitMode, 16bit_2x_smoothing, k565 | mox::kivo::kBlitSmooth, 0);

// Rebuilding the smoothing table after a palette change (the nearest-colour search).
void SmoothTableBuild(benchmark::State& state, uint32_t flags) {
  std::mt19937 rng(2);
  std::vector<uint8_t> pal(768);
  auto b = Blitter::create(flags);
  for (auto _ : state) {
    // A new random palette each iteration, so every set_palette_rgb call sees changed colours.
    for (auto& v : pal) v = uint8_t(rng());
    b->set_palette_rgb(pal.data());
  }
}
BENCHMARK_CAPTURE(SmoothTableBuild, 8bit, mox::kivo::kBlitSmooth)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SmoothTableBuild, 16bit, k565 | mox::kivo::kBlitSmooth)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
