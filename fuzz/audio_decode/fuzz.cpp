// Fuzz target for the transform audio decoder: any bytes, any rate class, channel count and variant.
//
// Byte 0 chooses the decoder: bits 0-2 the rate, bit 3 the DCT variant, bits 4-6 the channel count
// minus 1 (combinations the codec cannot carry are refused at open). The rest is decoded as a stream
// of packets, each bounded by the bytes that remain, as a container reader does with a chunk.
#include <cstddef>
#include <cstdint>

#include "audio/decode/audio_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kRates[8] = {8000, 11025, 22050, 32000, 44100, 48000, 96000, 0};
  const uint32_t rate = kRates[data[0] & 7];
  const uint32_t flags = (data[0] >> 3) & 1;
  const uint32_t channels = ((data[0] >> 4) & 7) + 1;
  mox::AudioDecoderPtr dec(mox::AudioDecodeOpen(rate, channels, flags));
  if (!dec) return 0;
  const uint32_t want = mox::AudioDecodePacketBytes(dec.get());
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  for (int packets = 0; packets < 64; ++packets) {
    const int16_t* pcm = nullptr;
    uint32_t bytes = 0;
    const uint8_t* next = nullptr;
    mox::AudioDecodePacket(dec.get(), &pcm, &bytes, p, static_cast<size_t>(end - p), &next);
    if (!pcm || bytes != want || next < p || next > end) __builtin_trap();
    // Touch the whole output so that any uninitialised or out-of-bounds buffer shows.
    volatile int32_t sum = 0;
    for (uint32_t i = 0; i < bytes / 2; ++i) sum = sum + pcm[i];
    if (next == p) break;  // nothing left to read
    p = next;
  }
  return 0;
}
