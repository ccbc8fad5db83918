// Sound input speed: converts a sound file to another rate, size and channel count and writes the
// result as a WAV file, timing the whole read-convert-write; prints x realtime.
//
//   bench_sfile SOUND [RATE [BITS [CHANNELS]]]     (defaults: 22050 16 2; output beside /tmp)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "moxtools/sfile.h"

namespace {

void Le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds the 44-byte WAV header; each Le32 after the fmt size packs two 16-bit fields, low half
// first: format tag 1 with the channel count, and bytes per frame with bits per sample.
std::vector<uint8_t> WavHeader(const SFile& s, uint32_t data_bytes) {
  std::vector<uint8_t> h;
  const char* riff = "RIFF";
  h.insert(h.end(), riff, riff + 4);
  // RIFF size is everything after its own 8 bytes: the 36 header bytes that follow plus the data.
  Le32(h, 36 + data_bytes);
  const char* wave = "WAVEfmt ";
  h.insert(h.end(), wave, wave + 8);
  Le32(h, 16);
  Le32(h, 1 | static_cast<uint32_t>(s.out_channels) << 16);
  Le32(h, static_cast<uint32_t>(s.out_rate));
  Le32(h, static_cast<uint32_t>(s.out_rate * s.out_bytes_per_frame));
  Le32(h, static_cast<uint32_t>(s.out_bytes_per_frame) | static_cast<uint32_t>(s.out_bits) << 16);
  const char* data = "data";
  h.insert(h.end(), data, data + 4);
  Le32(h, data_bytes);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SOUND [RATE [BITS [CHANNELS]]]\n", argv[0]);
    return 2;
  }
  const int32_t rate = argc > 2 ? std::atoi(argv[2]) : 22050;
  const int32_t bits = argc > 3 ? std::atoi(argv[3]) : 16;
  const int32_t channels = argc > 4 ? std::atoi(argv[4]) : 2;
  const char* out_name = "/tmp/bench_sfile_out.wav";
  double best = 1e30;
  double seconds_of_sound = 0;
  uint64_t bytes = 0;
  // Five full runs, each reopening the input and rewriting the output, and only the fastest time
  // is kept.
  for (int run = 0; run < 5; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    SFile* s = SFileOpen(argv[1], rate, bits, channels, 0, 0, 0, 0, 0, 0, nullptr);
    if (!s) {
      std::fprintf(stderr, "%s: cannot open\n", argv[1]);
      return 1;
    }
    FILE* out = std::fopen(out_name, "wb");
    std::vector<uint8_t> buffer(1 << 16);
    // A header with a zero data size reserves the first 44 bytes; once the length is known the
    // file is rewound and the real header overwrites it.
    std::fwrite(WavHeader(*s, 0).data(), 1, 44, out);
    bytes = 0;
    for (;;) {
      const int64_t got = SFileGet(s, buffer.data(), static_cast<int64_t>(buffer.size()));
      std::fwrite(buffer.data(), 1, static_cast<size_t>(got), out);
      bytes += static_cast<uint64_t>(got);
      // The loop ends on the first read shorter than the whole frames that fit the buffer: with
      // 4-byte frames that is anything below 65536 bytes.
      if (got < static_cast<int64_t>(buffer.size()) / s->out_bytes_per_frame * s->out_bytes_per_frame) break;
    }
    std::fseek(out, 0, SEEK_SET);
    std::fwrite(WavHeader(*s, static_cast<uint32_t>(bytes)).data(), 1, 44, out);
    std::fclose(out);
    // Seconds of sound equal the output bytes over bytes per second, so 352800 bytes at 22050 Hz
    // with 4-byte frames is 4 s.
    seconds_of_sound = double(bytes) / (s->out_rate * s->out_bytes_per_frame);
    SFileClose(s);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("%s -> %d Hz %d-bit %d ch: %.1f s of sound in %.2f ms (best of 5): %.0fx realtime\n", argv[1], rate,
              bits, channels, seconds_of_sound, best * 1000, seconds_of_sound / best);
  return 0;
}
