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

// Codes up to 29 bits deep: two of them no longer fit the accumulator together and go one by one.
TEST(CsfileDpcm, LongCodesRoundTrip) {
  DpcmWriter writer;
  Trees trees;
  const std::vector<uint8_t> pcm = testing::fibonacci_differences(30);
  const std::vector<uint8_t> got = stream_of(writer, trees, pcm, {false, false}, {0xFF, 0});
  EXPECT_EQ(trees.ptrs[0]->length(0), 29);
  EXPECT_EQ(decode(got, pcm.size()), pcm);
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
