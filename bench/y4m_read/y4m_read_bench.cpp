// YUV4MPEG2 reading speed: whole frames from a file to 32-bit pictures, per converter level, and
// the converter alone. Frames/s is the figure that matters (the goal for 640x480 4:2:0 is 1000).
// The file is /tmp/clips/clip.y4m when it exists (MOX_Y4M_CLIP names another), else a 640x480
// stream of 60 noise frames written to the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/cpu/cpu.hpp"
#include "mediaio/y4m/dsp/yuv_rows.hpp"
#include "mediaio/y4m/y4m_source.hpp"
#include "support/temp_dir.hpp"
#include "support/y4m/y4m_writer.hpp"

namespace {

using mox::y4m::YuvLevel;

// The path is worked out once per process and kept in a function-local static. MOX_Y4M_CLIP wins
// even if that file does not exist, in which case both read benchmarks skip. The generated clip is
// written on the first call, outside any timed loop.
const std::string& clip() {
  static const std::string path = [] {
    if (const char* env = std::getenv("MOX_Y4M_CLIP")) return std::string(env);
    if (std::filesystem::exists("/tmp/clips/clip.y4m")) return std::string("/tmp/clips/clip.y4m");
    const std::string made = (std::filesystem::temp_directory_path() / "mox_bench_640x480.y4m").string();
    mox::test::Y4mSpec s;
    s.width = 640;
    s.height = 480;
    for (uint32_t i = 0; i < 60; ++i) s.frames.push_back(mox::test::y4m_planes(s, i));
    mox::testing::write_bytes(made, mox::test::build_y4m(s));
    return made;
  }();
  return path;
}

// Gives the CPU flag mask that BM_ReadFrames holds for the whole run through ScopedCpuMask. A
// level outside the switch falls through to 0, the same mask as scalar.
uint32_t mask_for(YuvLevel level) {
  switch (level) {
    case YuvLevel::kScalar:
      return 0;
    case YuvLevel::kSse2:
      return mox::kCpuSse2;
    case YuvLevel::kAvx2:
      return mox::kCpuAllSimd;
  }
  return 0;
}

void BM_ReadFrames(benchmark::State& state) {
  const YuvLevel level = static_cast<YuvLevel>(state.range(0));
  mox::ScopedCpuMask mask(mask_for(level));
  auto src = mox::y4m::Y4mSource::Open(clip());
  // A missing or frameless clip skips the benchmark instead of timing an empty loop.
  if (!src || src->frame_count() == 0) {
    state.SkipWithError("no y4m clip");
    return;
  }
  mox::mediaio::Picture pic;
  uint32_t i = 0;
  for (auto _ : state) {
    if (!src->ReadFrame(i, &pic)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(pic.pixels.data());
    // The frame index wraps so every frame is read in turn. With 60 frames, index 59 is followed
    // by 0.
    if (++i == src->frame_count()) i = 0;
  }
  // kIsRate divides the iteration count by elapsed time. Because of UseRealTime this is wall-clock
  // frames per second.
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(src->width()) + "x" + std::to_string(src->height()));
}
BENCHMARK(BM_ReadFrames)->Arg(0)->Arg(1)->Arg(2)->ArgName("level")->UseRealTime();

void BM_Convert420(benchmark::State& state) {
  const YuvLevel level = static_cast<YuvLevel>(state.range(0));
  const mox::y4m::YuvRowKernels k = mox::y4m::yuv_row_kernels(level);
  constexpr uint32_t w = 640, h = 480;
  // The planes follow the 4:2:0 layout: Y is w*h bytes, then U and V are w*h/4 each. That gives
  // 307200 + 2*76800 = 460800 bytes. The output is 4 bytes per pixel.
  std::vector<uint8_t> planes(w * h * 3 / 2), out(w * h * 4);
  std::mt19937 rng(1);
  for (auto& b : planes) b = uint8_t(rng());
  for (auto _ : state) {
    const uint8_t* u = planes.data() + w * h;
    const uint8_t* v = u + w * h / 4;
    // Output row y reads chroma row y/2, because 4:2:0 halves chroma height too. Rows 0 and 1
    // share chroma row 0.
    for (uint32_t y = 0; y < h; ++y)
      k.half(planes.data() + y * w, u + (y / 2) * (w / 2), v + (y / 2) * (w / 2), out.data() + y * w * 4, w);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert420)->Arg(0)->Arg(1)->Arg(2)->ArgName("level");

}  // namespace

BENCHMARK_MAIN();
