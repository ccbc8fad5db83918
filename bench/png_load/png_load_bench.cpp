// PNG still loading speed: LoadPng of a 640x480 RGB PNG into a 32-bit picture, beside libpng's
// own simplified decode of the same file into BGRA. The picture comes from the PPM frame named on
// the command line (--frame=PATH, default /tmp/clips/frames/f00.ppm) or, without one, from a test
// pattern; it is written once to /tmp/bench_png_load.png.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mediaio/stills_lib/png_still.hpp"
#include "support/stills/still_writers.hpp"
#include "support/temp_dir.hpp"

namespace {

const char* kPngName = "/tmp/bench_png_load.png";

// A binary PPM (P6, maxval 255) as RGB samples; empty when the file is not one.
mox::testing::Samples ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0, maxval = 0;
  if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255 || w == 0 || h == 0) return {};
  in.get();
  std::vector<uint8_t> rgb(size_t{w} * h * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return {};
  mox::testing::Samples s{w, h, 3, std::vector<uint16_t>(rgb.begin(), rgb.end())};
  return s;
}

void BM_LoadPng(benchmark::State& state) {
  mox::mediaio::Picture p;
  std::string error;
  for (auto _ : state) {
    if (!mox::mediaio::LoadPng(kPngName, false, &p, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(p.pixels.data());
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(p.width) * p.height * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_LibpngSimplified(benchmark::State& state) {
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  for (auto _ : state) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, kPngName)) {
      state.SkipWithError("libpng cannot read the file");
      break;
    }
    image.format = PNG_FORMAT_BGRA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    w = image.width;
    h = image.height;
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(w) * h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LoadPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngSimplified)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string frame = "/tmp/clips/frames/f00.ppm";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frame=", 8) == 0) frame = argv[i] + 8;
  }
  mox::testing::PngSpec png;
  png.colour_type = 2;
  png.samples = ReadPpm(frame);
  if (png.samples.values.empty()) {
    std::printf("no PPM frame at %s: using a test pattern\n", frame.c_str());
    png.samples = mox::testing::sample_pattern(640, 480, 3, 255);
  }
  mox::testing::write_bytes(kPngName, mox::testing::png_file(png));
  std::printf("%ux%u RGB PNG, %zu bytes\n", png.samples.width, png.samples.height,
              mox::testing::read_bytes(kPngName).size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
