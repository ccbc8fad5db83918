// Decoder of the transform audio codec: one packet in, 16-bit interleaved PCM out.
//
// Usage by a container reader:
//
//   AudioDecoderPtr dec(AudioDecodeOpen(rate, channels, variant_is_dct ? kAudioDct : 0));
//   const uint8_t* p = chunk_data;  const uint8_t* end = chunk_data + chunk_bytes;
//   while (owed > 0) {
//     const int16_t* pcm; uint32_t pcm_bytes; const uint8_t* next;
//     AudioDecodePacket(dec.get(), &pcm, &pcm_bytes, p, end - p, &next);
//     take min(pcm_bytes, owed) bytes from pcm; owed -= that; p = next;
//   }
//
// Every packet yields the same number of bytes (frame bytes minus overlap bytes). Packets must be
// decoded in stream order: each packet's first samples are cross-faded with the samples the previous
// packet held back. After a seek, open a fresh decoder (its first packet is not cross-faded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mox {

struct AudioDecoder;

// Open flag bit 0: the DCT variant (each channel its own transform); clear = the RDFT variant.
inline constexpr uint32_t kAudioDct = 1;

// A decoder for `rate` Hz and `channels` interleaved channels. Returns null when memory runs out or
// the codec cannot carry the channel count (0; more than 2 in the DCT variant; more than
// 4096 / base in the RDFT variant, i.e. 2 at 44100 Hz and above, 4 from 22050 Hz, 8 below). Any
// rate is accepted (rate 0 decodes as the lowest rate class).
AudioDecoder* AudioDecodeOpen(uint32_t rate, uint32_t channels, uint32_t flags);

// Decodes the packet that starts at `packet`. `packet_bytes` bounds it: no byte at or past
// packet + packet_bytes is ever read, and bits the packet would need from there on read as zero (a
// truncated packet gives silence for its missing coefficients). The bound may reach past the packet
// (e.g. to the end of the chunk). `packet` needs no alignment.
//
// Outputs (each may be null):
//   *out_samples  the decoder's output buffer (16-bit signed, interleaved), valid until the next call
//                 on this decoder;
//   *out_bytes    bytes of output this packet delivers (frame bytes - overlap bytes);
//   *out_next     the end of the packet: packet + 4 x (words from which a bit was taken), limited to
//                 packet + packet_bytes.
// Returns true when the whole packet lay inside the bound, false when it was truncated (or the
// decoder is null; then nothing is written).
bool AudioDecodePacket(AudioDecoder* decoder, const int16_t** out_samples, uint32_t* out_bytes,
                       const uint8_t* packet, size_t packet_bytes, const uint8_t** out_next);

// Frees the decoder (null is allowed).
void AudioDecodeClose(AudioDecoder* decoder);

// Bytes of PCM every packet of this decoder delivers (what AudioDecodePacket reports in out_bytes).
uint32_t AudioDecodePacketBytes(const AudioDecoder* decoder);

struct AudioDecoderCloser {
  void operator()(AudioDecoder* d) const { AudioDecodeClose(d); }
};
using AudioDecoderPtr = std::unique_ptr<AudioDecoder, AudioDecoderCloser>;

}  // namespace mox
