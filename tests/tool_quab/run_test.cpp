// The quab program run on small generated inputs: the movie it makes, read back with the project's
// reader, and its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quab/decode/reader/quab_reader.hpp"
#include "support/riff/riff_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/y4m/y4m_writer.hpp"

namespace mox::tool::quab {
namespace {

// The status stays -1 when the program did not exit normally, for example when a signal killed it.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// Wraps an argument in single quotes, so the shell passes a path with spaces as one word.
std::string Quoted(const std::string& a) { return "'" + a + "'"; }

// Runs the program through the shell from inside the temporary folder, with stdin from /dev/null
// and stdout and stderr sent to files in that folder. The files are read back afterwards, and each
// run overwrites the previous run's files. WEXITSTATUS is read only when WIFEXITED holds.
RunResult RunQuab(const testing::TempDir& dir, const std::vector<std::string>& args) {
  std::string cmd = "cd " + Quoted(dir.path()) + " && " + Quoted(MOX_QUAB_PROGRAM);
  for (const std::string& a : args) cmd += " " + Quoted(a);
  cmd += " </dev/null >" + Quoted(dir.file("stdout.txt")) + " 2>" + Quoted(dir.file("stderr.txt"));
  RunResult r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = testing::read_text(dir.file("stdout.txt"));
  r.err = testing::read_text(dir.file("stderr.txt"));
  return r;
}

// A Y4M clip of `frames` moving pictures.
void WriteClip(const std::string& path, uint32_t width, uint32_t height, uint32_t frames, const char* rate) {
  test::Y4mSpec spec;
  spec.width = width;
  spec.height = height;
  spec.rate = rate;
  // Seeding each frame with f + 1 makes every picture differ, so the frames really move.
  for (uint32_t f = 0; f < frames; ++f) spec.frames.push_back(test::y4m_planes(spec, f + 1));
  testing::write_bytes(path, test::build_y4m(spec));
}

void WriteWav(const std::string& path, uint32_t rate, uint16_t channels, uint32_t sample_frames) {
  test::WavSpec wav;
  wav.rate = rate;
  wav.channels = channels;
  wav.bits = 16;
  // 16-bit samples; the caller asks for 22050 * 2 sample frames, which is two seconds at 22050 Hz.
  wav.data = test::sound_pattern(16, channels, sample_frames);
  testing::write_bytes(path, test::build_wav(wav));
}

// Expected facts for one run, compared with the fields of the opened QuabHandle.
struct Expect {
  std::vector<std::string> switches;
  uint32_t frames, width, height, stored_height, rate_num, rate_div, tracks;
  bool grayscale;
};

TEST(QuabRun, MakesTheMovieTheSwitchesAskFor) {
  testing::TempDir dir;
  const std::string clip = dir.file("clip.y4m"), sound = dir.file("sound.wav"), out = dir.file("out.qab");
  // 20 frames at 15 per second last about 1.33 s, shorter than the two seconds of sound.
  WriteClip(clip, 64, 48, 20, "15:1");
  WriteWav(sound, 22050, 1, 22050 * 2);
  // The first case keeps all 20 frames and one track. The second stops at frame 10 with /e10,
  // drops sound with /l-1 and expects grayscale. The third asks for 30 frames per second with /a30
  // and expects 40 frames, with a stored height of 24 against a shown height of 48.
  const Expect cases[] = {
      {{"/d20000", "/m3", "/l4"}, 20, 64, 48, 48, 15, 1, 1, false},
      {{"/d20000", "/m3", "/l-1", "/e10", "/i100"}, 10, 64, 48, 48, 15, 1, 0, true},
      {{"/d150", "/m3", "/i1", "/a30", "/k5"}, 40, 64, 48, 24, 30, 1, 1, false},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.switches.front() + " " + e.switches.back());
    // /o is always given because out.qab already exists after the first case.
    std::vector<std::string> args{clip, out, sound, "/o"};
    args.insert(args.end(), e.switches.begin(), e.switches.end());
    const RunResult r = RunQuab(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::to_string(e.frames) + " frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kbit/s"), std::string::npos) << r.out;
    // After a successful run, no .tmp work file may be left beside the output.
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
    mox::quab::QuabHandle* q = mox::quab::QuabReaderOpen(out.c_str(), 0);
    ASSERT_NE(q, nullptr) << mox::quab::QuabReaderError();
    EXPECT_EQ(q->frames, e.frames);
    EXPECT_EQ(q->width, e.width);
    EXPECT_EQ(q->height, e.height);
    EXPECT_EQ(q->decode_height, e.stored_height);
    EXPECT_EQ(q->rate_num, e.rate_num);
    EXPECT_EQ(q->rate_div, e.rate_div);
    EXPECT_EQ(q->tracks, e.tracks);
    // The test expects the low 16 bits of the track format to hold the 22050 Hz rate.
    if (e.tracks) EXPECT_EQ(mox::quab::QuabTrackFormat(q, 0) & 0xFFFF, 22050u);
    EXPECT_EQ((q->video_flags & 0x20000) != 0, e.grayscale);
    // Every frame must decode without error or damage, which checks the whole file and not just
    // its header.
    for (uint32_t f = 0; f < q->frames; ++f) {
      ASSERT_EQ(mox::quab::QuabDecodeFrame(q), 0) << "frame " << f;
      EXPECT_FALSE(q->damaged_frame);
      mox::quab::QuabAdvanceFrame(q);
    }
    mox::quab::QuabReaderClose(q);
  }
}

// Each refusal must name the file or switch concerned and give the reason, always after the "quab:
// " prefix.
TEST(QuabRun, RefusesWithTheFileAndTheReason) {
  testing::TempDir dir;
  const std::string clip = dir.file("clip.y4m");
  WriteClip(clip, 16, 16, 2, "25:1");
  const std::string kept = dir.file("kept.qab");
  // The contents of kept.qab are checked at the end, to prove that a refused run left it
  // untouched.
  testing::write_text(kept, "precious");
  // A plain file used as if it were a folder in an output path.
  testing::write_text(dir.file("plain"), "a file, not a folder");
  struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string names, says;
  };
  const Refusal cases[] = {
      {{dir.file("missing.y4m"), dir.file("a.qab")}, 1, "missing.y4m", "No such file"},
      {{clip, clip, "/o"}, 1, "clip.y4m", "must be different than the input"},
      {{clip, dir.path() + "/./clip.y4m", "/o"}, 1, "clip.y4m", "must be different than the input"},
      {{clip, "nowhere/a.qab"}, 1, "nowhere/a.qab", "No such file"},
      {{clip, "plain/a.qab"}, 1, "plain/a.qab", "not a folder"},
      {{clip, dir.file("nowhere/a.qab")}, 2, "nowhere/a.qab", "folder does not exist"},
      {{clip, kept}, 1, "kept.qab", "not overwritten"},
      {{clip, dir.file("a.qab"), "/p99"}, 2, "/p", "2 to 64"},
      {{clip, dir.file("a.qab"), "/v3"}, 2, "/v3", "unknown switch"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = RunQuab(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("quab: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(testing::read_text(kept), "precious");
  // None of the refusals may leave a.qab behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.qab")));
  if (geteuid() != 0) {  // permissions do not hold back the superuser
    const std::string locked = dir.file("locked");
    // Mode 0500 lets the owner read and enter the folder but not write in it.
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    const RunResult r = RunQuab(dir, {clip, locked + "/a.qab"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write in folder"), std::string::npos) << r.err;
    ::chmod(locked.c_str(), 0700);
  }
}

}  // namespace
}  // namespace mox::tool::quab
