// Opens arbitrary bytes as a graphics input (through an in-memory file) with sizes and rates chosen
// by the input's size, and pulls a bounded number of frames, with a reset in between.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "moxtools/gfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("picture", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  static const int32_t kSizes[] = {0, -1, 24, -1500, -2};
  const int32_t w = kSizes[size % 5], h = kSizes[(size / 5) % 5];
  const uint32_t out = (size / 25) % 2 ? 7 : 0;
  GFile* g = GFileOpen(name.c_str(), 0, 0, 0, out, out ? 2 : 0, w, h, (size / 50) % 3 == 1 ? -3 : 0, 0, 0, 0, 0, 0, 0,
                       0, 256, 0, 0, 0, nullptr, nullptr, nullptr);
  if (g) {
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < 8 && GFileGet(g, 0, 0, 0, 100, 1.0f, 0); ++i) {
      }
      GFileReset(g);
    }
    GFileClose(g);
  }
  close(fd);
  return 0;
}
