// Writes the seed files of the RIFF fuzz target when MOX_WRITE_RIFF_CORPUS names a folder (run by
// hand; the test does nothing otherwise).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/riff/riff_writer.hpp"
#include "support/temp_dir.hpp"

namespace mox::test {
namespace {

// Base movie for the AVI seeds: one 4x2 video stream of 3 frames and one mono 16-bit sound stream
// at 1500 Hz holding 310 sample frames, under the given index layout. Each seed below changes a
// few fields of its own copy.
AviSpec small_movie(AviIndexKind index) {
  AviSpec s;
  AviVideoSpec v;
  v.width = 4;
  v.height = 2;
  v.frames = 3;
  s.video = v;
  AviSoundSpec a;
  a.channels = 1;
  a.bits = 16;
  a.rate = 1500;
  a.data = sound_pattern(16, 1, 310);
  s.sound.push_back(a);
  s.index = index;
  return s;
}

TEST(RiffCorpus, WritesSeedFilesWhenAsked) {
  const char* env = std::getenv("MOX_WRITE_RIFF_CORPUS");
  // Skipping rather than passing makes a plain run report that no seeds were written.
  if (!env) GTEST_SKIP() << "set MOX_WRITE_RIFF_CORPUS to write the fuzz seeds";
  const std::string dir = env;

  WavSpec pcm16;
  pcm16.data = sound_pattern(16, 2, 40);
  // The LIST body is 5 bytes ("INFO" plus one), an odd length, so the seed carries a chunk of odd
  // size ahead of fmt.
  pcm16.before_fmt = {{"LIST", {'I', 'N', 'F', 'O', 'x'}, {}}};
  testing::write_bytes(dir + "/pcm16.wav", build_wav(pcm16));

  WavSpec ext;
  ext.extensible = true;
  ext.bits = 24;
  ext.valid_bits = 20;
  ext.data = sound_pattern(24, 2, 30);
  testing::write_bytes(dir + "/extensible24.wav", build_wav(ext));

  WavSpec wide;
  wide.wide = true;
  wide.format_tag = 3;
  wide.bits = 32;
  wide.channels = 1;
  wide.data = sound_pattern(32, 1, 30, 2, true);
  testing::write_bytes(dir + "/wide_float.wav", build_wav(wide));

  WavSpec streaming;
  streaming.bits = 8;
  streaming.channels = 1;
  streaming.data = sound_pattern(8, 1, 51);
  // A data length of 0xFFFFFFFF with a RIFF length of 0 cannot be used, so the data has to be
  // taken as running to the end of the file.
  streaming.data_size_field = 0xFFFFFFFFu;
  streaming.riff_size_field = 0;
  testing::write_bytes(dir + "/streaming8.wav", build_wav(streaming));

  AviSpec rec = small_movie(AviIndexKind::kIdx1Relative);
  rec.rec_lists = true;
  rec.junk = true;
  testing::write_bytes(dir + "/idx1_rec.avi", build_avi(rec).bytes());

  AviSpec absolute = small_movie(AviIndexKind::kIdx1Absolute);
  absolute.video->bits = 8;
  absolute.video->width = 3;
  // Uneven sound chunk sizes, both odd, in a stream that is 8-bit like its video.
  absolute.sound[0].chunk_bytes = {101, 33};
  absolute.sound[0].bits = 8;
  absolute.sound[0].data = sound_pattern(8, 1, 301);
  testing::write_bytes(dir + "/idx1_absolute_8bit.avi", build_avi(absolute).bytes());

  AviSpec scan = small_movie(AviIndexKind::kNone);
  scan.sound_first = true;
  testing::write_bytes(dir + "/no_index.avi", build_avi(scan).bytes());

  AviSpec extended = small_movie(AviIndexKind::kExtendedAndIdx1);
  extended.part_bytes = 300;
  extended.ix_entries = 2;
  // Extended index together with idx1, with every second video frame a key frame.
  extended.video->key_interval = 2;
  testing::write_bytes(dir + "/extended.avi", build_avi(extended).bytes());
}

}  // namespace
}  // namespace mox::test
