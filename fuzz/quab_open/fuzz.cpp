// Opens arbitrary bytes as a Quab file (through an in-memory descriptor), then decodes, converts and
// pulls the audio of every track for a few passes over the frames.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "quab/decode/reader/quab_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mox::quab;
  const int fd = memfd_create("quab", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  const uint32_t open_flags = (size & 1) ? 0x08B04000 : 0x08A04000;
  QuabHandlePtr h(QuabReaderOpenFd(fd, open_flags));
  if (h) {
    std::vector<QuabTrackReader*> readers;
    for (uint32_t t = 0; t < h->tracks && t < 4; ++t)
      if (auto* r = QuabTrackReaderOpen(h.get(), t)) readers.push_back(r);
    std::vector<uint8_t> pixels(size_t{h->width} * h->height * 4 + 4);
    std::vector<uint8_t> audio(1 << 16);
    const uint32_t steps = std::min<uint32_t>(h->frames * 2, 64);
    for (uint32_t i = 0; i < steps; ++i) {
      QuabDecodeFrame(h.get());
      if (h->width * uint64_t{h->height} <= (1u << 20))
        QuabConvertFrame(h.get(), pixels.data(), static_cast<int32_t>(h->width * 4), h->height, 0, 0,
                         i & 1 ? 5 : 3);
      for (auto* r : readers) QuabTrackReaderGet(r, audio.data(), audio.size());
      QuabAdvanceFrame(h.get());
    }
    for (auto* r : readers) QuabTrackReaderClose(r);
  }
  close(fd);
  return 0;
}
