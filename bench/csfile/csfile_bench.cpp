// Compressed sound writer speed: a whole sound file made into one Kivo audio track, one chunk per
// video frame, at DPCM level 4 and transform levels 104 and 204; the input is read through the
// sound input and the chunks go to a file. Prints x realtime (seconds of sound per second).
//
//   bench_csfile SOUND [FPS [RUNS [LEVEL...]]]     (defaults: 15 frames/s, best of 5 runs, levels 4 104 204)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "moxtools/bitfile.h"
#include "moxtools/csfile.h"

namespace {

struct Run {
  double seconds = 0;   // wall time
  double sound = 0;     // seconds of sound
  uint64_t chunk_bytes = 0;
  bool ok = false;
};

Run Once(const char* name, int32_t level, uint32_t fps, const std::string& out_name) {
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  CSFile* w = CSFileOpen(name, level, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  if (!w) return r;
  MOXFileErase(out_name.c_str());
  MOXFILE* out = MOXFileCreate(1 << 16, out_name.c_str());
  if (!out) {
    CSFileClose(w);
    return r;
  }
  CSFileSetOutput(w, out);
  const SFile& in = *w->input;
  const uint32_t per_second = static_cast<uint32_t>(in.out_rate * in.out_bytes_per_frame);
  const uint32_t per_frame = per_second / fps;
  r.ok = true;
  for (uint64_t frame = 1;; ++frame) {
    // Keep pace with the pictures: ask for what the frames so far need beyond what is written.
    const uint64_t due = frame * per_second / fps;
    const uint64_t ask = due > w->total_decoded_bytes64 ? due - w->total_decoded_bytes64 : 0;
    if (!CSFilePut(w, static_cast<uint32_t>(std::min<uint64_t>(ask, per_frame * 2)))) {
      r.ok = false;
      break;
    }
    if (w->last_chunk_bytes == 0 && ask > 0) break;
  }
  r.sound = double(w->total_decoded_bytes64) / per_second;
  r.chunk_bytes = w->total_chunk_bytes64;
  CSFileClose(w);
  MOXFileClose(out);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  MOXFileErase(out_name.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SOUND [FPS [RUNS]]\n", argv[0]);
    return 2;
  }
  const uint32_t fps = argc > 2 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[2]))) : 15;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::string out_name = "/tmp/bench_csfile_" + std::to_string(getpid()) + ".bin";
  std::vector<int32_t> levels = {4, 104, 204};
  if (argc > 4) {
    levels.clear();
    for (int i = 4; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
  }
  for (const int32_t level : levels) {
    const char* what = level < 100 ? "DPCM" : level < 200 ? "transform, DCT variant" : "transform, RDFT variant";
    Run best;
    best.seconds = 1e30;
    for (int i = 0; i < runs; ++i) {
      const Run r = Once(argv[1], level, fps, out_name);
      if (!r.ok) {
        std::fprintf(stderr, "%s: level %d failed\n", argv[1], level);
        return 1;
      }
      if (r.seconds < best.seconds) best = r;
    }
    std::printf("level %3d (%s): %.1f s of sound in %.2f ms (best of %d, %u chunks/s), %.0f kbit/s: %.0fx realtime\n",
                level, what, best.sound, best.seconds * 1000, runs, fps,
                double(best.chunk_bytes) * 8 / 1000 / best.sound, best.sound / best.seconds);
  }
  return 0;
}
