// Every kind of track decodes to the PCM its chunks were made from, and to exactly what the
// player's track decoding puts into its ring; by name, from a descriptor inside a bigger file,
// and from memory; again after a rewind.
#include <fcntl.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "track_files.hpp"

namespace mox::kivo::test {
namespace {

const TrackCase kCases[] = {
    {"raw 8-bit mono", TrackCoding::kRaw, 11025, false, false},
    {"raw 8-bit stereo", TrackCoding::kRaw, 22050, true, false},
    {"raw 16-bit mono", TrackCoding::kRaw, 22050, false, true},
    {"raw 16-bit stereo", TrackCoding::kRaw, 44100, true, true},
    {"DPCM 8-bit mono", TrackCoding::kDpcm, 11025, false, false},
    {"DPCM 8-bit stereo", TrackCoding::kDpcm, 22050, true, false},
    {"DPCM 16-bit mono", TrackCoding::kDpcm, 22050, false, true},
    {"DPCM 16-bit stereo", TrackCoding::kDpcm, 44100, true, true},
    {"DPCM 8-bit stereo, quantised", TrackCoding::kDpcm, 22050, true, false, 0xFC, 4},
    {"DPCM 16-bit stereo, quantised", TrackCoding::kDpcm, 44100, true, true, 0xFFC0, 64},
    {"transform DCT mono", TrackCoding::kTransformDct, 22050, false, true},
    {"transform DCT stereo", TrackCoding::kTransformDct, 44100, true, true},
    {"transform RDFT mono", TrackCoding::kTransformRdft, 22050, false, true},
    {"transform RDFT stereo", TrackCoding::kTransformRdft, 44100, true, true},
};

TEST(KivoTrackReader, EveryCodingGivesTheChunksPcmAsThePlayerDoes) {
  uint32_t seed = 1;
  for (const TrackCase& c : kCases) {
    for (const int track : {1, 4, 7}) {
      SCOPED_TRACE(std::string(c.name) + ", track " + std::to_string(track));
      const TrackFile tf = make_track_file(c, track, seed++);
      auto r = open_memory(tf.file);
      ASSERT_NE(r, nullptr);
      ASSERT_TRUE(r->Select(track));
      const KivoTrackInfo& info = r->selected_info();
      EXPECT_EQ(info.rate, c.rate);
      EXPECT_EQ(info.channels, c.stereo ? 2u : 1u);
      EXPECT_EQ(info.bits, c.wide ? 16u : 8u);
      EXPECT_EQ(info.compressed, c.coding != TrackCoding::kRaw);
      EXPECT_EQ(info.transform, c.coding == TrackCoding::kTransformDct || c.coding == TrackCoding::kTransformRdft);
      EXPECT_EQ(info.dct, c.coding == TrackCoding::kTransformDct);

      const auto got = read_all(*r);
      ASSERT_EQ(got.size(), tf.want.size());
      for (size_t f = 0; f < got.size(); ++f) {
        EXPECT_TRUE(got[f] == tf.want[f]) << "frame " << f << ": " << got[f].size() << " bytes, want "
                                          << tf.want[f].size();
        EXPECT_EQ(got[f].size() % info.block_bytes(), 0u);
      }
      EXPECT_EQ(player_pcm(tf.file, track), got);
      EXPECT_EQ(r->damaged_frames(), 0u);
      EXPECT_FALSE(r->read_failed());

      // The same PCM again after a rewind (the transform decoder starts afresh).
      r->Rewind();
      EXPECT_EQ(r->next_frame(), 0u);
      EXPECT_EQ(read_all(*r), got);
    }
  }
}

TEST(KivoTrackReader, NameDescriptorAndMemoryGiveTheSamePcm) {
  mox::testing::TempDir dir;
  const TrackFile tf = make_track_file(kCases[7], 3, 77);
  const std::string name = dir.file("movie.kvo");
  mox::testing::write_bytes(name, tf.file.bytes);
  std::string error = "untouched";
  auto by_name = KivoTrackReader::Open(name, &error);
  ASSERT_NE(by_name, nullptr) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(by_name->selected(), 1);  // the first track with sound
  ASSERT_TRUE(by_name->Select(3));
  EXPECT_EQ(read_all(*by_name), tf.want);

  // A movie inside a bigger file: the descriptor is positioned at its first byte.
  for (const uint32_t lead : {1u, 4095u, 70000u}) {
    std::vector<uint8_t> wrapped(lead, 0xA5);
    wrapped.insert(wrapped.end(), tf.file.bytes.begin(), tf.file.bytes.end());
    wrapped.resize(wrapped.size() + 13, 0x5A);
    const std::string outer = dir.file("outer.bin");
    mox::testing::write_bytes(outer, wrapped);
    const int fd = ::open(outer.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::lseek(fd, lead, SEEK_SET);
    auto by_fd = KivoTrackReader::OpenDescriptor(fd, &error);
    ASSERT_NE(by_fd, nullptr) << error;
    ASSERT_TRUE(by_fd->Select(3));
    EXPECT_EQ(read_all(*by_fd), tf.want) << "lead " << lead;
    by_fd.reset();
    // The descriptor stays the caller's, where the caller left it.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(lead));
    EXPECT_EQ(::close(fd), 0);
  }
}

// A DPCM chunk whose data-present bit is 0 stands for its decoded count of silence.
TEST(KivoTrackReader, DpcmChunksWithoutDataGiveSilence) {
  for (const bool wide : {false, true}) {
    KivoFileSpec desc;
    desc.audio_format[2] = testing::audio_format_word(22050, true, wide, TrackCoding::kDpcm);
    desc.frames.emplace_back().chunks.push_back(chunk_of(3, testing::dpcm_no_data_payload(400)));
    desc.frames.emplace_back().chunks.push_back(chunk_of(3, testing::dpcm_no_data_payload(0)));
    const WrittenKivo file = testing::write_kivo(desc);
    auto r = open_memory(file);
    ASSERT_NE(r, nullptr);
    const auto got = read_all(*r);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::vector<uint8_t>(400, wide ? 0x00 : 0x80));
    EXPECT_TRUE(got[1].empty());
  }
}

}  // namespace
}  // namespace mox::kivo::test
