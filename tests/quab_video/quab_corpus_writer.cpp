// Writes the seed frames of the plane-decoding fuzz target when MOX_WRITE_QUAB_CORPUS names a
// folder (run by hand; the test does nothing otherwise).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "quab/decode/video/quab_video.hpp"
#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "support/quab_plane/quab_plane_model.hpp"

namespace mox {
namespace {

// Each seed is an 8-byte header (width minus one and height minus one as little-endian 16-bit
// values, the mode byte, three zero bytes) followed by the planes in the order alpha, Y, then the
// two chroma planes.
TEST(QuabCorpus, WritesSeedFramesWhenAsked) {
  const char* dir = std::getenv("MOX_WRITE_QUAB_CORPUS");
  if (!dir) GTEST_SKIP() << "set MOX_WRITE_QUAB_CORPUS to write the fuzz seeds";
  // A fixed seed makes each run write the same seed files.
  std::mt19937 rng(2024);
  struct Seed {
    uint32_t w, h;
    uint8_t mode;  // bit 0 old version, 1 grayscale, 2 alpha wanted, 3 alpha in file
    bool inter;
  } seeds[] = {{16, 16, 0, false}, {20, 12, 1 | 4 | 8, true}, {24, 8, 2, true}, {40, 24, 0, true}, {9, 30, 1 | 8, false}};
  int n = 0;
  for (const Seed& s : seeds) {
    // For example, width 20 gives the bytes 19, 0 and height 12 gives 11, 0.
    std::vector<uint8_t> out = {static_cast<uint8_t>((s.w - 1) & 255), static_cast<uint8_t>((s.w - 1) >> 8),
                                static_cast<uint8_t>((s.h - 1) & 255), static_cast<uint8_t>((s.h - 1) >> 8),
                                s.mode, 0, 0, 0};
    const bool old = s.mode & 1;
    // Every call draws new codings from the shared rng, so the order of plane calls decides the
    // bytes of each seed.
    auto plane = [&](uint32_t w, uint32_t h) {
      test::RandomPlaneOptions opt;
      opt.inter = s.inter;
      opt.old_colours = old;
      const auto codings = test::RandomCodings(rng, w, h, opt);
      const QuabWriteResult r = QuabWritePlane({w, h, old, codings});
      EXPECT_TRUE(r.ok);
      return r.bytes;
    };
    auto le32 = [&](uint32_t x) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    // The alpha plane is coded at Y's decoding size.
    const uint32_t yw = QuabLumaDecodeSize(s.w), yh = QuabLumaDecodeSize(s.h);
    if (s.mode & 8) {
      const auto a = plane(yw, yh);
      // The length counts its own four bytes plus the plane.
      le32(static_cast<uint32_t>(a.size() + 4));
      out.insert(out.end(), a.begin(), a.end());
    }
    const auto y = plane(yw, yh);
    // Old-version frames have no Y length field, so the Y plane runs straight into chroma.
    if (!old) le32(static_cast<uint32_t>(y.size() + 4));
    out.insert(out.end(), y.begin(), y.end());
    if (!(s.mode & 2))
      for (int i = 0; i < 2; ++i) {
        const auto c = plane(QuabChromaDecodeSize(s.w), QuabChromaDecodeSize(s.h));
        out.insert(out.end(), c.begin(), c.end());
      }
    // Files are numbered seed0.bin, seed1.bin and so on, in array order.
    std::ofstream(std::string(dir) + "/seed" + std::to_string(n++) + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  }
}

}  // namespace
}  // namespace mox
