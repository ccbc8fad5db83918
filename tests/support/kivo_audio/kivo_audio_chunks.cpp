/*
 * Builds audio chunk payloads and format words for Kivo test files. Walk holds the sample layout
 * and the delta rule. dpcm_stream codes the deltas through per-channel byte trees, first gathering
 * statistics and then coding. dpcm_reconstruction repeats the same walk to give the samples a
 * decoder should output. transform_payloads runs the whole signal through the audio encoder, can
 * decode the packets back, and groups them into chunks headed by their decoded byte count.
 */
#include "support/kivo_audio/kivo_audio_chunks.hpp"

#include <array>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "audio/decode/audio_decoder.hpp"
#include "audio/encode/audio_encoder.hpp"
#include "kivocomp/huffman/huffman_encoder.hpp"

namespace mox::kivo::testing {
namespace {

// Least significant byte first: 0x12345678 becomes 78 56 34 12.
void put_le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Views the PCM as frames of interleaved channels, each sample one byte or two little-endian
// bytes; mask and limit steer how delta quantises.
struct Walk {
  bool stereo, wide;
  uint32_t mask, limit;
  int channels() const { return stereo ? 2 : 1; }
  uint32_t frame_bytes() const { return channels() * (wide ? 2 : 1); }
  uint32_t modulus() const { return wide ? 0x10000u : 0x100u; }
  uint32_t sample(const std::vector<uint8_t>& pcm, size_t frame, int c) const {
    const size_t at = frame * frame_bytes() + c * (wide ? 2 : 1);
    return wide ? uint32_t(pcm[at] | (pcm[at + 1] << 8)) : pcm[at];
  }
  // The quantised delta from running value p to sample s, as the compressor chooses it.
  uint32_t delta(uint32_t p, uint32_t s) const {
    // d is the exact wrapping difference and o its masked form. o is kept only while p + o stays
    // within limit of s; otherwise d is used. Example, 8-bit, p = 100, s = 107, mask 0xFC: d = 7,
    // o = 4, error 3, so limit 3 keeps 4 and limit 2 falls back to 7. The default mask with limit
    // 0 always returns d.
    const uint32_t m = modulus() - 1;
    const uint32_t d = (s - p) & m;
    uint32_t o = d & mask & m;
    uint32_t err;
    if (wide) {
      // 16-bit values are compared as signed, so 0xFFFF and 0x0001 are 2 apart rather than 65534.
      const int32_t a = static_cast<int16_t>((p + o) & m), b = static_cast<int16_t>(s);
      err = static_cast<uint32_t>(std::abs(a - b));
    } else {
      const int32_t a = (p + o) & m, b = s;
      err = static_cast<uint32_t>(std::abs(a - b));
    }
    if (err > limit) o = d;
    return o;
  }
};

}  // namespace

// Rate sits in the low 24 bits and bit 30 is always set. Bit 28 marks stereo, bit 29 marks 16-bit
// and bit 31 marks any compressed coding, with bit 26 added for DCT or bit 27 for RDFT. Example:
// 22050 Hz (0x5622) stereo 16-bit DPCM gives 0xF0005622.
uint32_t audio_format_word(uint32_t rate, bool stereo, bool wide, TrackCoding coding) {
  uint32_t f = (rate & 0xFFFFFFu) | (1u << 30);
  if (stereo) f |= 1u << 28;
  if (wide) f |= 1u << 29;
  switch (coding) {
    case TrackCoding::kRaw: break;
    case TrackCoding::kDpcm: f |= 1u << 31; break;
    case TrackCoding::kTransformDct: f |= (1u << 31) | (1u << 26); break;
    case TrackCoding::kTransformRdft: f |= (1u << 31) | (1u << 27); break;
  }
  return f;
}

std::vector<uint8_t> dpcm_stream(const std::vector<uint8_t>& pcm, bool stereo, bool wide,
                                 uint32_t delta_mask, uint32_t error_limit) {
  const Walk w{stereo, wide, delta_mask, error_limit};
  // Bytes after the last whole frame are ignored.
  const size_t frames = pcm.size() / w.frame_bytes();
  if (frames == 0) throw std::runtime_error("dpcm_stream: no samples");
  // One tree per channel for 8-bit samples; for 16-bit, tree 2c takes the low byte and 2c + 1 the
  // high byte.
  const int ntrees = w.channels() * (wide ? 2 : 1);
  std::array<std::unique_ptr<huff::Tree>, 4> trees;
  huff::MemoryBitSink sink;
  for (int i = 0; i < ntrees; ++i) {
    trees[i] = huff::Tree::create(true);
    trees[i]->set_output(&sink);
    trees[i]->init_stats();
  }
  // Statistics pass, then the coding pass over the same deltas.
  for (int pass = 0; pass < 2; ++pass) {
    // Both passes compute identical deltas, so the trees are built from exactly the symbols later
    // coded; only pass 1 writes the header and first frame.
    if (pass == 1) {
      // Bit 0 set (the data-present flag dpcm_no_data_payload leaves clear), bit 1 stereo, bit 2
      // 16-bit.
      sink.put_bits(1u | (stereo ? 2u : 0u) | (wide ? 4u : 0u), 3);
      for (int i = 0; i < ntrees; ++i)
        if (trees[i]->start_encode() < 0) throw std::runtime_error("dpcm_stream: tree build failed");
      // The first frame goes out verbatim, last channel first and, for 16-bit, high byte before
      // low byte.
      for (int c = w.channels() - 1; c >= 0; --c) {
        const uint32_t s = w.sample(pcm, 0, c);
        if (wide) {
          sink.put_bits(s >> 8, 8);
          sink.put_bits(s & 0xFF, 8);
        } else {
          sink.put_bits(s, 8);
        }
      }
    }
    // Predictors start at frame 0, which was sent raw, so deltas begin at frame 1; the second slot
    // is unused for mono.
    std::array<uint32_t, 2> p{w.sample(pcm, 0, 0), stereo ? w.sample(pcm, 0, 1) : 0};
    for (size_t f = 1; f < frames; ++f) {
      for (int c = 0; c < w.channels(); ++c) {
        const uint32_t o = w.delta(p[c], w.sample(pcm, f, c));
        if (wide) {
          huff::Tree& lo = *trees[2 * c];
          huff::Tree& hi = *trees[2 * c + 1];
          if (pass == 0) {
            lo.add_stat(o & 0xFF);
            hi.add_stat(o >> 8);
          } else {
            lo.encode(o & 0xFF);
            hi.encode(o >> 8);
          }
        } else if (pass == 0) {
          trees[c]->add_stat(o);
        } else {
          trees[c]->encode(o);
        }
        // The predictor follows the quantised delta, not the true sample, so it tracks what a
        // decoder rebuilds.
        p[c] = (p[c] + o) & (w.modulus() - 1);
      }
    }
  }
  return sink.bytes();
}

std::vector<uint8_t> dpcm_payload(const std::vector<uint8_t>& pcm, bool stereo, bool wide,
                                  uint32_t delta_mask, uint32_t error_limit) {
  std::vector<uint8_t> out;
  put_le32(out, static_cast<uint32_t>(pcm.size()));
  const std::vector<uint8_t> s = dpcm_stream(pcm, stereo, wide, delta_mask, error_limit);
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// Count word followed by a single zero byte, with no trees or samples.
std::vector<uint8_t> dpcm_no_data_payload(uint32_t count) {
  std::vector<uint8_t> out;
  put_le32(out, count);
  out.push_back(0);  // data-present bit 0
  return out;
}

std::vector<uint8_t> dpcm_reconstruction(const std::vector<uint8_t>& pcm, bool stereo, bool wide,
                                         uint32_t delta_mask, uint32_t error_limit) {
  const Walk w{stereo, wide, delta_mask, error_limit};
  const size_t frames = pcm.size() / w.frame_bytes();
  std::vector<uint8_t> out;
  std::array<uint32_t, 2> p{w.sample(pcm, 0, 0), stereo ? w.sample(pcm, 0, 1) : 0};
  // Frame 0 is copied exactly and every later sample becomes predictor plus quantised delta, as in
  // dpcm_stream; the default mask with limit 0 reproduces the whole frames of pcm.
  for (size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < w.channels(); ++c) {
      if (f > 0) p[c] = (p[c] + w.delta(p[c], w.sample(pcm, f, c))) & (w.modulus() - 1);
      out.push_back(static_cast<uint8_t>(p[c]));
      if (wide) out.push_back(static_cast<uint8_t>(p[c] >> 8));
    }
  }
  return out;
}

std::vector<std::vector<uint8_t>> transform_payloads(const std::vector<uint8_t>& pcm, uint32_t rate,
                                                     uint32_t channels, bool dct, uint32_t level,
                                                     uint32_t packets_per_chunk,
                                                     std::vector<uint8_t>* decoded) {
  AudioEncoderPtr enc(AudioEncodeOpen(rate, channels, dct ? kAudioEncodeDct : 0));
  AudioDecoderPtr dec(AudioDecodeOpen(rate, channels, dct ? kAudioDct : 0));
  if (!enc || !dec) throw std::runtime_error("transform_payloads: codec unavailable");
  std::vector<std::vector<uint8_t>> packets;
  // The encoder keeps the overlap of each frame itself: the input goes in once, in order, while
  // the packets' covered bytes add up to it.
  size_t fed = 0, done = 0;
  while (done < pcm.size()) {
    uint8_t* buf = nullptr;
    uint32_t room = 0;
    AudioEncodeGetBuffer(enc.get(), &buf, &room);
    const uint32_t got = static_cast<uint32_t>(std::min<size_t>(room, pcm.size() - fed));
    std::copy(pcm.begin() + fed, pcm.begin() + fed + got, buf);
    fed += got;
    const uint8_t* pkt = nullptr;
    uint32_t pkt_bytes = 0, covered = 0;
    AudioEncodePacket(enc.get(), level, got, &pkt, &pkt_bytes, &covered);
    packets.emplace_back(pkt, pkt + pkt_bytes);
    // A packet with covered 0 is still kept before the loop stops.
    if (covered == 0) break;
    done += covered;
  }
  if (decoded) {
    decoded->clear();
    for (const auto& p : packets) {
      const int16_t* s = nullptr;
      uint32_t n = 0;
      // Packets decode in order through one decoder; n is used as a byte count.
      AudioDecodePacket(dec.get(), &s, &n, p.data(), p.size(), nullptr);
      const uint8_t* b = reinterpret_cast<const uint8_t*>(s);
      decoded->insert(decoded->end(), b, b + n);
    }
  }
  // With 7 packets and packets_per_chunk 3, the chunks hold 3, 3 and 1 packets and claim 3, 3 and
  // 1 times per_packet bytes.
  const uint32_t per_packet = AudioDecodePacketBytes(dec.get());
  std::vector<std::vector<uint8_t>> chunks;
  for (size_t i = 0; i < packets.size(); i += packets_per_chunk) {
    const size_t end = std::min(packets.size(), i + packets_per_chunk);
    std::vector<uint8_t> c;
    put_le32(c, static_cast<uint32_t>((end - i) * per_packet));
    for (size_t k = i; k < end; ++k) c.insert(c.end(), packets[k].begin(), packets[k].end());
    chunks.push_back(std::move(c));
  }
  return chunks;
}

// -2 (0xFFFE) becomes FE FF.
std::vector<uint8_t> pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * 2);
  for (int16_t s : samples) {
    out.push_back(static_cast<uint8_t>(s));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return out;
}

}  // namespace mox::kivo::testing
