// The read-ahead ring delivers exactly the bytes of every frame, whatever the frame sizes, the ring
// size, where the Kivo data start in the file, and how often the caller lets it read ahead.
#include <fcntl.h>
#include <unistd.h>

#include "kivo/api/handle.hpp"
#include "kivo_api_support.hpp"

namespace mox::kivo::test {
namespace {

TEST(KivoReader, RingDeliversEveryFrameExactly) {
  std::mt19937 rng(99);
  const std::string name = temp_path("ring.bin");
  for (int iter = 0; iter < 40; ++iter) {
    KivoFileSpec desc;
    desc.ring_frame = iter % 3 == 0;
    const uint32_t frames = 3 + rng() % 30;
    for (uint32_t f = 0; f < frames + (desc.ring_frame ? 1 : 0); ++f) {
      // Sizes from a few bytes to several ring blocks; random contents (the video is not decoded).
      const uint32_t size = 4 * (1 + (rng() % 4 == 0 ? rng() % 9000 : rng() % 700));
      std::vector<uint8_t> bytes(size);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      desc.frames.emplace_back().video_bytes = bytes;
    }
    const WrittenKivo file = testing::write_kivo(desc);
    const uint32_t lead = rng() % 3 == 0 ? 0 : rng() % 9000;
    std::vector<uint8_t> wrapped(lead, 0x33);
    wrapped.insert(wrapped.end(), file.bytes.begin(), file.bytes.end());
    ASSERT_TRUE(testing::write_file(name, wrapped));
    const int fd = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::lseek(fd, lead, SEEK_SET);
    const int32_t extra = static_cast<int32_t>(rng() % 3 == 0 ? -1 : rng() % 20000);
    const uint32_t flags = KIVO_OPEN_FILE_HANDLE | (rng() % 4 == 0 ? KIVO_OPEN_FILL_BUFFER : 0);
    KivoHandle* k = KivoOpen(&fd, flags, extra);
    ASSERT_NE(k, nullptr);
    const HandleState& s = *static_cast<HandleState*>(k->internal);
    const uint64_t data = frame_data_offset(file.header);
    for (uint32_t step = 0; step < 3 * frames; ++step) {
      const uint32_t f = s.physical_frame;
      const uint64_t at = data + s.tables.frame_offset(f);
      const std::vector<uint8_t> want(file.bytes.begin() + at, file.bytes.begin() + at + s.tables.frame_size(f));
      ASSERT_EQ(std::vector<uint8_t>(s.frame.begin(), s.frame.end()), want)
          << "iteration " << iter << " step " << step << " frame " << f;
      KivoDecodeFrame(k);
      KivoAdvanceFrame(k);
      for (uint32_t i = rng() % 6; i > 0; --i) KivoShouldWait(k);
    }
    EXPECT_FALSE(s.read_error);
    KivoSummary sum;
    KivoGetSummary(k, &sum);
    if (!(k->flags & KIVO_OPEN_PRELOAD)) {
      EXPECT_LE(sum.ring_highest_fill, sum.ring_size);
    }
    KivoClose(k);
    ::close(fd);
  }
  ::unlink(name.c_str());
}

}  // namespace
}  // namespace mox::kivo::test
