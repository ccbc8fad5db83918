// Palette reduction speed and quality on one 640x480 frame: the colour count, the quantiser (fast
// cut evaluation, and the plain one for comparison), the placement against a previous palette,
// and the mapping of every pixel; then the PSNR of the mapped frame against the original.
//
//   bench_palette [FRAMES_DIR]   (FRAMES_DIR/f15.ppm when present, default /tmp/clips/frames;
//                                 a generated busy picture always)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mediaio/palette/palette_layout.hpp"
#include "mediaio/palette/palette_mapper.hpp"
#include "mediaio/palette/quantiser.hpp"
#include "mediaio/palette/reorder.hpp"

namespace {

using namespace mox::mediaio;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool ReadPpm(const std::string& path, Picture* p) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0;
  int max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (!in || magic != "P6" || max != 255 || !p->Resize(w, h, false)) return false;
  std::vector<uint8_t> rgb(size_t{w} * h * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  if (!in) return false;
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    p->pixels[4 * i] = rgb[3 * i + 2];
    p->pixels[4 * i + 1] = rgb[3 * i + 1];
    p->pixels[4 * i + 2] = rgb[3 * i];
    p->pixels[4 * i + 3] = 255;
  }
  return true;
}

// Overlapping hue sweeps, rings and noise: tens of thousands of distinct 6-bit colours.
Picture BusyPicture(uint32_t w, uint32_t h) {
  Picture p;
  p.Resize(w, h, false);
  std::mt19937 rng(15);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double fx = x / double(w), fy = y / double(h);
      const double ring = std::sin(40.0 * std::hypot(fx - 0.6, fy - 0.4));
      const int noise = int(rng() % 25) - 12;
      const auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
      uint8_t* px = &p.pixels[4 * (size_t{y} * w + x)];
      px[2] = clamp(255 * fx + 40 * ring + noise);
      px[1] = clamp(255 * fy * (1 - fx) + 128 * fx * fx + 30 * ring + noise);
      px[0] = clamp(128 + 120 * std::sin(9 * fx + 5 * fy) - 50 * ring + noise);
      px[3] = 255;
    }
  }
  return p;
}

double Psnr(const Picture& p, const std::vector<uint8_t>& idx, const uint8_t* palette) {
  double se = 0;
  for (size_t i = 0; i < size_t{p.width} * p.height; ++i) {
    const uint8_t* e = palette + 3 * size_t{idx[i]};
    for (int ch = 0; ch < 3; ++ch) {
      const double d = double(p.pixels[4 * i + 2 - ch]) - e[ch];
      se += d * d;
    }
  }
  const double mse = se / (3.0 * p.width * p.height);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

void Run(const char* label, const Picture& pic, bool with_plain) {
  uint8_t palette[768] = {};
  std::vector<uint8_t> idx(size_t{pic.width} * pic.height);
  double best_total = 1e9, t_hist = 0, t_quant = 0, t_place = 0, t_map = 0;
  size_t used = 0, made = 0;
  for (int rep = 0; rep < 7; ++rep) {
    // The previous frame used every entry: the placement does its full search.
    std::array<uint64_t, 256> usage{};
    for (uint32_t k = 0; k < 256; ++k) usage[k] = 1 + k * 37 % 101;
    const auto t0 = Clock::now();
    ColourHistogram h;
    h.AddPicture(pic);
    const double a = Seconds(t0);
    used = 0;
    for (uint64_t c : h.counts()) used += c != 0;
    const auto colours = Quantise(h, 256);
    const double b = Seconds(t0);
    std::vector<Rgb8> rgb;
    for (const auto& c : colours) rgb.push_back({c.r, c.g, c.b});
    std::vector<uint32_t> slots(256);
    for (uint32_t k = 0; k < 256; ++k) slots[k] = k;
    const auto where = PlaceColours(rgb, slots, palette, usage);
    for (size_t n = 0; n < rgb.size(); ++n) {
      palette[3 * where[n]] = rgb[n].r;
      palette[3 * where[n] + 1] = rgb[n].g;
      palette[3 * where[n] + 2] = rgb[n].b;
    }
    const double c = Seconds(t0);
    PaletteMapper m;
    m.SetPalette(palette, 0, 256);
    m.MapTruecolour(pic, idx.data(), pic.width);
    const double total = Seconds(t0);
    made = colours.size();
    if (total < best_total) {
      best_total = total;
      t_hist = a;
      t_quant = b - a;
      t_place = c - b;
      t_map = total - c;
    }
  }
  std::printf("%s: %ux%u, %zu used 6-bit colours -> %zu entries\n", label, pic.width, pic.height, used, made);
  std::printf("  best of 7: total %.4f s (histogram %.4f, quantise %.4f, placement %.4f, mapping %.4f)\n", best_total,
              t_hist, t_quant, t_place, t_map);
  // The entries are bin means at 6-bit precision times 4; the same mapping with each entry moved to
  // the middle of its bin shows what that truncation costs.
  uint8_t centred[768];
  for (int i = 0; i < 768; ++i) centred[i] = static_cast<uint8_t>(std::min(palette[i] + 2, 255));
  std::printf("  PSNR after mapping: %.2f dB (entries moved to their bin middles: %.2f dB)\n", Psnr(pic, idx, palette),
              Psnr(pic, idx, centred));
  if (with_plain) {
    ColourHistogram h;
    h.AddPicture(pic);
    const auto t0 = Clock::now();
    const auto plain = Quantise(h, 256, {}, SplitEvaluation::kPlain);
    const double tp = Seconds(t0);
    const auto fast = Quantise(h, 256);
    bool same = plain.size() == fast.size();
    for (size_t i = 0; same && i < plain.size(); ++i) {
      same = plain[i].r == fast[i].r && plain[i].g == fast[i].g && plain[i].b == fast[i].b;
    }
    std::printf("  plain cut evaluation: quantise %.3f s, same palette: %s\n", tp, same ? "yes" : "NO");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/clips/frames";
  const bool plain = !(argc > 2 && std::string(argv[2]) == "--fast-only");
  Picture frame;
  if (ReadPpm(dir + "/f15.ppm", &frame)) {
    Run("f15.ppm", frame, plain);
  } else {
    std::printf("f15.ppm: not found in %s\n", dir.c_str());
  }
  Run("busy picture", BusyPicture(640, 480), plain);
  return 0;
}
