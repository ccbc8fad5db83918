// DPCM chunk decoding: round trips through the Huffman-built streams, the fixed examples, and
// damaged streams.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kivo/audio/dpcm.hpp"
#include "support/kivo_audio/kivo_audio_chunks.hpp"

namespace mox::kivo {
namespace {

using testing::dpcm_reconstruction;
using testing::dpcm_stream;

// Bits least significant first.
class Bits {
 public:
  void put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i, ++count_) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= ((v >> i) & 1) << (count_ % 8);
    }
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int count_ = 0;
};

std::vector<uint8_t> decode_linear(const std::vector<uint8_t>& stream, uint32_t count, DpcmResult* res = nullptr) {
  std::vector<uint8_t> out(count, 0xEE);
  DpcmResult r = dpcm_decode(stream, out.data(), count, 0, count);
  if (res) *res = r;
  return out;
}

std::vector<uint8_t> random_pcm(std::mt19937& rng, size_t frames, bool stereo, bool wide) {
  std::vector<uint8_t> pcm;
  const int ch = stereo ? 2 : 1;
  std::array<int, 2> v{static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)};
  const bool noisy = rng() % 3 == 0;
  for (size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < ch; ++c) {
      // A wandering signal (small deltas, like sound) or plain noise.
      v[c] = noisy ? static_cast<int>(rng()) : v[c] + static_cast<int>(rng() % 17) - 8;
      pcm.push_back(static_cast<uint8_t>(v[c]));
      if (wide) pcm.push_back(static_cast<uint8_t>(v[c] >> (noisy ? 8 : 2)));
    }
  }
  return pcm;
}

TEST(Dpcm, RandomRoundTripsInEveryFormat) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 120; ++iter) {
    const bool stereo = iter & 1, wide = iter & 2;
    const size_t frames = 1 + rng() % 700;
    const std::vector<uint8_t> pcm = random_pcm(rng, frames, stereo, wide);
    const bool lossy = iter % 4 == 3;
    const uint32_t mask = lossy ? (wide ? 0xFFC0u : 0xFCu) : 0xFFFFu;
    const uint32_t limit = lossy ? (wide ? 64u : 2u) : 0u;
    const std::vector<uint8_t> want = lossy ? dpcm_reconstruction(pcm, stereo, wide, mask, limit) : pcm;
    const std::vector<uint8_t> stream = dpcm_stream(pcm, stereo, wide, mask, limit);
    DpcmResult r;
    ASSERT_EQ(decode_linear(stream, static_cast<uint32_t>(pcm.size()), &r), want) << "iteration " << iter;
    EXPECT_TRUE(r.data_present);
    EXPECT_FALSE(r.damaged);
  }
}

// The bit before each byte tree says whether the tree is there. A one-sample chunk has no deltas,
// so its tree has no statistics and is absent: header bits, one 0 bit, the sample. Reading that
// bit as an always-1 marker would take the sample's bits for a tree and give another sample.
TEST(Dpcm, TreePresentBitZeroMeansNoTree) {
  Bits b;
  b.put(1, 1);     // data present
  b.put(0, 1);     // mono
  b.put(0, 1);     // 8-bit
  b.put(0, 1);     // tree absent
  b.put(0xA5, 8);  // first sample
  // What the sound compressor's Huffman encoder writes for the same chunk.
  EXPECT_EQ(dpcm_stream({0xA5}, false, false), b.bytes());
  DpcmResult r;
  EXPECT_EQ(decode_linear(b.bytes(), 1, &r), std::vector<uint8_t>{0xA5});
  EXPECT_FALSE(r.damaged);
  // An absent tree also decodes every delta as 0 without taking bits: three samples, no trees.
  EXPECT_EQ(decode_linear(b.bytes(), 3), (std::vector<uint8_t>{0xA5, 0xA5, 0xA5}));
}

TEST(Dpcm, SixteenBitMonoOneSampleHasTwoAbsentTrees) {
  Bits b;
  b.put(5, 3);     // present, mono, 16-bit
  b.put(0, 1);     // low-byte tree absent
  b.put(0, 1);     // high-byte tree absent
  b.put(0x12, 8);  // high byte first
  b.put(0x34, 8);
  EXPECT_EQ(dpcm_stream({0x34, 0x12}, false, true), b.bytes());
  EXPECT_EQ(decode_linear(b.bytes(), 2), (std::vector<uint8_t>{0x34, 0x12}));
}

TEST(Dpcm, SixteenBitDeltasCarryIntoTheHighByte) {
  // 0x00FF then +0x0001: the low tree gives 0x01, the high tree 0x00.
  const std::vector<uint8_t> pcm{0xFF, 0x00, 0x00, 0x01};
  EXPECT_EQ(decode_linear(dpcm_stream(pcm, false, true), 4), pcm);
  Bits b;
  b.put(5, 3);
  b.put(1, 1); b.put(0, 1); b.put(0x01, 8); b.put(0, 1);  // low tree: one leaf 0x01
  b.put(1, 1); b.put(0, 1); b.put(0x00, 8); b.put(0, 1);  // high tree: one leaf 0x00
  b.put(0x00, 8); b.put(0xFF, 8);                         // first sample 0x00FF
  EXPECT_EQ(decode_linear(b.bytes(), 4), pcm);
}

TEST(Dpcm, StereoFirstSamplesAreStoredRightFirst) {
  Bits b;
  b.put(3, 3);     // present, stereo, 8-bit
  b.put(0, 2);     // both trees absent
  b.put(0x22, 8);  // right
  b.put(0x11, 8);  // left
  EXPECT_EQ(decode_linear(b.bytes(), 2), (std::vector<uint8_t>{0x11, 0x22}));
  const std::vector<uint8_t> pcm{0x11, 0x22, 0x13, 0x20, 0x10, 0x30};
  EXPECT_EQ(decode_linear(dpcm_stream(pcm, true, false), 6), pcm);
}

TEST(Dpcm, NoDataChunkLeavesTheRingAlone) {
  std::vector<uint8_t> ring(16, 0x5A);
  const DpcmResult r = dpcm_decode(std::vector<uint8_t>{0x00}, ring.data(), 16, 3, 8);
  EXPECT_FALSE(r.data_present);
  EXPECT_FALSE(r.damaged);
  EXPECT_EQ(ring, std::vector<uint8_t>(16, 0x5A));
}

TEST(Dpcm, DecodesStraightIntoTheRingAndWraps) {
  std::mt19937 rng(3);
  const std::vector<uint8_t> pcm = random_pcm(rng, 50, true, true);  // 200 bytes
  const std::vector<uint8_t> stream = dpcm_stream(pcm, true, true);
  std::vector<uint8_t> ring(256, 0);
  dpcm_decode(stream, ring.data(), 256, 150, 200);
  for (size_t i = 0; i < 200; ++i) ASSERT_EQ(ring[(150 + i) % 256], pcm[i]) << i;
  for (size_t i = 94; i < 150; ++i) ASSERT_EQ(ring[i], 0) << i;
}

TEST(Dpcm, DamagedStreamsStopWhereTheDataStop) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 200; ++iter) {
    const bool stereo = iter & 1, wide = iter & 2;
    const std::vector<uint8_t> pcm = random_pcm(rng, 40 + rng() % 60, stereo, wide);
    std::vector<uint8_t> stream = dpcm_stream(pcm, stereo, wide);
    const size_t cut = rng() % stream.size();
    // Cut, or scribble over the trees: never a read or write outside the buffers.
    if (iter % 2) {
      stream.resize(cut);
    } else {
      for (int k = 0; k < 4; ++k) stream[rng() % stream.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    const uint32_t count = static_cast<uint32_t>(pcm.size());
    std::vector<uint8_t> ring(count + 32, 0x77);
    DpcmResult r = dpcm_decode(stream, ring.data() + 16, count, 0, count);
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(ring[i], 0x77);
      ASSERT_EQ(ring[count + 16 + i], 0x77);
    }
    if (iter % 2 && cut < stream.size()) {
      // A cut stream gives what it holds and silence after it.
      if (r.damaged) {
        EXPECT_EQ(ring[16 + count - 1], wide ? 0x00 : 0x80);
      }
    }
  }
  // A tree with more nodes than any byte tree can have.
  Bits b;
  b.put(1, 3);
  b.put(1, 1);
  for (int i = 0; i < 600; ++i) b.put(1, 1);
  DpcmResult r;
  decode_linear(b.bytes(), 10, &r);
  EXPECT_TRUE(r.damaged);
}

}  // namespace
}  // namespace mox::kivo
