// Graphics input speed on a PNG sequence: the frames of a folder of PPM files are written as PNG
// files once, then read back as 32-bit frames through GFile and, for comparison, with libpng's own
// decoding to the same pixel layout. Also times scaling to twice the size with each filter.
//
//   bench_gfile FRAMES_DIR        (f00.ppm, f01.ppm, ... as made by the reference clip script)
#include <png.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "moxtools/gfile.h"

namespace {

using Clock = std::chrono::steady_clock;

// Binary PPM only: magic P6 with a maximum of 255.
bool ReadPpm(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> *w >> *h >> max;
  // Consumes the single whitespace byte between the header and the pixels.
  in.get();
  if (magic != "P6" || max != 255) return false;
  rgb->resize(size_t{*w} * *h * 3);
  in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size()));
  // False when the file held fewer than w * h * 3 pixel bytes.
  return bool(in);
}

bool WritePng(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 lets libpng use the packed width of the RGB rows.
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// Time for fully decoding each PNG to BGRA, reusing one buffer resized per file; returns -1 if a
// file cannot be opened.
double LibpngDecode(const std::vector<std::string>& files) {
  std::vector<uint8_t> pixels;
  const auto t0 = Clock::now();
  for (const std::string& f : files) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, f.c_str())) return -1;
    image.format = PNG_FORMAT_BGRA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Opens the sequence through GFile, reads frames until GFileGet returns false, and counts them in
// frames; the time includes opening and closing. size is passed twice: main gives 0 for natural
// size and -2 for the doubled runs.
double ThroughGFile(const std::string& pattern, uint32_t flags, int32_t size, uint32_t* frames) {
  const auto t0 = Clock::now();
  GFile* g = GFileOpen(pattern.c_str(), flags, 0, 0, 0, 0, size, size, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr,
                       nullptr, nullptr);
  if (!g) return -1;
  *frames = 0;
  while (GFileGet(g, 0, 0, 0, 100, 1.0f, 0)) ++*frames;
  GFileClose(g);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FRAMES_DIR\n", argv[0]);
    return 2;
  }
  const std::string out_dir = "/tmp/bench_gfile_png";
  std::system(("mkdir -p " + out_dir).c_str());
  std::vector<std::string> files;
  uint32_t w = 0, h = 0;
  // Converts f00.ppm upward until the first missing or unreadable file, at most 100 files (f00 to
  // f99).
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%02d", i);
    std::vector<uint8_t> rgb;
    if (!ReadPpm(argv[1] + std::string(name) + ".ppm", &w, &h, &rgb)) break;
    files.push_back(out_dir + name + ".png");
    if (!WritePng(files.back(), w, h, rgb)) return 1;
  }
  if (files.empty()) {
    std::fprintf(stderr, "%s: no f00.ppm\n", argv[1]);
    return 1;
  }
  // Built from the written names and the last index: with 12 files, it ends in *0-11.
  const std::string pattern = out_dir + "/f??.png*0-" + std::to_string(files.size() - 1);
  double best_png = 1e9, best_gfile = 1e9;
  uint32_t frames = 0;
  // Best of five runs for each reader, with the two interleaved in the same loop.
  for (int run = 0; run < 5; ++run) {
    best_png = std::min(best_png, LibpngDecode(files));
    best_gfile = std::min(best_gfile, ThroughGFile(pattern, 0, 0, &frames));
  }
  // The ratio is GFile time over libpng time, so a value above 1 means GFile is slower.
  std::printf("%zu PNG frames of %ux%u: libpng %.2f ms/frame, GFile 32-bit %.2f ms/frame (%.2fx)\n", files.size(), w,
              h, best_png * 1000 / files.size(), best_gfile * 1000 / frames, best_gfile / best_png);
  const char* names[] = {"cubic", "linear", "box"};
  const uint32_t filters[] = {0, GFILE_FILTER_LINEAR, GFILE_FILTER_BOX};
  for (int f = 0; f < 3; ++f) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) best = std::min(best, ThroughGFile(pattern, filters[f], -2, &frames));
    // Output pixels per frame are 2w * 2h = 4wh, so a 320 x 240 input gives 307200 per frame.
    std::printf("  scaled to %ux%u, %s: %.2f ms/frame, %.0f Mpixel/s of output including decoding\n", 2 * w, 2 * h,
                names[f], best * 1000 / frames, 4.0 * w * h * frames / best / 1e6);
  }
  return 0;
}
