// Still writing speed: SavePng of a 640x480 32-bit picture beside libpng's own simplified writer
// (png_image_write_to_file, its default filtering and compression) on the same pixels as RGB, and
// the filter and zlib-level choices SavePng picks from, with the file size of each. The picture
// comes from the PPM frame named on the command line (--frame=PATH, default
// /tmp/clips/frames/f00.ppm) or, without one, from a photo-like test pattern. Files go to /tmp.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mediaio/stills_out/stills_out.hpp"
#include "support/pictures/picture_writer.hpp"

namespace {

// Each benchmark overwrites its file on every iteration, and Report reads the size once the loop
// has finished.
const char* kOurs = "/tmp/bench_still_write_ours.png";
const char* kLibpng = "/tmp/bench_still_write_libpng.png";
const char* kTrial = "/tmp/bench_still_write_trial.png";

// Filled by main before any benchmark runs; every benchmark here reads it.
mox::mediaio::Picture g_picture;  // 32-bit
std::vector<uint8_t> g_rgb;       // the same as RGB triples

// A binary PPM (P6, maxval 255) as a 32-bit picture; false when the file is not one.
bool ReadPpm(const std::string& path, mox::mediaio::Picture* p) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0, maxval = 0;
  // Resize must succeed too, so a size Picture refuses counts as not a PPM; the get below consumes
  // the one whitespace byte ending the header.
  if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255 || !p->Resize(w, h, false)) return false;
  in.get();
  std::vector<uint8_t> rgb(size_t{w} * h * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return false;
  // PPM's R, G, B becomes B, G, R plus an alpha of 0xFF in the 32-bit picture.
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    p->pixels[4 * i] = rgb[3 * i + 2];
    p->pixels[4 * i + 1] = rgb[3 * i + 1];
    p->pixels[4 * i + 2] = rgb[3 * i];
    p->pixels[4 * i + 3] = 0xFF;
  }
  return true;
}

// Mpixel/s is the input pixels times iterations taken as a rate; kB is the file the last iteration
// left behind.
void Report(benchmark::State& state, const char* file) {
  state.counters["Mpixel/s"] = benchmark::Counter(double(g_picture.width) * g_picture.height * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
  state.counters["kB"] = double(std::filesystem::file_size(file)) / 1000.0;
}

void BM_SavePng(benchmark::State& state) {
  std::string error;
  for (auto _ : state) {
    if (!mox::mediaio::SavePng(kOurs, g_picture, {}, &error)) state.SkipWithError(error.c_str());
  }
  Report(state, kOurs);
}

void BM_LibpngDefaults(benchmark::State& state) {
  for (auto _ : state) {
    // The simplified writer needs a zeroed png_image with its version set; a row stride of 0 tells
    // libpng that rows are packed at width * 3 bytes.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = g_picture.width;
    image.height = g_picture.height;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, kLibpng, 0, g_rgb.data(), 0, nullptr)) {
      state.SkipWithError("libpng cannot write the file");
      break;
    }
  }
  Report(state, kLibpng);
}

// One candidate setting through libpng's row writer: filter mask (arg 0) and zlib level (arg 1).
void BM_Setting(benchmark::State& state) {
  // filter is a mask of PNG_FILTER_* flags, from which libpng picks per row when several are set;
  // level is the zlib compression level.
  const int filter = static_cast<int>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  const size_t row_bytes = size_t{g_picture.width} * 3;
  for (auto _ : state) {
    std::FILE* f = std::fopen(kTrial, "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng longjmps back here on any error, so the struct is destroyed, the file closed and the
    // benchmark stopped.
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
      png_destroy_write_struct(&png, &info);
      std::fclose(f);
      break;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, g_picture.width, g_picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    // Rows come from g_rgb, row_bytes apart.
    for (uint32_t y = 0; y < g_picture.height; ++y) png_write_row(png, g_rgb.data() + y * row_bytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  }
  Report(state, kTrial);
}

// The other writers on the same picture (8-bit-only formats get it reduced to its top 3-3-2 bits
// of colour), for comparison.
struct Other {
  // eight marks formats that receive the reduced palette picture from EightBit instead of the
  // 32-bit one.
  const char* file;
  bool (*save)(const std::string&, const mox::mediaio::Picture&, const mox::mediaio::StillSaveOptions&,
               std::string*);
  bool eight;
};
const Other kOthers[] = {
    {"/tmp/bench_still_write.bmp", mox::mediaio::SaveBmp, false},
    {"/tmp/bench_still_write.tga", mox::mediaio::SaveTga, false},
    {"/tmp/bench_still_write.jpg", mox::mediaio::SaveJpeg, false},
    {"/tmp/bench_still_write.tif", mox::mediaio::SaveTiff, false},
    {"/tmp/bench_still_write.pcx", mox::mediaio::SavePcx, true},
    {"/tmp/bench_still_write.gif", mox::mediaio::SaveGif, true},
    {"/tmp/bench_still_write_8.png", mox::mediaio::SavePng, true},
};

// Packs red's top 3 bits into index bits 7-5, green's top 3 into bits 4-2 and blue's top 2 into
// bits 1-0; R 255, G 100, B 200 gives 0xE0 | 0x0C | 3 = 239, whose palette entry is 255, 109, 255.
mox::mediaio::Picture EightBit(const mox::mediaio::Picture& p) {
  mox::mediaio::Picture e;
  e.Resize(p.width, p.height, true);
  for (int i = 0; i < 256; ++i) {
    // Each palette field stretches its 3- or 2-bit value back over 0-255, so 7 of 7 and 3 of 3
    // both give 255.
    e.palette[3 * i] = static_cast<uint8_t>((i >> 5) * 255 / 7);
    e.palette[3 * i + 1] = static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7);
    e.palette[3 * i + 2] = static_cast<uint8_t>((i & 3) * 255 / 3);
  }
  // One index byte per pixel; byte i takes its colour from the BGRA pixel at 4 * i, where c[2] is
  // red and c[0] is blue.
  for (size_t i = 0; i < e.pixels.size(); ++i) {
    const uint8_t* c = &p.pixels[4 * i];
    e.pixels[i] = static_cast<uint8_t>((c[2] & 0xE0) | ((c[1] >> 3) & 0x1C) | (c[0] >> 6));
  }
  return e;
}

void BM_SaveOther(benchmark::State& state) {
  const Other& o = kOthers[state.range(0)];
  // The reduced copy is made once, outside the timed loop.
  const mox::mediaio::Picture eight = o.eight ? EightBit(g_picture) : mox::mediaio::Picture{};
  const mox::mediaio::Picture& p = o.eight ? eight : g_picture;
  state.SetLabel(o.file);
  std::string error;
  for (auto _ : state) {
    if (!o.save(o.file, p, {}, &error)) state.SkipWithError(error.c_str());
  }
  Report(state, o.file);
}

BENCHMARK(BM_SavePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngDefaults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Setting)
    ->ArgNames({"filter", "level"})
    ->ArgsProduct({{PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_PAETH, PNG_ALL_FILTERS}, {1, 2, 3, 6}})
    ->Unit(benchmark::kMillisecond);
// One run per entry of kOthers, indexed 0 to its last entry.
BENCHMARK(BM_SaveOther)->DenseRange(0, std::size(kOthers) - 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string frame = "/tmp/clips/frames/f00.ppm";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frame=", 8) == 0) frame = argv[i] + 8;
  }
  if (!ReadPpm(frame, &g_picture)) {
    std::printf("no PPM frame at %s: using a test pattern\n", frame.c_str());
    g_picture = mox::test::PhotoPicture(640, 480, 1);
  }
  // libpng's RGB format wants R, G, B order, so the BGRA pixels are swapped back into g_rgb for
  // the libpng benchmarks.
  g_rgb.resize(size_t{g_picture.width} * g_picture.height * 3);
  for (size_t i = 0; i < size_t{g_picture.width} * g_picture.height; ++i) {
    g_rgb[3 * i] = g_picture.pixels[4 * i + 2];
    g_rgb[3 * i + 1] = g_picture.pixels[4 * i + 1];
    g_rgb[3 * i + 2] = g_picture.pixels[4 * i];
  }
  std::printf("%ux%u picture written as 24-bit PNG\n", g_picture.width, g_picture.height);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
