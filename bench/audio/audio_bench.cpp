// Speed of the transform audio codec, one thread. The "x_realtime" counter is seconds of audio
// processed per second of wall time.
//
//   build/bench_audio --benchmark_filter=. --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "audio/decode/audio_decoder.hpp"
#include "audio/encode/audio_encoder.hpp"
#include "audio/audio_test_util.hpp"

namespace {

// Packets of one encoded stream, kept so that decoding can be timed apart from encoding.
struct Stream {
  std::vector<uint8_t> bytes;   // packets back to back
  std::vector<size_t> offsets;  // start of each packet
};

// Encodes interleaved 16-bit PCM. Before each packet it copies as much input as the encoder's
// buffer takes. Once all input is fed, later packets get n = 0, and the loop runs until the
// covered byte counts reported by the packets add up to the input's byte count.
Stream Encode(uint32_t rate, uint32_t ch, uint32_t flags, uint32_t level, const std::vector<int16_t>& pcm) {
  Stream s;
  mox::AudioEncoderPtr enc(mox::AudioEncodeOpen(rate, ch, flags));
  const auto* src = reinterpret_cast<const uint8_t*>(pcm.data());
  // Two bytes per int16 sample.
  const size_t total = pcm.size() * 2;
  size_t fed = 0, covered = 0;
  while (covered < total) {
    uint8_t* buf;
    uint32_t room;
    mox::AudioEncodeGetBuffer(enc.get(), &buf, &room);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, total - fed));
    std::memcpy(buf, src + fed, n);
    fed += n;
    const uint8_t* pkt;
    uint32_t bytes, cov;
    mox::AudioEncodePacket(enc.get(), level, n, &pkt, &bytes, &cov);
    covered += cov;
    s.offsets.push_back(s.bytes.size());
    s.bytes.insert(s.bytes.end(), pkt, pkt + bytes);
  }
  return s;
}

void Decode(benchmark::State& state, uint32_t rate, uint32_t ch, uint32_t flags, uint32_t level) {
  // Four seconds of input, encoded once outside the timed loop.
  const uint32_t frames = rate * 4;
  const std::vector<int16_t> pcm = mox::audio_test::MusicLikeSignal(rate, ch, frames);
  const Stream s = Encode(rate, ch, flags, level, pcm);
  double seconds = 0.0;
  for (auto _ : state) {
    // A fresh decoder each iteration, so every pass starts from the stream's first packet with new
    // state.
    mox::AudioDecoderPtr dec(mox::AudioDecodeOpen(rate, ch, flags));
    const uint8_t* p = s.bytes.data();
    const uint8_t* end = p + s.bytes.size();
    size_t samples = 0;
    while (p < end) {
      const int16_t* pcm_out;
      uint32_t bytes;
      // The last argument moves p past the packet just consumed, and that is what ends the loop at
      // end.
      mox::AudioDecodePacket(dec.get(), &pcm_out, &bytes, p, size_t(end - p), &p);
      benchmark::DoNotOptimize(pcm_out[0]);
      samples += bytes / 2;
    }
    // samples counts the values of all channels: 4 s of 44100 Hz stereo is 352800 values, and
    // 352800 / 2 / 44100 = 4 s.
    seconds += double(samples) / ch / rate;
  }
  // kIsRate divides the summed audio seconds by elapsed time, giving a multiple of real time.
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  // Stream size over its 4 s of audio.
  state.counters["kbit_s"] = double(s.bytes.size()) * 8 / 1000 / (double(frames) / rate);
}

void EncodeBench(benchmark::State& state, uint32_t rate, uint32_t ch, uint32_t flags, uint32_t level) {
  // Two seconds of input, all of it re-encoded in each iteration.
  const uint32_t frames = rate * 2;
  const std::vector<int16_t> pcm = mox::audio_test::MusicLikeSignal(rate, ch, frames);
  double seconds = 0.0;
  for (auto _ : state) {
    const Stream s = Encode(rate, ch, flags, level, pcm);
    benchmark::DoNotOptimize(s.bytes.data());
    seconds += double(frames) / rate;
  }
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(Decode, rdft_44100_stereo_l4, 44100, 2, 0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, dct_44100_stereo_l4, 44100, 2, 1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, rdft_44100_stereo_l0, 44100, 2, 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, rdft_22050_mono_l4, 22050, 1, 0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, dct_22050_mono_l4, 22050, 1, 1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeBench, rdft_44100_stereo_l4, 44100, 2, 0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeBench, dct_44100_stereo_l4, 44100, 2, 1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeBench, rdft_22050_mono_l4, 22050, 1, 0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
