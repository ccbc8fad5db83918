// Bit rate and per-channel waveform SNR of the transform audio codec at levels 0, 4 and 20, both
// variants, on a 16-bit PCM WAV file (without one, on the tests' music-like signal):
//
//   build/bench_audio_quality [FILE.wav [SECONDS]]
//
// Waveform SNR is not how a perceptual codec is judged, but a lost channel or a broken model shows
// at once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_test_util.hpp"
#include "audio/decode/audio_decoder.hpp"
#include "audio/encode/audio_encoder.hpp"

namespace {

// Interleaved 16-bit samples with the rate and channel count, either read from a WAV file or set
// for the generated signal.
struct Pcm {
  uint32_t rate = 0, channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Little-endian unsigned value of 1 to 4 bytes starting at at: bytes 0x44 0xAC 0x00 0x00 give
// 44100.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return v;
}

// The "fmt " and "data" chunks of a RIFF WAVE file of 16-bit PCM; false with a message otherwise.
bool ReadWav(const char* path, Pcm* out) {
  std::ifstream f(path, std::ios::binary);
  // The whole file is read into memory; a file that cannot be opened gives an empty vector, which
  // fails the size check below.
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    std::fprintf(stderr, "%s: not a WAV file\n", path);
    return false;
  }
  bool have_format = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = Le(b, at + 4, 4);
    // len is clipped to what the file holds, so a chunk that claims more than remains reads only
    // the rest.
    const size_t body = at + 8, len = std::min<size_t>(size, b.size() - body);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && len >= 16) {
      // Format tag 1 and 16 bits per sample (offset 14) are both required; channels come from
      // offset 2 and rate from offset 4.
      if (Le(b, body, 2) != 1 || Le(b, body + 14, 2) != 16) {
        std::fprintf(stderr, "%s: only 16-bit PCM is measured\n", path);
        return false;
      }
      out->channels = Le(b, body + 2, 2);
      out->rate = Le(b, body + 4, 4);
      have_format = true;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0 && have_format) {
      // An odd byte at the end of the data is dropped by len / 2.
      out->samples.resize(len / 2);
      std::memcpy(out->samples.data(), b.data() + body, out->samples.size() * 2);
      return out->channels > 0;
    }
    // Chunk bodies are padded to even length: a 5-byte body puts the next chunk header 6 bytes
    // after body.
    at = body + size + (size & 1);
  }
  std::fprintf(stderr, "%s: no 16-bit PCM format and data chunk\n", path);
  return false;
}

// Encodes and decodes the whole input; returns the packet bytes and fills `decoded` (cut to the
// input's length).
size_t RoundTrip(const Pcm& in, uint32_t flags, uint32_t level, std::vector<int16_t>* decoded) {
  // Encoder and decoder run in lockstep; each packet is decoded as soon as it is made.
  mox::AudioEncoderPtr enc(mox::AudioEncodeOpen(in.rate, in.channels, flags));
  mox::AudioDecoderPtr dec(mox::AudioDecodeOpen(in.rate, in.channels, flags));
  // A zero return tells main that this setup could not be opened.
  if (!enc || !dec) return 0;
  const auto* src = reinterpret_cast<const uint8_t*>(in.samples.data());
  const size_t total = in.samples.size() * 2;
  size_t fed = 0, covered = 0, bytes = 0;
  decoded->clear();
  // Same feeding as the speed benchmark: once the input is spent, zero-length feeds go on until
  // coverage reaches total.
  while (covered < total) {
    uint8_t* buf;
    uint32_t room;
    mox::AudioEncodeGetBuffer(enc.get(), &buf, &room);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, total - fed));
    std::memcpy(buf, src + fed, n);
    fed += n;
    const uint8_t* pkt;
    uint32_t pkt_bytes, cov;
    mox::AudioEncodePacket(enc.get(), level, n, &pkt, &pkt_bytes, &cov);
    covered += cov;
    bytes += pkt_bytes;
    const int16_t* pcm;
    uint32_t pcm_bytes;
    mox::AudioDecodePacket(dec.get(), &pcm, &pcm_bytes, pkt, pkt_bytes, nullptr);
    decoded->insert(decoded->end(), pcm, pcm + pcm_bytes / 2);
  }
  // Decoded output longer than the input is cut; shorter output is left as it is.
  decoded->resize(std::min(decoded->size(), in.samples.size()));
  return bytes;
}

// Takes one channel out of interleaved samples: stereo {L0, R0, L1, R1} with c = 1 gives {R0, R1}.
std::vector<int16_t> Channel(const std::vector<int16_t>& v, uint32_t channels, uint32_t c) {
  std::vector<int16_t> out;
  for (size_t i = c; i < v.size(); i += channels) out.push_back(v[i]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Pcm in;
  if (argc > 1) {
    if (!ReadWav(argv[1], &in)) return 1;
  } else {
    in.rate = 44100;
    in.channels = 2;
    // Ten seconds of generated stereo when no file is given.
    in.samples = mox::audio_test::MusicLikeSignal(in.rate, in.channels, in.rate * 10);
  }
  if (argc > 2) {
    // Seconds are turned into whole frames and then into samples, and negative values become 0:
    // 2.5 s at 44100 Hz stereo keeps 110250 * 2 = 220500 samples.
    const size_t keep = size_t(std::max(0.0, std::atof(argv[2])) * in.rate) * in.channels;
    in.samples.resize(std::min(in.samples.size(), keep));
  }
  const double seconds = double(in.samples.size()) / in.channels / in.rate;
  std::printf("%s: %u Hz, %u channels, %.1f s\n", argc > 1 ? argv[1] : "music-like signal", in.rate,
              in.channels, seconds);
  std::printf("variant level   kbit/s   SNR per channel (dB)\n");
  std::vector<int16_t> decoded;
  // Flags 0 is printed as RDFT and kAudioEncodeDct as DCT.
  for (uint32_t flags : {0u, uint32_t{mox::kAudioEncodeDct}}) {
    for (uint32_t level : {0u, 4u, 20u}) {
      const size_t bytes = RoundTrip(in, flags, level, &decoded);
      if (!bytes) {
        std::printf("%-7s %5u   (this channel count is not supported)\n", flags ? "DCT" : "RDFT", level);
        continue;
      }
      // Packet bytes over input seconds give kbit/s.
      std::printf("%-7s %5u %8.1f  ", flags ? "DCT" : "RDFT", level, double(bytes) * 8 / 1000 / seconds);
      for (uint32_t c = 0; c < in.channels; ++c) {
        std::printf(" %6.1f", mox::audio_test::SnrDb(Channel(in.samples, in.channels, c),
                                                     Channel(decoded, in.channels, c)));
      }
      std::printf("\n");
    }
  }
  return 0;
}
