// Kivo encoder speed, size and quality on a clip of PPM frames (f00.ppm, f01.ppm, ...):
//   bench_kivo_encode [FRAMES_DIR] [--runs N] [THRESHOLD...]
// The frames are mapped to one fixed palette (6 x 8 x 5 levels of red, green, blue, all values a
// Kivo palette holds exactly; nearest colour, no dithering). Printed: encoding frames/s on one
// thread (AddFrame for every frame plus Finish to memory, best of the runs) for KVO4 and KVO2 at
// threshold 0; the size at threshold 0 beside an FLC file of the same 8-bit frames; and size,
// frames/s and PSNR (RGB, against the 8-bit frames) at each threshold (default 0 1500 4000 10000 25000).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kivocomp/video/kivo_encoder.hpp"
#include "mediaio/flic_out/flic_writer.hpp"

using mox::kivocomp::KivoEncodeSettings;
using mox::kivocomp::KivoEncoder;

namespace {

// Returns false when the file cannot be opened, the header is not "P6 W H 255", or the pixel data
// is short; *w and *h are written even on failure. The one fgetc consumes the single whitespace
// byte after the maxval, so fread starts at the first pixel byte.
bool ReadPpm(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned W = 0, H = 0, maxv = 0;
  const bool ok = std::fscanf(f, "P6 %u %u %u", &W, &H, &maxv) == 3 && maxv == 255 && std::fgetc(f) != EOF;
  if (ok) {
    rgb->resize(size_t{W} * H * 3);
    // A short read zeroes W, so the final W > 0 test reports failure even though the header
    // parsed.
    if (std::fread(rgb->data(), 1, rgb->size(), f) != rgb->size()) W = 0;
  }
  std::fclose(f);
  *w = W;
  *h = H;
  return ok && W > 0;
}

// 6 * 8 * 5 = 240 entries; the remaining 16 entries of the 768-byte palette stay zero.
constexpr int kR = 6, kG = 8, kB = 5;

std::array<uint8_t, 768> FixedPalette() {
  std::array<uint8_t, 768> p{};
  auto level = [](int i, int n) {
    const int v6 = (i * 63 + (n - 1) / 2) / (n - 1);
    return static_cast<uint8_t>((v6 << 2) | (v6 >> 4));
  };
  int k = 0;
  for (int r = 0; r < kR; ++r)
    for (int g = 0; g < kG; ++g)
      for (int b = 0; b < kB; ++b, ++k) {
        p[3 * k] = level(r, kR);
        p[3 * k + 1] = level(g, kG);
        p[3 * k + 2] = level(b, kB);
      }
  return p;
}

// The table has one slot per 6-bit RGB bin and is static, so it persists across frames. A bin's
// entry is computed from the first pixel that falls into it, using that pixel's full 8-bit value,
// and every later pixel in the bin reuses it.
std::vector<uint8_t> MapFrame(const std::vector<uint8_t>& rgb, const std::array<uint8_t, 768>& pal) {
  // Nearest entry through a 6-bit lookup table filled on demand.
  static std::vector<int16_t> lut(1 << 18, -1);
  std::vector<uint8_t> out(rgb.size() / 3);
  for (size_t i = 0; i < out.size(); ++i) {
    // Bin index from the top six bits of each channel; for example (200, 100, 50) gives 50 << 12 |
    // 25 << 6 | 12.
    const uint32_t bin = (rgb[3 * i] >> 2) << 12 | (rgb[3 * i + 1] >> 2) << 6 | (rgb[3 * i + 2] >> 2);
    if (lut[bin] < 0) {
      int best = 0, bd = 1 << 30;
      for (int k = 0; k < kR * kG * kB; ++k) {
        const int dr = pal[3 * k] - rgb[3 * i], dg = pal[3 * k + 1] - rgb[3 * i + 1], db = pal[3 * k + 2] - rgb[3 * i + 2];
        const int d = dr * dr + dg * dg + db * db;
        // The strict < keeps the lowest palette index when two entries are equally close.
        if (d < bd) bd = d, best = k;
      }
      lut[bin] = static_cast<int16_t>(best);
    }
    out[i] = static_cast<uint8_t>(lut[bin]);
  }
  return out;
}

// seconds starts high so that the first run's time always wins the min; blocks are the four
// per-type counts summed over frames and printed as two/full/unch/solid.
struct Result {
  double seconds = 1e9;
  size_t bytes = 0;
  double psnr = 0;
  uint32_t blocks[4] = {0, 0, 0, 0};
};

// Each run builds a fresh encoder and times Create, every AddFrame and FinishToMemory. The error
// sum and block counts are gathered only in run 0, inside that run's timed span, so run 0 is
// slower and the best-of-runs minimum usually comes from a later run when runs > 1.
Result Encode(const std::vector<std::vector<uint8_t>>& frames, const std::array<uint8_t, 768>& pal, uint32_t w,
              uint32_t h, bool kvo4, uint32_t threshold, int runs) {
  Result r;
  for (int run = 0; run < runs; ++run) {
    KivoEncodeSettings s;
    s.width = w;
    s.height = h;
    s.kvo4 = kvo4;
    s.threshold = threshold;
    s.ring_frame = true;
    const auto t0 = std::chrono::steady_clock::now();
    auto enc = KivoEncoder::Create(s);
    double se = 0;
    for (const auto& f : frames) {
      enc->AddFrame(f.data(), w, pal.data(), false);
      if (run == 0) {
        const auto& rec = enc->Reconstructed();
        const auto& rp = enc->ReconstructedPalette();
        for (size_t i = 0; i < f.size(); ++i)
          for (int c = 0; c < 3; ++c) {
            // Both the source index f[i] and the reconstructed index rec[i] are looked up in the
            // encoder's reconstructed palette.
            const double d = double(rp[3 * f[i] + c]) - rp[3 * rec[i] + c];
            se += d * d;
          }
      }
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!enc->FinishToMemory(&bytes, &error)) {
      std::fprintf(stderr, "encode failed: %s\n", error.c_str());
      std::exit(1);
    }
    r.seconds = std::min(r.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    r.bytes = bytes.size();
    if (run == 0) {
      // Divides by every sample: with 10 frames of 320x240 that is 3 * 10 * 76800 = 2,304,000. All
      // frames have the same size, because main stops loading at the first frame whose size
      // differs.
      const double mse = se / (3.0 * frames.size() * frames[0].size());
      // A perfect reconstruction would divide by zero, so it is reported as 99 dB.
      r.psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
      for (const auto& fi : enc->frame_info())
        for (int t = 0; t < 4; ++t) r.blocks[t] += fi.blocks[t];
    }
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/clips/frames";
  int runs = 3;
  std::vector<uint32_t> thresholds;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A non-numeric count makes atoi return 0, which is raised to 1.
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!a.empty() && a[0] >= '0' && a[0] <= '9') {
      thresholds.push_back(static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 10)));
    } else {
      dir = a;
    }
  }
  if (thresholds.empty()) thresholds = {0, 1500, 4000, 10000, 25000};
  const auto pal = FixedPalette();
  std::vector<std::vector<uint8_t>> frames;
  uint32_t w = 0, h = 0;
  // Loads f00.ppm, f01.ppm, ... and stops at the first file that is missing or unreadable, or
  // whose size differs from f00.ppm.
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%02d.ppm", i);
    std::vector<uint8_t> rgb;
    uint32_t fw, fh;
    if (!ReadPpm(dir + name, &fw, &fh, &rgb)) break;
    if (frames.empty()) w = fw, h = fh;
    if (fw != w || fh != h) break;
    frames.push_back(MapFrame(rgb, pal));
  }
  if (frames.empty() || w % 4 || h % 4) {
    std::fprintf(stderr, "%s: no frames (f00.ppm, ... with sides multiples of 4)\n", dir.c_str());
    return 1;
  }
  std::printf("%zu frames of %ux%u, fixed palette of %d colours\n", frames.size(), w, h, kR * kG * kB);

  // The FLC file of the same frames.
  const std::string flc = "/tmp/bench_kivo_encode_" + std::to_string(::getpid()) + ".flc";
  uint64_t flc_size = 0;
  {
    auto fw = mox::flic::FlicWriter::Create(flc, w, h, 66);
    for (const auto& f : frames) fw->PutNext(f.data(), pal.data());
    flc_size = fw->Close();
    std::remove(flc.c_str());
  }

  std::printf("%-5s %9s %10s %8s %9s %8s  %s\n", "sig", "threshold", "bytes", "x FLC", "frames/s", "PSNR", "blocks two/full/unch/solid");
  // KVO2 is measured only at threshold 0, so it prints no row when 0 is not among the given
  // thresholds.
  for (bool kvo4 : {true, false}) {
    for (uint32_t t : thresholds) {
      if (!kvo4 && t != 0) continue;
      const Result r = Encode(frames, pal, w, h, kvo4, t, runs);
      // The ratio against FLC and the frames/s figure both come from the best run's numbers.
      std::printf("%-5s %9u %10zu %8.3f %9.1f %8.2f  %u/%u/%u/%u\n", kvo4 ? "KVO4" : "KVO2", t, r.bytes,
                  double(r.bytes) / double(flc_size), frames.size() / r.seconds, r.psnr, r.blocks[0], r.blocks[1],
                  r.blocks[2], r.blocks[3]);
    }
  }
  std::printf("FLC: %llu bytes\n", static_cast<unsigned long long>(flc_size));
  return 0;
}
