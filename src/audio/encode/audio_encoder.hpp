// Encoder of the transform audio codec: 16-bit interleaved PCM in, packets out.
//
// Calling order:
//
//   AudioEncoderPtr enc(AudioEncodeOpen(rate, channels, dct ? kAudioDct : 0));
//   do {
//     uint8_t* buf; uint32_t room;
//     AudioEncodeGetBuffer(enc.get(), &buf, &room);
//     uint32_t got = fetch(buf, room);            // little-endian 16-bit samples; fewer at the end
//     const uint8_t* pkt; uint32_t pkt_bytes, covered;
//     AudioEncodePacket(enc.get(), level, got, &pkt, &pkt_bytes, &covered);
//     store pkt_bytes bytes of pkt; done += covered;
//   } while (done < total_input_bytes);
//
// The last packet decodes to more samples than it covers; containers record the decoded total.
#pragma once

#include <cstdint>
#include <memory>

namespace mox {

struct AudioEncoder;

// Open flag bit 0: the DCT variant (same meaning as for the decoder).
inline constexpr uint32_t kAudioEncodeDct = 1;

// An encoder for `rate` Hz and `channels` interleaved channels (same limits as AudioDecodeOpen).
// Null when memory runs out or the channel count is not supported.
AudioEncoder* AudioEncodeOpen(uint32_t rate, uint32_t channels, uint32_t flags);

// Where the next input goes and how many bytes fit: the whole frame for the first packet, afterwards
// the frame minus the overlap the encoder keeps. Either output may be null.
void AudioEncodeGetBuffer(AudioEncoder* encoder, uint8_t** out_buffer, uint32_t* out_bytes);

// Encodes one packet from the `bytes` new input bytes placed in the buffer (fewer than the room, or
// none, only at the end of the input; more than the room counts as the room). `level` 0..99: larger
// allows more noise and gives smaller packets (values above 99 count as 99). Outputs (each may be
// null): the packet (valid until the next call), its length in bytes (a multiple of 4), and the input
// bytes it stands for.
void AudioEncodePacket(AudioEncoder* encoder, uint32_t level, uint32_t bytes,
                       const uint8_t** out_packet, uint32_t* out_packet_bytes,
                       uint32_t* out_covered_bytes);

// Frees the encoder (null is allowed).
void AudioEncodeClose(AudioEncoder* encoder);

struct AudioEncoderCloser {
  void operator()(AudioEncoder* e) const { AudioEncodeClose(e); }
};
using AudioEncoderPtr = std::unique_ptr<AudioEncoder, AudioEncoderCloser>;

}  // namespace mox
