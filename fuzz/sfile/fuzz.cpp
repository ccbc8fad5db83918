// Opens arbitrary bytes as a sound input (through an in-memory file) with conversion and selection
// settings chosen by the input's size, and reads, resets and reads again, up to a bounded amount.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "moxtools/sfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("sound", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  static const int32_t kRates[] = {0, 8000, 22050, 44100, 48000};
  const int32_t rate = kRates[size % 5];
  const int32_t bits = (size / 5) % 2 ? 8 : 16;
  const int32_t channels = 1 + static_cast<int32_t>((size / 10) % 2);
  const int32_t start = (size / 20) % 3 == 1 ? 5 : (size / 20) % 3 == 2 ? -2 : 0;
  const int32_t end = (size / 60) % 3 == 1 ? 40 : (size / 60) % 3 == 2 ? -3 : 0;
  const int32_t track = static_cast<int32_t>((size / 180) % 3);
  SFile* s = SFileOpen(name.c_str(), rate, bits, channels, start, end, track, 0, 0, 0, nullptr);
  if (s) {
    std::vector<uint8_t> buffer(1 << 14);
    for (int pass = 0; pass < 2; ++pass) {
      uint64_t total = 0;
      while (total < (4u << 20)) {
        const int64_t got = SFileGet(s, buffer.data(), static_cast<int64_t>(buffer.size()));
        if (got <= 0) break;
        total += static_cast<uint64_t>(got);
      }
      SFileReset(s);
    }
    SFileClose(s);
  }
  close(fd);
  return 0;
}
