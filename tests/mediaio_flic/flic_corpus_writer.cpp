// Writes the seed files of the Flic fuzz target when MOX_WRITE_FLIC_CORPUS names a folder (run by
// hand; the test does nothing otherwise).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mediaio/flic/flic_format.hpp"
#include "support/flic/flic_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::test {
namespace {

TEST(FlicCorpus, WritesSeedFilesWhenAsked) {
  const char* env = std::getenv("MOX_WRITE_FLIC_CORPUS");
  if (!env) GTEST_SKIP() << "set MOX_WRITE_FLIC_CORPUS to write the fuzz seeds";
  const std::string dir = env;
  const uint32_t w = 9, h = 4;
  FlicPalette pal{};
  // Palette bytes step by 7 and wrap at 256.
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint8_t(i * 7);
  Bytes a(w * h), b(w * h);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = uint8_t(i / 3);
    // b differs from a at every fifth pixel, so the delta frame has both changed and unchanged
    // pixels.
    b[i] = uint8_t(i % 5 == 0 ? i : i / 3);
  }
  for (bool fli : {false, true}) {
    FlicSpec s;
    s.fli = fli;
    s.width = w;
    s.height = h;
    // Only the FLC file gets the prefix chunk.
    s.prefix_chunk = !fli;
    s.frames.push_back({{{flic::kColor256, color_chunk(pal, false, 0, 16)}, {flic::kByteRun, byte_run_chunk(a, w, h)}}});
    // The second frame uses its own variant's delta chunk: byte delta for FLI, word delta for FLC.
    s.frames.push_back({{{fli ? flic::kDeltaFli : flic::kDeltaFlc, fli ? delta_fli_chunk(a, b, w, h) : delta_flc_chunk(a, b, w, h)}}});
    s.frames.push_back({{{flic::kCopy, copy_chunk(a)}, {flic::kColor64, color_chunk(pal, true, 4, 3)}, {flic::kPostage, postage_chunk()}}});
    s.frames.push_back({{{flic::kBlack, black_chunk()}}});
    // The last counted frame is black, so the FLC ring frame is a delta from an all-zero picture
    // back to a, the first frame's picture.
    if (!fli) s.ring_frame = FlicFrame{{{flic::kDeltaFlc, delta_flc_chunk(Bytes(w * h, 0), a, w, h)}}};
    testing::write_bytes(dir + (fli ? "/chunks.fli" : "/chunks.flc"), build_flic(s));
  }
}

}  // namespace
}  // namespace mox::test
