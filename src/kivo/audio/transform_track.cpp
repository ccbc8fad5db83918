// Transform-coded tracks: chunks are runs of packets of the suite's transform audio codec, each
// giving the same number of PCM bytes (16-bit, interleaved).
#include "audio/decode/audio_decoder.hpp"
#include "kivo/audio/tracks.hpp"

namespace mox::kivo {
namespace {

class TransformDecoder final : public PacketDecoder {
 public:
  explicit TransformDecoder(AudioDecoderPtr d) : dec_(std::move(d)) {}

  size_t decode(std::span<const uint8_t> in, const uint8_t** pcm, size_t* pcm_bytes,
                bool* truncated) override {
    const int16_t* samples = nullptr;
    uint32_t bytes = 0;
    const uint8_t* next = in.data();
    const bool whole = AudioDecodePacket(dec_.get(), &samples, &bytes, in.data(), in.size(), &next);
    *truncated = !whole;
    *pcm = reinterpret_cast<const uint8_t*>(samples);
    *pcm_bytes = samples ? bytes : 0;
    if (next < in.data() || next > in.data() + in.size()) return 0;
    return static_cast<size_t>(next - in.data());
  }

 private:
  AudioDecoderPtr dec_;
};

}  // namespace

std::unique_ptr<PacketDecoder> make_packet_decoder(uint32_t rate, uint32_t channels, bool dct) {
  AudioDecoderPtr d(AudioDecodeOpen(rate, channels, dct ? kAudioDct : 0));
  if (!d) return nullptr;
  return std::make_unique<TransformDecoder>(std::move(d));
}

}  // namespace mox::kivo
