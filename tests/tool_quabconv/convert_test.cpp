// Whole conversions of small generated inputs, read back through graphics and sound input: a bitmap
// sequence to a PNG series, a YUV4MPEG2 stream to a Flic, an AVI file with sound to an AVI file with
// sound, a WAV file to WAV and AVI; stops and refusals that leave no output behind; and the program's
// messages and exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "moxtools/gfile.h"
#include "moxtools/sfile.h"
#include "support/riff/riff_writer.hpp"
#include "support/sound_file/sound_file_writer.hpp"
#include "support/stills/stills_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/y4m/y4m_writer.hpp"
#include "tools/quabconv/core/convert.hpp"
#include "tools/quabconv/core/settings.hpp"

namespace mox::quabconv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Collects the text of every message except progress reports, for the whole test binary; SetUp
// clears it.
std::vector<std::string> g_messages;
int g_stop_at = 0;  // answer progress reports with "stop" from this report on (0: never)
int g_reports = 0;
// The message callback given to Convert. Returning 1 asks the conversion to stop. With g_stop_at =
// 4, the first three progress reports return 0 and the fourth returns 1. A null text is recorded
// as an empty string.
uint8_t Record(const char* text, int32_t kind) {
  if (kind != MOX_MESSAGE_PROGRESS) g_messages.emplace_back(text ? text : "");
  if (kind == MOX_MESSAGE_PROGRESS && g_stop_at && ++g_reports >= g_stop_at) return 1;
  return 0;
}

// Deleters, so unique_ptr closes the graphics and sound files on every return path.
struct GCloser {
  void operator()(GFile* g) const { GFileClose(g); }
};
struct SCloser {
  void operator()(SFile* s) const { SFileClose(s); }
};

struct Frames {
  int32_t width = 0, height = 0;
  uint32_t rate_num = 0, rate_den = 0;
  std::vector<std::vector<uint8_t>> pixels;  // 32-bit, alpha forced to 255
};

// Reads every frame of a file through graphics input, copying window_width * 4 bytes per row and
// stepping by output_pitch, so row padding is left out. If the file cannot be opened, it returns
// an empty Frames with width 0 and no pixels.
Frames ReadFrames(const std::string& name) {
  Frames f;
  std::unique_ptr<GFile, GCloser> g(GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65536, 0, 256,
                                              0, 0, 0, nullptr, nullptr, nullptr));
  if (!g) return f;
  f.width = g->window_width;
  f.height = g->window_height;
  f.rate_num = g->output_num;
  f.rate_den = g->output_den;
  while (!g->at_end && GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0)) {
    std::vector<uint8_t> p;
    for (int y = 0; y < g->window_height; ++y)
      p.insert(p.end(), g->output + y * g->output_pitch, g->output + y * g->output_pitch + g->window_width * 4);
    // Alpha is forced to 255, so comparisons ignore whatever alpha each format stores.
    for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
    f.pixels.push_back(std::move(p));
  }
  return f;
}

struct Sound {
  int32_t rate = 0, bits = 0, channels = 0;
  std::vector<uint8_t> pcm;
};

// Reads the whole sound in 64 KiB pieces until SFileGet returns 0 or less. If the file cannot be
// opened, rate, bits and channels stay 0 and pcm stays empty.
Sound ReadSound(const std::string& name) {
  Sound s;
  std::unique_ptr<SFile, SCloser> f(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  if (!f) return s;
  s.rate = f->out_rate;
  s.bits = f->out_bits;
  s.channels = f->out_channels;
  std::vector<uint8_t> buf(1 << 16);
  for (int64_t got; (got = SFileGet(f.get(), buf.data(), static_cast<int64_t>(buf.size()))) > 0;)
    s.pcm.insert(s.pcm.end(), buf.begin(), buf.begin() + got);
  return s;
}

// Mean absolute difference per byte. Sizes that differ, or empty input, give 1e9, so any tolerance
// check fails instead of passing on an empty comparison.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

// Parses the line the way the program would and runs the conversion with Record as its callback; a
// parse failure returns false with the parser's error.
bool Convert(const std::string& line, Result* result, std::string* error) {
  Settings s;
  if (!ParseSettings(line, &s, error)) return false;
  return quabconv::Convert(s, Record, result, error);
}

class QuabconvConvert : public ::testing::Test {
 protected:
  // The globals outlive each test, so every test starts with no messages, no stop request and a
  // report count of zero.
  void SetUp() override {
    g_messages.clear();
    g_stop_at = 0;
    g_reports = 0;
  }
  // Double-quotes the full path, so the settings parser reads it as one name.
  std::string Q(const std::string& name) const { return "\"" + dir_.file(name) + "\""; }
  TempDir dir_;
};

TEST_F(QuabconvConvert, BitmapSequenceToPngSeries) {
  std::vector<mediaio::Picture> pictures;
  for (uint32_t i = 1; i <= 12; ++i) {
    pictures.push_back(test::ColourPattern(24, 10, {8, 8, 8, 0}, i));
    char name[32];
    std::snprintf(name, sizeof name, "f%03u.bmp", i);
    testing::write_bytes(dir_.file(name), test::WriteBmp(pictures.back(), test::BmpSpec{}));
  }
  Result r;
  std::string error;
  // Frames 3 to 12 of the sequence: ten pictures, numbered 00 to 09.
  ASSERT_TRUE(Convert(Q("f???.bmp*1-12") + " " + Q("out.png") + " /s3", &r, &error)) << error;
  EXPECT_EQ(r.frames, 10u);
  EXPECT_EQ(r.description, dir_.file("out00.png") + " to " + dir_.file("out09.png"));
  for (uint32_t i = 0; i < 10; ++i) {
    const Frames back = ReadFrames(dir_.file("out0" + std::to_string(i) + ".png"));
    ASSERT_EQ(back.pixels.size(), 1u) << i;
    EXPECT_EQ(back.width, 24);
    EXPECT_EQ(back.height, 10);
    // Output picture i is source picture i + 3, which is index i + 2, with alpha forced as
    // ReadFrames does.
    std::vector<uint8_t> want = pictures[i + 2].pixels;
    for (size_t k = 3; k < want.size(); k += 4) want[k] = 255;
    EXPECT_EQ(back.pixels[0], want) << "picture " << i;
  }
  // No work file with ".tmp" in its name may remain after a successful conversion.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(QuabconvConvert, Y4mToFlicAndScaledAvi) {
  test::Y4mSpec spec;
  spec.width = 32;
  spec.height = 16;
  spec.rate = "15:1";
  for (uint32_t i = 0; i < 6; ++i) spec.frames.push_back(test::y4m_planes(spec, i + 1));
  testing::write_bytes(dir_.file("clip.y4m"), test::build_y4m(spec));
  // The Y4M clip read back through graphics input is the reference, so the Flic is compared with
  // the same decoding of the source.
  const Frames source = ReadFrames(dir_.file("clip.y4m"));
  ASSERT_EQ(source.pixels.size(), 6u);

  Result r;
  std::string error;
  ASSERT_TRUE(Convert(Q("clip.y4m") + " " + Q("clip.flc") + " /z2", &r, &error)) << error;
  EXPECT_EQ(r.frames, 6u);
  const Frames flic = ReadFrames(dir_.file("clip.flc"));
  ASSERT_EQ(flic.pixels.size(), 6u);
  EXPECT_EQ(flic.width, 32);
  EXPECT_EQ(flic.height, 16);
  // A mean difference below 6 per byte is allowed, because the Flic need not reproduce the pixels
  // exactly.
  for (size_t i = 0; i < 6; ++i) EXPECT_LT(MeanDifference(flic.pixels[i], source.pixels[i]), 6.0) << i;

  // Half size, frames 2 to 5, at the AVI's own rate; a window of the scaled picture.
  ASSERT_TRUE(Convert(Q("clip.y4m") + " " + Q("half.avi") + " /(-1;2 /)-1 /s2 /e5 /x2 /w12", &r, &error)) << error;
  const Frames half = ReadFrames(dir_.file("half.avi"));
  ASSERT_EQ(half.pixels.size(), 4u);
  EXPECT_EQ(half.width, 12);
  EXPECT_EQ(half.height, 8);
  // The rate is compared by cross-multiplying, so any fraction equal to 15 passes, such as 15 / 1
  // or 30 / 2.
  EXPECT_EQ(half.rate_num * 1u, 15u * half.rate_den);
}

TEST_F(QuabconvConvert, AviWithSoundToAviWithSound) {
  test::AviSpec spec;
  spec.video = test::AviVideoSpec{};
  spec.video->width = 16;
  spec.video->height = 8;
  spec.video->frames = 10;
  test::AviSoundSpec sound;
  sound.rate = 22050;
  // 22050 / 15 * 10 = 14700 sample frames of 16-bit stereo, the same length as the later part
  // check assumes for ten frames at 15 per second.
  sound.data = test::sound_pattern(16, 2, 22050 / 15 * 10, 3);
  spec.sound.push_back(sound);
  testing::write_bytes(dir_.file("in.avi"), test::build_avi(spec).bytes());
  const Frames source = ReadFrames(dir_.file("in.avi"));
  ASSERT_EQ(source.pixels.size(), 10u);

  Result r;
  std::string error;
  ASSERT_TRUE(Convert(Q("in.avi") + " " + Q("out.avi"), &r, &error)) << error;
  EXPECT_EQ(r.frames, 10u);
  const Frames frames = ReadFrames(dir_.file("out.avi"));
  // A plain AVI-to-AVI conversion must keep the pixels and the PCM bytes exactly.
  EXPECT_EQ(frames.pixels, source.pixels);
  const Sound back = ReadSound(dir_.file("out.avi"));
  EXPECT_EQ(back.rate, 22050);
  EXPECT_EQ(back.bits, 16);
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(back.pcm, sound.data);

  // Converted to 8-bit mono at 11025 Hz; frames 3 to 6 take the sound of those frames only.
  ASSERT_TRUE(Convert(Q("in.avi") + " " + Q("part.avi") + " /s3 /e6 /r11025 /b8 /c1", &r, &error)) << error;
  const Sound part = ReadSound(dir_.file("part.avi"));
  EXPECT_EQ(part.rate, 11025);
  EXPECT_EQ(part.bits, 8);
  EXPECT_EQ(part.channels, 1);
  // Four frames at 15 per second, in 8-bit mono at 11025 Hz, give 11025 * 4 / 15 = 2940 bytes; 2
  // bytes of rounding either way is allowed.
  EXPECT_NEAR(static_cast<double>(part.pcm.size()), 11025.0 * 4 / 15, 2.0);
  EXPECT_EQ(ReadFrames(dir_.file("part.avi")).pixels.size(), 4u);

  // No sound asked for.
  ASSERT_TRUE(Convert(Q("in.avi") + " " + Q("mute.avi") + " /n-1", &r, &error)) << error;
  EXPECT_EQ(r.sound_bytes, 0u);
  EXPECT_TRUE(ReadSound(dir_.file("mute.avi")).pcm.empty());
}

TEST_F(QuabconvConvert, WavToWavAndToAvi) {
  testing::PcmFormat f;
  f.rate = 22050;
  f.channels = 2;
  // The test takes the source bytes as its expected output and compares with them directly.
  const std::vector<uint8_t> pcm = testing::test_signal(f, 22050, 5);
  testing::write_bytes(dir_.file("in.wav"), testing::wav_file(pcm, f));

  Result r;
  std::string error;
  ASSERT_TRUE(Convert(Q("in.wav") + " " + Q("copy.wav") + " /v /n", &r, &error)) << error;
  const Sound copy = ReadSound(dir_.file("copy.wav"));
  EXPECT_EQ(copy.rate, 22050);
  EXPECT_EQ(copy.channels, 2);
  EXPECT_EQ(copy.pcm, pcm);
  // The sound's second half (/j start in ms).
  ASSERT_TRUE(Convert(Q("in.wav") + " " + Q("half.wav") + " /j500", &r, &error)) << error;
  EXPECT_EQ(ReadSound(dir_.file("half.wav")).pcm, std::vector<uint8_t>(pcm.begin() + pcm.size() / 2, pcm.end()));

  // A sound-only input into an AVI file: small black frames carrying the sound.
  ASSERT_TRUE(Convert(Q("in.wav") + " " + Q("tone.avi"), &r, &error)) << error;
  // A sound-only input may still become an AVI, and its sound must come back byte for byte.
  EXPECT_EQ(ReadSound(dir_.file("tone.avi")).pcm, pcm);
}

TEST_F(QuabconvConvert, StopsAndRefusalsLeaveNoOutput) {
  test::AviSpec spec;
  spec.video = test::AviVideoSpec{};
  spec.video->frames = 8;
  testing::write_bytes(dir_.file("in.avi"), test::build_avi(spec).bytes());
  testing::write_text(dir_.file("old.avi"), "the older file");

  Result r;
  std::string error;
  // Stopped at the fourth frame: the older output stays as it was, no work file is left.
  g_stop_at = 4;
  EXPECT_FALSE(Convert(Q("in.avi") + " " + Q("old.avi") + " /o", &r, &error));
  EXPECT_NE(error.find("stopped"), std::string::npos) << error;
  g_stop_at = 0;
  EXPECT_EQ(testing::read_text(dir_.file("old.avi")), "the older file");
  size_t files = 0;
  // Only in.avi and old.avi may remain: a stopped run leaves no work file and no new output.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 2u);

  // The input as output, even with /o: refused before anything is written.
  const std::vector<uint8_t> input = testing::read_bytes(dir_.file("in.avi"));
  // Output and input are the same file, so the run is refused even with /o, and the input's bytes
  // are compared afterwards to prove nothing was written.
  EXPECT_FALSE(Convert(Q("in.avi") + " " + Q("in.avi") + " /o", &r, &error));
  EXPECT_NE(error.find("input"), std::string::npos) << error;
  EXPECT_EQ(testing::read_bytes(dir_.file("in.avi")), input);
  // A series whose pictures would be the sequence being read.
  for (int i = 0; i < 3; ++i)
    testing::write_bytes(dir_.file("p" + std::to_string(i) + ".bmp"),
                         test::WriteBmp(test::ColourPattern(8, 4, {8, 8, 8, 0}, i + 1), test::BmpSpec{}));
  // The series p.bmp would be written as numbered pictures that are the sequence being read, so
  // the run is refused as writing over the input.
  EXPECT_FALSE(Convert(Q("p?.bmp*0-2") + " " + Q("p.bmp") + " /o", &r, &error));
  EXPECT_NE(error.find("input"), std::string::npos) << error;
}

// The program itself: exit statuses, and errors on stderr naming the file and the reason.
struct ProgramRun {
  int status = -1;
  std::string errors;
};

// The arguments are inserted without quotes, so the shell splits them as a user would type them.
// stdout is discarded and stderr is captured to a file, which is then removed so it does not stay
// in the test folder. A run that does not exit normally gives status -1.
ProgramRun RunProgram(const TempDir& dir, const std::string& arguments) {
  const std::string err = dir.file("stderr.txt");
  const std::string command =
      std::string("cd '") + dir.path() + "' && '" + QUABCONV_PROGRAM + "' " + arguments + " 2>'" + err + "' </dev/null >/dev/null";
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.errors = testing::read_text(err);
  fs::remove(err);
  return run;
}

TEST_F(QuabconvConvert, ProgramStatusesAndMessages) {
  test::AviSpec spec;
  spec.video = test::AviVideoSpec{};
  testing::write_bytes(dir_.file("in.avi"), test::build_avi(spec).bytes());
  struct Case {
    const char* arguments;
    int status;
    const char* said;  // part of stderr
  } cases[] = {
      {"in.avi out.png", 0, "out0.png to out3.png"},
      {"in.avi out.png", 1, "out0.png: exists"},  // no terminal: not overwritten
      {"in.avi out.png /o", 0, "4 frames"},
      {"missing.avi out.avi", 1, "missing.avi"},
      {"in.avi in.avi /o", 1, "in.avi: this is one of the input's files"},
      {"in.avi out.avi /p3", 2, "unknown switch or text: /p3"},
      {"in.avi", 2, "no output file named"},
      {"in.avi out.xyz", 2, "out.xyz: unknown output type"},
      {"--version", 0, ""},
      {"--help", 0, ""},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(dir_, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.errors;
    EXPECT_NE(run.errors.find(c.said), std::string::npos) << c.arguments << "\n" << run.errors;
  }
}

}  // namespace
}  // namespace mox::quabconv
