// Writing uncompressed 640 x 480 24-bit AVI frames (from 32-bit pictures) to a file under /tmp;
// reports frames per second. Each run writes a fresh file of kFrames frames
// (about 276 MB for the 24-bit bitmaps) and removes it outside the timing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mediaio/avi_out/avi_writer.hpp"
#include "support/movie_frames/movie_frames.hpp"

namespace {

// 300 frames per run; at 640 x 480 x 3 bytes, that is about 921 kB of bitmap per frame.
constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 300;

void write_file(benchmark::State& state, mox::mediaio::AviCoding coding, uint32_t bits) {
  std::vector<mox::mediaio::Picture> pictures;
  // Eight source pictures, cycled through the frames. 8-bit runs get indexed pictures with a
  // seeded palette; the others get smooth 32-bit pictures.
  for (uint32_t i = 0; i < 8; ++i)
    pictures.push_back(bits == 8 ? mox::test::MixedIndexedPicture(kWidth, kHeight, i, mox::test::SeededPalette(1))
                                 : mox::test::SmoothPicture(kWidth, kHeight, i));
  // The process id in the name keeps concurrent runs from sharing a file.
  const std::string name = "/tmp/moxbench-avi-" + std::to_string(getpid()) + ".avi";
  uint64_t bytes = 0;
  for (auto _ : state) {
    mox::mediaio::AviWriter w;
    // A failed Create stops the benchmark with an error instead of timing nothing.
    if (!w.Create(name, kWidth, kHeight, {30, 1}, bits, {coding, 90}, nullptr)) {
      state.SkipWithError("cannot create the file");
      break;
    }
    // Frame i uses picture i % 8.
    for (uint32_t i = 0; i < kFrames; ++i) w.PutFrame(pictures[i % pictures.size()]);
    // Close's return value is summed into the byte count reported below.
    bytes += w.Close();
    if (w.failed()) {
      state.SkipWithError(w.error().c_str());
      break;
    }
    // Deleting the file is kept out of the measured time.
    state.PauseTiming();
    std::remove(name.c_str());
    state.ResumeTiming();
  }
  // Frames written over elapsed time; with UseRealTime this is wall time, so it includes file
  // output.
  state.counters["frames/s"] =
      benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_AviWriteDib24(benchmark::State& state) { write_file(state, mox::mediaio::AviCoding::kDib, 24); }
void BM_AviWriteDib8(benchmark::State& state) { write_file(state, mox::mediaio::AviCoding::kDib, 8); }
void BM_AviWriteRle8(benchmark::State& state) { write_file(state, mox::mediaio::AviCoding::kRle8, 8); }
void BM_AviWriteMotionJpeg(benchmark::State& state) { write_file(state, mox::mediaio::AviCoding::kMotionJpeg, 24); }

BENCHMARK(BM_AviWriteDib24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AviWriteDib8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AviWriteRle8)->Unit(benchmark::kMillisecond)->UseRealTime();
// Motion JPEG runs only two iterations.
BENCHMARK(BM_AviWriteMotionJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
