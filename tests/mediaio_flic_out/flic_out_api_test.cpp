// The exported writer functions as a C caller uses them.
#include "moxtools/flic_out.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mediaio/flic/flic_source.hpp"
#include "support/flic/flic_frames.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(FlicOutApi, WritesAFileNamedWithFlcWhenNoExtensionIsGiven) {
  mox::testing::TempDir dir;
  const mox::test::FlicSequence s = mox::test::make_sequence(mox::test::SequenceKind::kMixed, 320, 200, 8, 5);
  // The name has no extension; the file is expected as movie.flc.
  MOXOFlic* w = MOXOFlicCreate(dir.file("movie").c_str(), 320, 200, -6667);
  ASSERT_NE(w, nullptr);
  for (size_t i = 0; i < s.pictures.size(); ++i)
    EXPECT_EQ(MOXOFlicPutNext(w, s.pictures[i].data(), s.palettes[i] ? s.palettes[i]->data() : nullptr), 1);
  // Close returns the size of the finished file in bytes.
  const uint64_t size = MOXOFlicClose(w);
  const std::string path = dir.file("movie.flc");
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(size, std::filesystem::file_size(path));
  auto src = mox::flic::FlicSource::Open(path);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->frame_count(), 8u);
  EXPECT_EQ(src->period(), -6667);
  mox::mediaio::Picture pic;
  ASSERT_TRUE(src->ReadFrame(7, &pic));
  EXPECT_EQ(pic.pixels, s.pictures[7]);
  EXPECT_EQ(pic.palette, s.expected_palettes[7]);
}

// The old file stays as it was until the new one is complete; the new one then replaces it.
TEST(FlicOutApi, ReplacesAnExistingFileOnlyWhenClosed) {
  mox::testing::TempDir dir;
  const std::string path = dir.file("keep.flc");
  mox::testing::write_text(path, "old contents");
  const mox::test::FlicBytes pic = mox::test::smooth_picture(8, 8, 0);
  MOXOFlic* w = MOXOFlicCreate(path.c_str(), 8, 8, -6667);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(MOXOFlicPutNext(w, pic.data(), nullptr), 1);
  // While the writer is open, frames go to the name plus .tmp, and the old file keeps its
  // contents.
  EXPECT_TRUE(std::filesystem::exists(path + ".tmp"));
  EXPECT_EQ(mox::testing::read_text(path), "old contents");
  const uint64_t size = MOXOFlicClose(w);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(FlicOutApi, RefusesWhatItCannotWrite) {
  mox::testing::TempDir dir;
  const std::string name = dir.file("x.flc");
  EXPECT_EQ(MOXOFlicCreate(name.c_str(), 321, 200, -6667), nullptr);  // odd width
  // A negative width, a zero height, a zero period and a null or empty name are each refused with
  // nullptr.
  EXPECT_EQ(MOXOFlicCreate(name.c_str(), -2, 200, -6667), nullptr);
  EXPECT_EQ(MOXOFlicCreate(name.c_str(), 2, 0, -6667), nullptr);
  EXPECT_EQ(MOXOFlicCreate(name.c_str(), 2, 2, 0), nullptr);
  EXPECT_EQ(MOXOFlicCreate(nullptr, 2, 2, -6667), nullptr);
  EXPECT_EQ(MOXOFlicCreate("", 2, 2, -6667), nullptr);
  // A null handle is tolerated: putting a frame gives 0 and closing gives size 0.
  EXPECT_EQ(MOXOFlicPutNext(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(MOXOFlicClose(nullptr), 0u);
  // A positive period such as 66 is accepted, as the negative ones are.
  MOXOFlic* w = MOXOFlicCreate(name.c_str(), 2, 2, 66);
  ASSERT_NE(w, nullptr);
  // A null picture is refused but leaves the handle usable, and Close still finishes a file of
  // non-zero size.
  EXPECT_EQ(MOXOFlicPutNext(w, nullptr, nullptr), 0);
  EXPECT_GT(MOXOFlicClose(w), 0u);
}

}  // namespace
