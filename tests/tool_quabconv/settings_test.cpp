// The converter's command lines, as the launcher's converter dialog composes them, read into the
// settings they stand for; and the lines that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "moxtools/gfile.h"
#include "tools/common/tool.hpp"
#include "tools/quabconv/core/settings.hpp"

namespace mox::quabconv {
namespace {

TEST(QuabconvSettings, EverySwitchOfTheDialog) {
  // The dialog's order: /o, the graphics switches, the sound switches, the palette switches, /z.
  Settings s;
  std::string error;
  ASSERT_TRUE(ParseSettings(
      "\"in.avi\" \"dir/out.avi\" /o /f15 /a10 /s2 /e9 /x4 /y2 /w32 /h24 /(64 /)48 /{3 /}16 /[120 /]1.5 /:10 "
      "/~1 /;10 /j500 /k2500 /m44 /r22050 /b16 /c2 /g8000 /l3 /n2 /q200 /i10 /$50 /u15 /&\"my pal.bmp\" /d2 "
      "/t1 /z202 /#1234",
      &s, &error))
      << error;
  EXPECT_EQ(s.input, "in.avi");
  EXPECT_EQ(s.output, "dir/out.avi");
  EXPECT_TRUE(s.overwrite);
  EXPECT_TRUE(s.video);
  EXPECT_EQ(s.input_num, 15);
  EXPECT_EQ(s.input_den, 1u);
  EXPECT_EQ(s.output_num, 10);
  EXPECT_EQ(s.output_den, 1u);
  EXPECT_EQ(s.start, 2);
  EXPECT_EQ(s.end, 9);
  EXPECT_EQ(s.window_x, 4);
  EXPECT_EQ(s.window_y, 2);
  EXPECT_EQ(s.window_width, 32);
  EXPECT_EQ(s.window_height, 24);
  EXPECT_EQ(s.scaled_width, 64);
  EXPECT_EQ(s.scaled_height, 48);
  EXPECT_EQ(s.contrast, 3);
  EXPECT_EQ(s.black, 16);
  EXPECT_EQ(s.brightness, 120);
  EXPECT_FLOAT_EQ(s.gamma, 1.5f);
  EXPECT_EQ(s.smooth, 10);
  EXPECT_EQ(s.Soften(), (10u * 256u) | ((10u * 256u) << 16));
  EXPECT_EQ(s.denoise, 1);
  // /;10: odd field (2) blended (8); /z202: box scaling, palette mode 2 (a new palette).
  EXPECT_EQ(s.flags, uint32_t{GFILE_FIELD_2 | GFILE_FIELD_BLEND | GFILE_FILTER_BOX | 2});
  EXPECT_TRUE(s.EightBit());
  EXPECT_EQ(s.sound_start, 500);
  EXPECT_EQ(s.sound_end, 2500);
  EXPECT_EQ(s.raw_offset, 44);
  EXPECT_EQ(s.rate, 22050);
  EXPECT_EQ(s.bits, 16);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.RawFormat(), 8000 * 8 + 2);  // 16-bit mono at 8000 Hz
  EXPECT_TRUE(s.sound);
  EXPECT_EQ(s.track, 2);
  EXPECT_EQ(s.colours, 200);
  EXPECT_EQ(s.palette_first, 10);
  EXPECT_EQ(s.rotate, 50);
  EXPECT_EQ(s.frames_per_palette, 15);
  EXPECT_EQ(s.palette_file, "my pal.bmp");
  EXPECT_EQ(s.palette_mode, 2);
  EXPECT_EQ(s.palette_source_mode, 1);
}

struct LineCase {
  const char* line;
  bool video, sound, eight_bit;
  int32_t track;
  const char* output;
  uint32_t flags;
};

TEST(QuabconvSettings, DialogLinesAndDefaults) {
  const LineCase cases[] = {
      // The remembered setting starts as a bare /z: nothing changed, the file's own rate and size.
      {"\"in.qab\" \"out.avi\" /z /#77", true, true, false, 0, "out.avi", 0},
      // "WAV file": video unchecked, audio checked with an empty track field.
      {"\"in.avi\" \"out.wav\" /v /n /#1", false, true, false, 0, "out.wav", 0},
      // Audio unchecked.
      {"\"in.avi\" \"out.avi\" /n-1", true, false, false, 0, "out.avi", 0},
      // Flic and GIF always take 256 colours; without a palette mode the existing palette is used.
      {"\"in.avi\" \"out.flc\"", true, true, true, 0, "out.flc", 1},
      {"\"in.avi\" \"pics.gif\" /z100", true, true, true, 0, "pics.gif", GFILE_FILTER_LINEAR | 1},
      {"\"in.avi\" \"out.flc\" /z3 /n1", true, true, true, 1, "out.flc", 3},
      // An output without extension is an AVI file; "/-o" cancels an earlier "/o".
      {"\"in.avi\" \"new\" /o /-o", true, true, false, 0, "new.avi", 0},
      // Bare names as a scheduler line writes them; names holding "/" are quoted.
      {"in.avi \"/tmp/a b/out.png\" /;1", true, true, false, 0, "/tmp/a b/out.png", GFILE_FIELD_1},
  };
  for (const LineCase& c : cases) {
    Settings s;
    std::string error;
    ASSERT_TRUE(ParseSettings(c.line, &s, &error)) << c.line << ": " << error;
    EXPECT_EQ(s.video, c.video) << c.line;
    EXPECT_EQ(s.sound, c.sound) << c.line;
    EXPECT_EQ(s.EightBit(), c.eight_bit) << c.line;
    EXPECT_EQ(s.track, c.track) << c.line;
    EXPECT_EQ(s.output, c.output) << c.line;
    EXPECT_EQ(s.flags, c.flags) << c.line;
    EXPECT_FALSE(s.overwrite) << c.line;
    EXPECT_EQ(s.RawFormat(), 0) << c.line;
  }
}

TEST(QuabconvSettings, RefusedLines) {
  const char* const lines[] = {
      "",                                        // no input
      "\"in.avi\"",                              // no output
      "\"in.avi\" /o",                           // no output, a switch in its place
      "\"a.avi\" \"b.avi\" \"c.avi\"",           // a third name
      "\"in.avi\" \"out.avi\" /p3",              // a switch the converter does not know
      "\"in.avi\" \"out.mov\"",                  // an output type it does not write
      "\"in.avi\" \"out.avi\" /v",               // no video into a movie
      "\"in.avi\" \"out.wav\" /n-1",             // no sound into a WAV file
      "\"in.avi\" \"out.avi\" /b12",             // sound formats
      "\"in.avi\" \"out.avi\" /c3",
      "\"in.avi\" \"out.avi\" /l7",
      "\"in.avi\" \"out.avi\" /j-5",
      "\"in.avi\" \"out.avi\" /d3",
  };
  for (const char* line : lines) {
    Settings s;
    std::string error;
    EXPECT_FALSE(ParseSettings(line, &s, &error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST(QuabconvSettings, CommandTextFromArguments) {
  // The shell's arguments become command text by the suite's rule: paths are names, the rest switches.
  const tool::ToolInfo info = {"quabconv", "", ""};
  std::vector<std::string> args = {"quabconv", "/tmp/in.avi", "/tmp/out.png", "/o", "/s3/e4", "/(-1;2"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  const auto text = tool::CommandText(info, static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(text);
  Settings s;
  std::string error;
  ASSERT_TRUE(ParseSettings(*text, &s, &error)) << *text << ": " << error;
  EXPECT_EQ(s.input, "/tmp/in.avi");
  EXPECT_EQ(s.output, "/tmp/out.png");
  EXPECT_TRUE(s.overwrite);
  EXPECT_EQ(s.start, 3);
  EXPECT_EQ(s.end, 4);
  EXPECT_EQ(s.scaled_width, -1500);  // half the source width
}

}  // namespace
}  // namespace mox::quabconv
