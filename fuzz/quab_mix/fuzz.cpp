// Remixes arbitrary bytes as a Quab movie: the input file is written to a private directory (in
// memory where /dev/shm exists) and mixed with a set of descriptions that the input's last byte
// picks: replace or remove the tracks the input names, add a short new track, with and without a
// silence lead and a frame rate override.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "moxtools/quabmake.h"

namespace {

struct Sound {
  uint32_t left;
};

int32_t read_sound(void*, void* user, void* buffer, int32_t bytes) {
  auto* s = static_cast<Sound*>(user);
  const uint32_t n = bytes < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(bytes), s->left);
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 37);
  s->left -= n;
  return static_cast<int32_t>(n);
}

int32_t on_message(int32_t kind, void*, const char*) { return 0; }

// A directory of this process, removed when it ends.
struct WorkDir {
  std::string path;
  WorkDir() {
    std::string t = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) + "/quabmix-XXXXXX";
    path = mkdtemp(t.data()) ? t : std::string(".");
  }
  ~WorkDir() {
    unlink((path + "/in.qab").c_str());
    if (path != ".") rmdir(path.c_str());
  }
};

const std::string& work_dir() {
  static const WorkDir dir;
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = work_dir() + "/in.qab", out = work_dir() + "/out.qab";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const uint8_t pick = size ? data[size - 1] : 0;
  Sound a{3000}, b{5000};
  QuabTrack tracks[3] = {
      {1, 8000, pick & 1 ? 8 : 16, 1, (pick & 2) ? 104 : 4, &a, (pick & 4) ? nullptr : read_sound},
      {2, 0, 16, 1, 4, nullptr, nullptr},
      {9, 11025, 16, 2, 30, &b, read_sound},
  };
  const int32_t offset = (pick & 8) ? -20 : (pick & 16) ? 2 : 0;
  const uint32_t num = (pick & 32) ? 25 : 0;
  QuabMix(in.c_str(), out.c_str(), 0, num, 1, offset, 3, tracks, on_message);
  unlink(out.c_str());
  unlink((out + ".tmp").c_str());
  return 0;
}
