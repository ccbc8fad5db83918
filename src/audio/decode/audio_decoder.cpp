// Transform audio decoder.
//
// A packet is a stream of 32-bit little-endian words read least significant bit first. Per channel
// pass it holds coefficients 0 and 1 as packed floats, one 8-bit quantiser index per band, and the
// coefficients from 2 on in runs of 8 x (1 or a table entry) coefficients that share one bit width.
// The coefficients go through an inverse real DFT (all channels interleaved in one signal) or one
// inverse DCT per channel, are scaled by 2 / sqrt(N), rounded, clamped to 16 bits, and the first L
// samples are cross-faded with the L samples the previous packet held back.
//
// The bit reader is bounded by the byte count the caller gives: bits past it read as zero, which
// decodes as zero-width runs (silence). The reported packet end counts only words from which a bit
// was actually taken; refilling the reader's 64-bit buffer ahead of time does not count.
#include "audio/decode/audio_decoder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "audio/common/audio_layout.hpp"
#include "audio/common/audio_transform.hpp"
#include "audio/common/planned.hpp"
#include "audio/decode/audio_decoder_internal.hpp"
#include "audio/decode/dsp/pcm_convert.hpp"
#include "moxtools/memory.h"

static_assert(std::endian::native == std::endian::little, "PCM buffers are little-endian");

namespace mox {

struct AudioDecoder {
  uint32_t transform_length;  // N
  float output_scale;         // 2 / sqrt(N)
  uint32_t frame_bytes;       // 2 x base x channels
  uint32_t overlap_bytes;     // frame bytes / 16
  uint32_t channel_passes;
  int16_t* output;            // frame bytes of interleaved samples
  uint32_t first_packet;
  uint32_t band_count;
  uint32_t* band_edges;       // band_count + 1 edges, in bins of two coefficients
  int16_t* overlap_tail;      // the last L samples of the previous packet
  uint32_t flags;
  const audio::TransformPlan* plan;
  audio::Layout layout;
};

namespace audio {
namespace {

// LSB-first reader over 32-bit little-endian words, bounded by a byte count. After Refill() at least
// 32 bits are buffered. Bits taken so far = 8 x loaded - buffered.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  void Refill() {
    if (count_ < 32) {
      buf_ |= uint64_t{LoadWord()} << count_;
      count_ += 32;
    }
  }
  // The low bits of the buffer; valid for up to 32 bits after Refill().
  uint32_t Peek() const { return static_cast<uint32_t>(buf_); }
  void Skip(unsigned n) {
    buf_ >>= n;
    count_ -= n;
  }
  // Reads n <= 32 bits.
  uint32_t Read(unsigned n) {
    Refill();
    const uint32_t v = static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
    Skip(n);
    return v;
  }
  uint64_t BitsTaken() const { return loaded_ * 8 - count_; }

 private:
  uint32_t LoadWord() {
    uint32_t w = 0;
    if (loaded_ + 4 <= size_) {
      std::memcpy(&w, data_ + loaded_, 4);
    } else if (loaded_ < size_) {
      for (size_t i = 0; loaded_ + i < size_; ++i) w |= uint32_t{data_[loaded_ + i]} << (8 * i);
    }
    loaded_ += 4;
    return w;
  }

  const uint8_t* data_;
  size_t size_;
  size_t loaded_ = 0;  // bytes loaded into the buffer (a multiple of 4; may pass size_)
  uint64_t buf_ = 0;
  unsigned count_ = 0;
};

// Where a pass's coefficients go. Plain: a[j] at j. Half-complex (the inverse real DFT's input):
// a[0] at 0, a[1] at N, zero imaginary parts at 1 and N + 1, and the odd (sine) coefficients
// negated. Doubled DC: a[0] x 2 at 0 (the inverse DCT's input), the rest plain.
enum class Placement { kPlain, kHalfComplex, kDoubledDc };

template <Placement kPlace>
void ReadPass(BitReader& br, const AudioDecoder* d, float* a) {
  const uint32_t n = d->transform_length;
  const float c0 = UnpackFloat(br.Read(kPackedFloatBits));
  const float c1 = UnpackFloat(br.Read(kPackedFloatBits));
  if constexpr (kPlace == Placement::kHalfComplex) {
    a[0] = c0;
    a[1] = 0.0f;
    a[n] = c1;
    a[n + 1] = 0.0f;
  } else if constexpr (kPlace == Placement::kDoubledDc) {
    a[0] = c0 * 2.0f;
    a[1] = c1;
  } else {
    a[0] = c0;
    a[1] = c1;
  }
  const uint32_t bands = d->band_count;
  float scale[kCriticalBands];
  uint32_t start[kCriticalBands + 1];
  const float* table = BandScaleTable();
  for (uint32_t b = 0; b < bands; ++b) {
    scale[b] = table[br.Read(8)];
    start[b] = 2 * d->band_edges[b];
  }
  start[bands] = 0xFFFFFFFFu;  // sentinel: never entered

  // The odd coefficients change sign in the half-complex layout.
  constexpr uint32_t kOddFlip = kPlace == Placement::kHalfComplex ? 0x80000000u : 0u;
  uint32_t next_band = 0;
  float current = 0.0f;  // no band entered yet
  uint32_t j = 2;
  while (j < n) {
    br.Refill();
    uint32_t bits = br.Peek();
    uint32_t groups = 1;
    unsigned used = 1;
    if (bits & 1) {
      groups = kRunGroups[(bits >> 1) & 15];
      used = 5;
    }
    const uint32_t w = (bits >> used) & 15;
    br.Skip(used + 4);
    const uint32_t end = std::min(j + 8 * groups, n);
    if (w == 0) {
      std::memset(a + j, 0, (end - j) * sizeof(float));
      j = end;
      continue;
    }
    const uint32_t mask = (1u << w) - 1;
    while (j < end) {
      // Enter every band that starts at or before j (several when bands are empty).
      while (start[next_band] <= j) current = scale[next_band++];
      const uint32_t seg_end = std::min(end, start[next_band]);
      const float s = current;
      for (; j < seg_end; ++j) {
        br.Refill();
        const uint32_t p = br.Peek();
        const uint32_t v = p & mask;
        const uint32_t nz = v != 0;
        const uint32_t sign = (p >> w) & nz;
        br.Skip(w + nz);
        const float mag = static_cast<float>(v) * s;
        const uint32_t flip = (sign << 31) ^ ((j & 1) ? kOddFlip : 0u);
        a[j] = std::bit_cast<float>(std::bit_cast<uint32_t>(mag) ^ flip);
      }
    }
  }
}

template <Placement kPlace>
void ReadPacket(BitReader& br, const AudioDecoder* d, float* work, size_t pass_stride) {
  if (d->flags & kFlagDct) br.Read(2);  // two bits the decoder ignores
  for (uint32_t p = 0; p < d->channel_passes; ++p) ReadPass<kPlace>(br, d, work + p * pass_stride);
}

inline int32_t FloorDiv(int32_t a, int32_t b) {
  int32_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

const Layout& DecoderLayout(const AudioDecoder* decoder) { return decoder->layout; }

uint64_t ReadPacketCoefficients(const AudioDecoder* d, const uint8_t* packet, size_t packet_bytes,
                                float* out) {
  BitReader br(packet, packet_bytes);
  ReadPacket<Placement::kPlain>(br, d, out, d->transform_length);
  return br.BitsTaken();
}

}  // namespace audio

AudioDecoder* AudioDecodeOpen(uint32_t rate, uint32_t channels, uint32_t flags) {
  audio::Layout layout;
  if (!audio::MakeLayout(rate, channels, flags & audio::kFlagDct, true, &layout)) return nullptr;
  const audio::TransformPlan* plan = audio::GetTransformPlan(
      layout.dct() ? audio::TransformKind::kInverseDct : audio::TransformKind::kInverseRdft, layout.n);
  if (!plan) return nullptr;

  // Every buffer follows the layout (at most kMaxCoefficients samples); no packet sizes anything.
  uint32_t* edges = nullptr;
  int16_t* tail = nullptr;
  int16_t* output = nullptr;
  PlanBlock(&edges, (uint64_t{layout.bands} + 1) * sizeof(uint32_t));
  PlanBlock(&tail, layout.frame_samples());  // base x channels bytes; L samples are used
  PlanBlock(&output, layout.frame_bytes());
  auto* d = static_cast<AudioDecoder*>(AllocPlanned(sizeof(AudioDecoder)));
  if (!d) return nullptr;
  d->transform_length = layout.n;
  d->output_scale = 2.0f / std::sqrt(static_cast<float>(layout.n));
  d->frame_bytes = layout.frame_bytes();
  d->overlap_bytes = layout.overlap_bytes();
  d->channel_passes = layout.passes;
  d->output = output;
  d->first_packet = 1;
  d->band_count = layout.bands;
  d->band_edges = edges;
  std::copy(layout.edges, layout.edges + layout.bands + 1, edges);
  d->overlap_tail = tail;
  d->flags = flags;
  d->plan = plan;
  d->layout = layout;
  return d;
}

bool AudioDecodePacket(AudioDecoder* d, const int16_t** out_samples, uint32_t* out_bytes,
                       const uint8_t* packet, size_t packet_bytes, const uint8_t** out_next) {
  if (!d) return false;
  if (!packet) packet_bytes = 0;
  const uint32_t n = d->transform_length;
  const bool dct = (d->flags & audio::kFlagDct) != 0;
  // Coefficients of all passes (N + 2 floats each for the half-complex layout), then the
  // transform output.
  alignas(64) float work[audio::kMaxCoefficients + 64];
  alignas(64) float y[audio::kMaxCoefficients];
  const size_t stride = dct ? n : n + 2;
  audio::BitReader br(packet, packet_bytes);
  if (dct) {
    audio::ReadPacket<audio::Placement::kDoubledDc>(br, d, work, stride);
    alignas(64) float scratch[audio::kMaxBase + 64];
    for (uint32_t p = 0; p < d->channel_passes; ++p)
      audio::InverseDct(d->plan, work + p * stride, scratch, y + p * n);
  } else {
    audio::ReadPacket<audio::Placement::kHalfComplex>(br, d, work, stride);
    audio::InverseRdft(d->plan, work, y);
  }

  // Both transforms give 2x; halving the scale is exact.
  const float scale = d->output_scale * 0.5f;
  const audio::PcmConvertDsp& dsp = audio::GetPcmConvertDsp();
  int16_t* out = d->output;
  if (dct && d->channel_passes == 2) {
    dsp.pair(y, y + n, out, n, scale);
  } else {
    dsp.mono(y, out, n, scale);
  }

  const uint32_t frame_samples = d->frame_bytes / 2;
  const int32_t l = static_cast<int32_t>(d->overlap_bytes / 2);
  int16_t* tail = d->overlap_tail;
  if (d->first_packet) {
    d->first_packet = 0;
  } else {
    for (int32_t i = 0; i < l; ++i) {
      const int32_t mix = int32_t{tail[i]} * (l - i) + int32_t{out[i]} * i;
      out[i] = static_cast<int16_t>(audio::FloorDiv(mix, l));
    }
  }
  std::memcpy(tail, out + frame_samples - l, size_t(l) * sizeof(int16_t));

  const uint64_t bits = br.BitsTaken();
  const uint64_t end = std::min<uint64_t>((bits + 31) / 32 * 4, packet_bytes);
  if (out_samples) *out_samples = out;
  if (out_bytes) *out_bytes = d->frame_bytes - d->overlap_bytes;
  if (out_next) *out_next = packet + end;
  return bits <= uint64_t{packet_bytes} * 8;
}

void AudioDecodeClose(AudioDecoder* decoder) { moxfree(decoder); }

uint32_t AudioDecodePacketBytes(const AudioDecoder* decoder) {
  return decoder ? decoder->frame_bytes - decoder->overlap_bytes : 0;
}

}  // namespace mox
