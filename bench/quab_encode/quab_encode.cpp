// Rate, quality and speed of the Quab frame coder on a Y4M clip (4:2:0, 8-bit), with a fixed byte
// budget per frame (the first frame a key frame, the others inter frames):
//
//   build/bench_quab_encode CLIP.y4m [--workers N] [--frames N] [--recon OUT.y4m] [BUDGET...]
//
// For each budget (bytes per frame; default 1400 2800 4200 8400 16800) it prints kbit/s at the
// clip's frame rate, the average per-frame Y-PSNR and YUV-PSNR of the reconstruction (which is the
// decoder's picture) and frames per second of coding.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quab/encode/costs/quab_cost_model.hpp"
#include "quab/encode/frame/quab_frame_coder.hpp"
#include "quab/encode/stages/quab_stages.hpp"

namespace {

// rate_num and rate_den stay at 30/1 when the header has no F tag. Each frame holds the Y plane,
// then Cb, then Cr, with chroma sides rounded up.
struct Clip {
  uint32_t width = 0, height = 0, rate_num = 30, rate_den = 1;
  std::vector<std::vector<uint8_t>> frames;  // I420
};

bool ReadY4m(const char* path, uint32_t max_frames, Clip* clip) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
    return false;
  }
  char line[512];
  if (!std::fgets(line, sizeof line, f) || std::strncmp(line, "YUV4MPEG2 ", 10) != 0) {
    std::fprintf(stderr, "%s: not a Y4M clip\n", path);
    std::fclose(f);
    return false;
  }
  // Walks the header tokens after the signature. A C tag must begin with "420"; a missing C tag is
  // accepted, and any other tags are ignored.
  for (char* t = std::strtok(line + 10, " \n"); t; t = std::strtok(nullptr, " \n")) {
    if (t[0] == 'W') clip->width = static_cast<uint32_t>(std::atoi(t + 1));
    if (t[0] == 'H') clip->height = static_cast<uint32_t>(std::atoi(t + 1));
    if (t[0] == 'F') std::sscanf(t + 1, "%u:%u", &clip->rate_num, &clip->rate_den);
    if (t[0] == 'C' && std::strncmp(t + 1, "420", 3) != 0) {
      std::fprintf(stderr, "%s: only 4:2:0 clips are measured\n", path);
      std::fclose(f);
      return false;
    }
  }
  // A zero rate_den is rejected because fps is later computed as rate_num / rate_den.
  if (clip->width == 0 || clip->height == 0 || clip->width > 8192 || clip->height > 8192 || !clip->rate_den) {
    std::fprintf(stderr, "%s: unusable header\n", path);
    std::fclose(f);
    return false;
  }
  // For 641x481: 641 * 481 + 2 * 321 * 241 = 308,321 + 154,722 = 463,043 bytes per frame.
  const size_t bytes = size_t{clip->width} * clip->height + 2 * size_t{(clip->width + 1) / 2} * ((clip->height + 1) / 2);
  // Reading stops at max_frames, at end of file, at a line not starting with FRAME, or at a short
  // frame, which is dropped. Any parameters on the FRAME line are ignored.
  while (clip->frames.size() < max_frames && std::fgets(line, sizeof line, f) && std::strncmp(line, "FRAME", 5) == 0) {
    std::vector<uint8_t> frame(bytes);
    if (std::fread(frame.data(), 1, bytes, f) != bytes) break;
    clip->frames.push_back(std::move(frame));
  }
  std::fclose(f);
  return !clip->frames.empty();
}

// One I420 plane into a coder plane, the edges repeated up to the plane's decoding size.
void PutPlane(const uint8_t* src, uint32_t w, uint32_t h, mox::QuabPicture& pic, int p) {
  const uint32_t pitch = pic.pitch(p), cw = pic.code_width(p), ch = pic.code_height(p);
  uint8_t* dst = pic.plane[p].data();
  for (uint32_t y = 0; y < ch; ++y) {
    // Rows at or past h reuse row h - 1, and columns at or past w reuse column w - 1, so the
    // margin up to the coding size repeats the edge samples. This needs w and h to be at least 1.
    const uint8_t* s = src + size_t{std::min(y, h - 1)} * w;
    for (uint32_t x = 0; x < cw; ++x) dst[size_t{y} * pitch + x] = s[std::min(x, w - 1)];
  }
}

// se is a total over n samples, so n * 255^2 / se equals 255^2 / MSE. An exact match would divide
// by zero and is reported as 99 dB.
double Psnr(double se, double n) { return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / se); }

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  const char* recon_path = nullptr;
  int workers = 1;
  uint32_t max_frames = 1000000;
  std::vector<int64_t> budgets;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--workers" && i + 1 < argc) {
      workers = std::atoi(argv[++i]);
    } else if (a == "--frames" && i + 1 < argc) {
      max_frames = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else if (a == "--recon" && i + 1 < argc) {
      recon_path = argv[++i];
    } else if (!path) {
      path = argv[i];
    } else {
      budgets.push_back(std::atoll(argv[i]));
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: %s CLIP.y4m [--workers N] [--frames N] [--recon OUT.y4m] [BUDGET...]\n", argv[0]);
    return 2;
  }
  if (budgets.empty()) budgets = {1400, 2800, 4200, 8400, 16800};
  Clip clip;
  if (!ReadY4m(path, max_frames, &clip)) return 1;
  if (const char* why = mox::QuabFrameCoder::CheckSize(clip.width, clip.height)) {
    std::fprintf(stderr, "%s: %s\n", path, why);
    return 1;
  }
  const double fps = double(clip.rate_num) / clip.rate_den;
  const uint32_t cw = (clip.width + 1) / 2, chh = (clip.height + 1) / 2;
  std::printf("%s: %ux%u, %zu frames at %.3f frames/s, %d worker(s)\n", path, clip.width, clip.height,
              clip.frames.size(), fps, workers);
  std::printf("budget B/frame   kbit/s   Y-PSNR  YUV-PSNR   frames/s\n");
  for (int64_t budget : budgets) {
    // Each budget gets its own coder, cost model and runner, so budgets share no state; frame 0 is
    // coded as a key frame.
    mox::QuabFrameCoder coder(clip.width, clip.height, 0);
    mox::QuabCostModel costs;
    mox::QuabStageRunner runner;
    mox::QuabPicture source(coder.geometry(), false);
    // The reconstruction file is reopened and truncated for every budget, so only the last
    // budget's output remains.
    FILE* recon = recon_path ? std::fopen(recon_path, "wb") : nullptr;
    if (recon) std::fprintf(recon, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", clip.width, clip.height, clip.rate_num, clip.rate_den);
    size_t bytes = 0;
    double seconds = 0, sum_y = 0, sum_all = 0;
    for (size_t n = 0; n < clip.frames.size(); ++n) {
      const uint8_t* f = clip.frames[n].data();
      const uint8_t* planes[3] = {f, f + size_t{clip.width} * clip.height,
                                  f + size_t{clip.width} * clip.height + size_t{cw} * chh};
      PutPlane(planes[0], clip.width, clip.height, source, mox::kQuabY);
      PutPlane(planes[1], cw, chh, source, mox::kQuabCb);
      PutPlane(planes[2], cw, chh, source, mox::kQuabCr);
      costs.Step();
      mox::QuabCodedFrame coded;
      // The timing covers only Code; plane filling, PSNR and reconstruction writing are excluded.
      const auto t0 = std::chrono::steady_clock::now();
      const mox::QuabCodeStatus st = coder.Code(source, n == 0, budget, costs, runner, workers, nullptr, &coded);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (st != mox::QuabCodeStatus::kCoded) {
        std::fprintf(stderr, "frame %zu: %s\n", n, coder.error().c_str());
        return 1;
      }
      bytes += mox::QuabFrameVideo(coded).size();
      // PSNR over the picture itself (not the coded margins).
      const mox::QuabPicture& ref = coder.reference();
      // se[0] sums luma errors; se[1] sums both chroma planes together, through the k > 0 index.
      double se[2] = {0, 0};
      if (recon) std::fputs("FRAME\n", recon);
      // The order follows the I420 layout, so planes[k] lines up with reference plane p.
      const int order[3] = {mox::kQuabY, mox::kQuabCb, mox::kQuabCr};
      for (int k = 0; k < 3; ++k) {
        const int p = order[k];
        const uint32_t w = k ? cw : clip.width, h = k ? chh : clip.height;
        for (uint32_t y = 0; y < h; ++y) {
          const uint8_t* a = planes[k] + size_t{y} * w;
          const uint8_t* b = ref.plane[p].data() + size_t{y} * ref.pitch(p);
          for (uint32_t x = 0; x < w; ++x) {
            const double d = double(a[x]) - double(b[x]);
            se[k > 0] += d * d;
          }
          // Writes only the visible w samples of each reference row, skipping the rest of the
          // pitch.
          if (recon) std::fwrite(b, 1, w, recon);
        }
      }
      const double ny = double(clip.width) * clip.height, nc = 2.0 * cw * chh;
      sum_y += Psnr(se[0], ny);
      // YUV-PSNR weights every sample equally: at 640x480 there are 307,200 luma and 153,600
      // chroma samples.
      sum_all += Psnr(se[0] + se[1], ny + nc);
    }
    if (recon) std::fclose(recon);
    const double n = double(clip.frames.size());
    // kbit/s divides the total kilobits by the clip duration n / fps; 300 frames at 30 frames/s of
    // 2800 bytes each gives 6720 kbit over 10 s, or 672 kbit/s. Both PSNR columns are per-frame
    // averages, not one PSNR over the whole clip.
    std::printf("%14lld %8.1f %8.2f %9.2f %10.1f\n", static_cast<long long>(budget), bytes * 8.0 / 1000.0 / (n / fps),
                sum_y / n, sum_all / n, n / seconds);
  }
  return 0;
}
