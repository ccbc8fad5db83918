// The DPCM stream writer: the same bits as the test suite's own DPCM stream writer, and the Kivo
// decoder gives back the input (or its quantised reconstruction).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "kivo/audio/dpcm.hpp"
#include "kivocomp/csfile/dpcm_writer.hpp"
#include "support/kivo_audio/kivo_audio_chunks.hpp"
#include "support/sound_file/sound_file_writer.hpp"

namespace mox::csfile {
namespace {

struct Trees {
  std::array<std::unique_ptr<huff::Tree>, 4> owned;
  huff::Tree* ptrs[4];
  Trees() {
    for (int i = 0; i < 4; ++i) {
      owned[i] = huff::Tree::create(true);
      ptrs[i] = owned[i].get();
    }
  }
};

std::vector<uint8_t> stream_of(DpcmWriter& writer, Trees& trees, const std::vector<uint8_t>& pcm, PcmLayout layout,
                               Quantiser q) {
  ChunkBuffer out;
  EXPECT_TRUE(out.append("abc", 3));  // the stream goes after what the buffer holds
  EXPECT_TRUE(writer.write(pcm.data(), static_cast<uint32_t>(pcm.size()), layout, q, trees.ptrs, out));
  EXPECT_EQ(out.data()[0], 'a');
  return std::vector<uint8_t>(out.data() + 3, out.data() + out.size());
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, size_t count) {
  std::vector<uint8_t> out(count, 0xEE);
  const kivo::DpcmResult r = kivo::dpcm_decode(stream, out.data(), static_cast<uint32_t>(count), 0,
                                               static_cast<uint32_t>(count));
  EXPECT_TRUE(r.data_present);
  EXPECT_FALSE(r.damaged);
  return out;
}

TEST(CsfileDpcm, SameBitsAsTheReferenceAndDecodesBack) {
  DpcmWriter writer;  // one writer and one set of trees for every case, as in a track
  Trees trees;
  const uint32_t qualities[] = {0, 4, 23, 37, 64, 95, 99};
  const uint32_t frame_counts[] = {1, 2, 3, 735, 4096};
  for (uint32_t bits : {8u, 16u}) {
    for (uint32_t channels : {1u, 2u}) {
      const PcmLayout layout{channels == 2, bits == 16};
      for (uint32_t frames : frame_counts) {
        for (uint32_t quality : qualities) {
          testing::PcmFormat f;
          f.bits = bits;
          f.channels = channels;
          const std::vector<uint8_t> pcm = testing::test_signal(f, frames, frames + quality);
          const Quantiser q = quantiser_for(bits, quality);
          const std::vector<uint8_t> got = stream_of(writer, trees, pcm, layout, q);
          const std::vector<uint8_t> want =
              kivo::testing::dpcm_stream(pcm, layout.stereo, layout.wide, q.mask, static_cast<uint32_t>(q.limit));
          ASSERT_EQ(got, want) << bits << "-bit " << channels << " ch, " << frames << " frames, quality " << quality;
          const std::vector<uint8_t> back = decode(got, pcm.size());
          EXPECT_EQ(back, kivo::testing::dpcm_reconstruction(pcm, layout.stereo, layout.wide, q.mask,
                                                             static_cast<uint32_t>(q.limit)));
          if (q.limit == 0) {
            EXPECT_EQ(back, pcm);
          }
        }
      }
    }
  }
}

// Every reconstructed sample is within the error limit of the input.
TEST(CsfileDpcm, LossyErrorStaysWithinTheLimit) {
  DpcmWriter writer;
  Trees trees;
  for (uint32_t bits : {8u, 16u}) {
    for (uint32_t quality : {15u, 55u, 95u}) {
      testing::PcmFormat f;
      f.bits = bits;
      f.channels = 2;
      const std::vector<uint8_t> pcm = testing::test_signal(f, 3000, quality);
      const Quantiser q = quantiser_for(bits, quality);
      const std::vector<uint8_t> back = decode(stream_of(writer, trees, pcm, {true, bits == 16}, q), pcm.size());
      int32_t worst = 0;
      for (size_t i = 0; i < pcm.size(); i += bits / 8) {
        const int32_t a = bits == 16 ? int16_t(pcm[i] | pcm[i + 1] << 8) : pcm[i];
        const int32_t b = bits == 16 ? int16_t(back[i] | back[i + 1] << 8) : back[i];
        worst = std::max(worst, std::abs(a - b));
      }
      EXPECT_LE(worst, q.limit) << bits << " " << quality;
      EXPECT_GT(worst, 0) << bits << " " << quality;
    }
  }
}

// One 16-bit mono sample: header bits, two trees without statistics (one 0 bit each) and the sample,
// high byte first: 3 + 1 + 1 + 16 bits in 3 bytes.
TEST(CsfileDpcm, OneSampleStream) {
  DpcmWriter writer;
  Trees trees;
  const std::vector<uint8_t> pcm = {0x34, 0x12};
  const std::vector<uint8_t> got = stream_of(writer, trees, pcm, {false, true}, {0xFFFF, 0});
  // bits: 1,0,1 (header 5), 0, 0, then 0x12 and 0x34 least significant bit first.
  const uint32_t v = 5u | (0x12u << 5) | (0x34u << 13);
  EXPECT_EQ(got, (std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}));
  EXPECT_EQ(decode(got, 2), pcm);
}

// Noise needs long codes and a stream longer than its input: the buffer grows as needed.
TEST(CsfileDpcm, NoiseRoundTrips) {
  DpcmWriter writer;
  Trees trees;
  for (uint32_t bits : {8u, 16u}) {
    testing::PcmFormat f;
    f.bits = bits;
    f.channels = 2;
    const std::vector<uint8_t> pcm = testing::noise_signal(f, 50000, bits);
    const std::vector<uint8_t> got = stream_of(writer, trees, pcm, {true, bits == 16}, {0xFFFF, 0});
    EXPECT_GE(got.size(), pcm.size() * 95 / 100);
    EXPECT_EQ(decode(got, pcm.size()), pcm);
  }
}

// Deep codes: several codes no longer fit the accumulator together and go in fewer at a time (29
// or 30 bits deep: one by one). 16-bit input gets lopsided statistics in every byte tree by adding up
// differences from the lopsided 8-bit sequence.
TEST(CsfileDpcm, LongCodesRoundTrip) {
  DpcmWriter writer;
  Trees trees;
  struct Case {
    int values;
    PcmLayout layout;
    bool compare;  // against the reference writer (slow for long inputs)
  };
  // 16: four codes at a time; 18 to 22: two; 31: one.
  const Case cases[] = {{16, {false, false}, true}, {20, {false, false}, true}, {31, {false, false}, false},
                        {18, {false, true}, true},  {18, {true, true}, true},   {22, {true, false}, true},
                        {31, {true, false}, false}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> steps = testing::fibonacci_differences(c.values);
    // Per channel, differences d[i] = steps[i + 1] - steps[i] (the low byte of 16-bit samples) and
    // the same sequence reversed (the high byte).
    std::vector<uint8_t> pcm;
    const size_t n = steps.size() - 1, ch = c.layout.stereo ? 2 : 1;
    std::array<uint32_t, 2> v{0x1234, 0x8765};
    for (size_t i = 0; i < n; ++i) {
      const uint32_t lo = uint8_t(steps[i + 1] - steps[i]);
      const uint32_t hi = uint8_t(steps[n - i] - steps[n - i - 1]);
      for (size_t k = 0; k < ch; ++k) {
        v[k] = (v[k] + (k ? hi : lo) + (c.layout.wide ? (k ? lo : hi) << 8 : 0)) & (c.layout.wide ? 0xFFFF : 0xFF);
        pcm.push_back(uint8_t(v[k]));
        if (c.layout.wide) pcm.push_back(uint8_t(v[k] >> 8));
      }
    }
    const std::vector<uint8_t> got = stream_of(writer, trees, pcm, c.layout, {0xFFFF, 0});
    int deepest = 0;
    for (uint32_t t = 0; t < c.layout.block(); ++t) {
      for (uint32_t v = 0; v < 256; ++v) deepest = std::max(deepest, int{trees.ptrs[t]->length(v)});
    }
    EXPECT_GE(deepest, c.values - 3) << c.values;
    if (c.compare) {
      EXPECT_EQ(got, kivo::testing::dpcm_stream(pcm, c.layout.stereo, c.layout.wide)) << c.values;
    }
    EXPECT_EQ(decode(got, pcm.size()), pcm) << c.values;
  }
}

// One code deeper than 30 bits: the tree cannot be built and the writer says so.
TEST(CsfileDpcm, TooDeepTreeFails) {
  DpcmWriter writer;
  Trees trees;
  const std::vector<uint8_t> pcm = testing::fibonacci_differences(32);
  ChunkBuffer out;
  EXPECT_FALSE(writer.write(pcm.data(), static_cast<uint32_t>(pcm.size()), {false, false}, {0xFF, 0}, trees.ptrs, out));
}

}  // namespace
}  // namespace mox::csfile
