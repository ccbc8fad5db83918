// Opens an arbitrary byte string as a Kivo file, from memory and through the read-ahead ring of a
// descriptor, and plays it: every frame decoded into 8-bit and 16-bit buffers with all its audio,
// dirty rectangles walked, colours remapped, looping past the end. Then reads every track's PCM
// through the track chunk reader, from memory and from the descriptor, twice (with a rewind).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kivo/track_reader/kivo_track_reader.hpp"
#include "moxtools/kivo.h"

namespace {

// Pictures up to this many presented pixels get an output buffer (bigger ones are decoded for
// their audio only, so that one input cannot ask for gigabytes).
constexpr uint64_t kMaxBufferPixels = 1u << 20;

void play(KivoHandle* k, uint8_t variant) {
  const uint32_t w = k->header.width, h = k->header.height;
  const bool wide = variant & 1;
  std::vector<uint8_t> buf;
  if (uint64_t{w} * h <= kMaxBufferPixels) {
    const int32_t pitch = static_cast<int32_t>(w * (wide ? 2 : 1) + 8);
    buf.assign(size_t(pitch) * (h + 2), 0);
    KivoSetBuffer(k, 4, 1, pitch, static_cast<int32_t>(h + 2), buf.data(),
                  (wide ? KIVO_BUFFER_RGB565 : 0) | ((variant & 2) ? KIVO_BUFFER_BOTTOM_UP : 0));
  }
  const uint32_t steps = std::min<uint32_t>(k->header.frame_count * 2 + 2, 48);
  for (uint32_t i = 0; i < steps; ++i) {
    if (k->palette_changed && (variant & 4)) {
      uint8_t target[16 * 3];
      for (int j = 0; j < 48; ++j) target[j] = static_cast<uint8_t>(j * 37);
      KivoRemapColors(k, target, 16, 0, 1000);
    }
    KivoDecodeFrame(k);
    while (KivoNextDirtyRect(k, i % 3)) {
    }
    KivoAdvanceFrame(k);
    KivoShouldWait(k);
  }
  KivoSummary s;
  KivoGetSummary(k, &s);
}

// Every track, twice. A chunk may rightly decode to a second of sound, so the frames and bytes
// read per pass are bounded to keep one input quick.
void read_tracks(mox::kivo::KivoTrackReader& r) {
  constexpr uint32_t kMaxFrames = 64;
  constexpr uint64_t kMaxBytes = 8u << 20;
  std::vector<uint8_t> pcm;
  for (const mox::kivo::KivoTrackInfo& info : r.tracks()) {
    if (!r.Select(info.track)) std::abort();
    for (int pass = 0; pass < 2; ++pass) {
      uint32_t frames = 0;
      uint64_t bytes = 0;
      while (frames < kMaxFrames && bytes < kMaxBytes && r.NextFrame(&pcm)) {
        ++frames;
        bytes += pcm.size();
        if (pcm.size() % info.block_bytes() != 0) std::abort();
        if (r.frame_damaged() && !pcm.empty()) std::abort();
      }
      if (frames > r.frame_count()) std::abort();
      r.Rewind();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t variant = size ? data[size - 1] : 0;
  KivoSetFrameRateOverride(0);
  const uint32_t flags = KIVO_OPEN_TRACKS | KIVO_OPEN_NO_SKIP | KIVO_OPEN_RATE_OVERRIDE;

  KivoMemoryImage image{data, size};
  if (KivoHandle* k = KivoOpen(&image, flags | KIVO_OPEN_FROM_MEMORY, -1)) {
    play(k, variant);
    KivoClose(k);
  }
  if (auto r = mox::kivo::KivoTrackReader::OpenMemory(std::span<const uint8_t>(data, size), nullptr)) read_tracks(*r);

  // The same bytes through a descriptor and the smallest ring, or (bit 6 of the last byte) at the
  // file's own frame rate through the ring the library sizes from the frame table.
  const int fd = memfd_create("kivo_fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size)) {
    ::lseek(fd, 0, SEEK_SET);
    const bool own_rate = variant & 0x40;
    const uint32_t fd_flags = (own_rate ? flags & ~KIVO_OPEN_RATE_OVERRIDE : flags) | KIVO_OPEN_FILE_HANDLE;
    if (KivoHandle* k = KivoOpen(&fd, fd_flags, own_rate ? -1 : 0)) {
      play(k, static_cast<uint8_t>(variant >> 3));
      KivoClose(k);
    }
    ::lseek(fd, 0, SEEK_SET);
    if (auto r = mox::kivo::KivoTrackReader::OpenDescriptor(fd, nullptr)) read_tracks(*r);
  }
  ::close(fd);
  return 0;
}
