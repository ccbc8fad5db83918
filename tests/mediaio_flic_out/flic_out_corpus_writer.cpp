// Adds seed files made by the Flic writer to the Flic reader's fuzz corpus when
// MOX_WRITE_FLIC_CORPUS names a folder (run by hand; the test does nothing otherwise).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mediaio/flic_out/flic_writer.hpp"
#include "support/flic/flic_frames.hpp"

namespace mox::test {
namespace {

TEST(FlicOutCorpus, WritesSeedFilesWhenAsked) {
  const char* env = std::getenv("MOX_WRITE_FLIC_CORPUS");
  if (!env) GTEST_SKIP() << "set MOX_WRITE_FLIC_CORPUS to write the fuzz seeds";
  struct Seed {
    const char* name;
    SequenceKind kind;
    uint32_t w, h, frames;
  };
  for (const Seed& s : {Seed{"/writer_word.flc", SequenceKind::kMixed, 16, 6, 8},
                        Seed{"/writer_byte.flc", SequenceKind::kSmooth, 320, 200, 3}}) {
    const FlicSequence seq = make_sequence(s.kind, s.w, s.h, s.frames, 7);
    auto w = flic::FlicWriter::Create(std::string(env) + s.name, s.w, s.h, -6667);
    ASSERT_TRUE(w);
    for (size_t i = 0; i < seq.pictures.size(); ++i)
      ASSERT_TRUE(w->PutNext(seq.pictures[i].data(), seq.palettes[i] ? seq.palettes[i]->data() : nullptr));
    ASSERT_GT(w->Close(), 0u);
  }
}

}  // namespace
}  // namespace mox::test
