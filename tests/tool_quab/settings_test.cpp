// Command lines as the launcher's Quab compressor dialog composes them, read into settings.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "moxtools/gfile.h"
#include "tools/quab/settings/quab_settings.hpp"

namespace mox::tool::quab {
namespace {

// One command line, with a check that runs on the settings parsed from it.
struct Case {
  const char* line;
  std::function<void(const QuabSettings&)> check;
};

TEST(QuabSettings, DialogLinesReadToTheIntendedSettings) {
  const Case cases[] = {
      {"\"in.avi\" \"out.qab\" /d400000 /m3",
       [](const QuabSettings& s) {
         EXPECT_EQ(s.input, "in.avi");
         EXPECT_EQ(s.output, "out.qab");
         EXPECT_TRUE(s.sounds.empty());
         EXPECT_EQ(s.data_rate, 400000);
         EXPECT_EQ(s.peak_num, 3);
         EXPECT_EQ(s.peak_den, 1u);
         EXPECT_FALSE(s.overwrite);
         EXPECT_EQ(s.audio_level, 4);
         EXPECT_EQ(s.lookahead, 8);
         EXPECT_EQ(s.EncoderOptions(), 0);
         EXPECT_EQ(s.GFileFlags(), 0u);
       }},
      // Percent of the original, a fractional peak multiple, overwrite, no sound.
      {"in.avi out.qab /d150 /m2.5 /o /l-1",
       [](const QuabSettings& s) {
         EXPECT_EQ(s.data_rate, 150);
         EXPECT_EQ(s.peak_num, 5);
         EXPECT_EQ(s.peak_den, 2u);
         EXPECT_TRUE(s.overwrite);
         EXPECT_EQ(s.audio_level, -1);
       }},
      // Every control of the dialog set, in the order it builds them.
      {"\"clip 1.avi\" \"/tmp/out.qab\" /d250000 /m500000 /o /l104 /p16 /{10 /}16 /[120 /]1.5 /:5 /~1 /;9 /f30 "
       "/a15 /j40 /k60 /z1100 /i104 /x8 /y4 /w320 /h240 /(160 /)120 /s5 /e50 /r22050 /b16 /c2 "
       "/@\"*/tmp/QBAAAAAA.AAA\" /#1234",
       [](const QuabSettings& s) {
         EXPECT_EQ(s.input, "clip 1.avi");
         EXPECT_EQ(s.output, "/tmp/out.qab");
         EXPECT_EQ(s.data_rate, 250000);
         // With /m500000, peak_num holds the number as given rather than a multiple.
         EXPECT_EQ(s.peak_num, 500000);
         EXPECT_TRUE(s.overwrite);
         EXPECT_EQ(s.audio_level, 104);
         EXPECT_EQ(s.lookahead, 16);
         EXPECT_EQ(s.contrast, 10);
         EXPECT_EQ(s.black, 16);
         EXPECT_EQ(s.brightness, 120);
         EXPECT_FLOAT_EQ(s.gamma, 1.5f);
         EXPECT_EQ(s.smooth_percent, 5);
         // (5 * 256) | (5 * 256) << 16 = 1280 | 83886080 = 83887360: /:5 goes into both 16-bit
         // halves.
         EXPECT_EQ(s.Soften(), (5u * 256) | (5u * 256) << 16);
         EXPECT_TRUE(s.denoise);
         EXPECT_EQ(s.field_flags, uint32_t{GFILE_FIELD_1 | GFILE_FIELD_BLEND});
         EXPECT_EQ(s.input_num, 30);
         EXPECT_EQ(s.input_den, 1u);
         EXPECT_EQ(s.output_num, 15);
         EXPECT_EQ(s.output_den, 1u);
         EXPECT_EQ(s.key_change_percent, 40);
         EXPECT_EQ(s.key_interval, 60);
         EXPECT_TRUE(s.alpha);
         EXPECT_EQ(s.filter, 1);
         EXPECT_TRUE(s.grayscale);
         EXPECT_EQ(s.scale_mode, 4);
         // The expected option values add up as 1000 with alpha, 100 with grayscale and the /i
         // list index: 1000 + 100 + 4 = 1104 here, 1000 + 3 = 1003 for "/z1000 /i3", and 100 + 0 =
         // 100 for "/i107".
         EXPECT_EQ(s.EncoderOptions(), 1104);
         // In the expected flags, /;9 gives FIELD_1 with BLEND, filter 1 gives FILTER_LINEAR,
         // alpha gives QUICKTIME_FIRST, and scale mode 4 gives both HALVE_WIDTH and HALVE_HEIGHT.
         EXPECT_EQ(s.GFileFlags(), uint32_t{GFILE_FIELD_1 | GFILE_FIELD_BLEND | GFILE_FILTER_LINEAR |
                                            GFILE_QUICKTIME_FIRST | GFILE_HALVE_WIDTH | GFILE_HALVE_HEIGHT});
         EXPECT_EQ(s.window_x, 8);
         EXPECT_EQ(s.window_y, 4);
         EXPECT_EQ(s.window_width, 320);
         EXPECT_EQ(s.window_height, 240);
         EXPECT_EQ(s.width, 160);
         EXPECT_EQ(s.height, 120);
         EXPECT_EQ(s.start, 5);
         EXPECT_EQ(s.end, 50);
         EXPECT_EQ(s.sound_rate, 22050);
         EXPECT_EQ(s.sound_bits, 16);
         EXPECT_EQ(s.sound_channels, 2);
         EXPECT_EQ(s.hint_file, "/tmp/QBAAAAAA.AAA");
         EXPECT_TRUE(s.hint_is_temporary);
       }},
      // Odd lines win over even; box filter; height interlaced; 8-bit mono.
      {"a.avi b.qab /d400000 /m3 /;2 /z200 /i2 /b8 /c1",
       [](const QuabSettings& s) {
         EXPECT_EQ(s.field_flags, uint32_t{GFILE_FIELD_2});
         EXPECT_EQ(s.filter, 2);
         EXPECT_FALSE(s.alpha);
         EXPECT_EQ(s.scale_mode, 2);
         // /;2 gives FIELD_2 alone, filter 2 gives FILTER_BOX, and scale mode 2 gives only
         // HALVE_HEIGHT, with no alpha flag.
         EXPECT_EQ(s.GFileFlags(), uint32_t{GFILE_FIELD_2 | GFILE_FILTER_BOX | GFILE_HALVE_HEIGHT});
         EXPECT_EQ(s.sound_bits, 8);
         EXPECT_EQ(s.sound_channels, 1);
       }},
      // Alpha alone; width doubled; a list index past the list counts as none.
      {"a.tga b.qab /d400000 /m3 /z1000 /i3", [](const QuabSettings& s) {
         EXPECT_EQ(s.EncoderOptions(), 1003);
         // Scale mode 3 gives HALVE_WIDTH alone, and alpha still adds QUICKTIME_FIRST.
         EXPECT_EQ(s.GFileFlags(), uint32_t{GFILE_QUICKTIME_FIRST | GFILE_HALVE_WIDTH});
       }},
      {"a.tga b.qab /d400000 /m3 /i107", [](const QuabSettings& s) { EXPECT_EQ(s.EncoderOptions(), 100); }},
      // Default output name, separate sound files, processors, sound track, scaled size by aspect.
      {"\"/v/clip.avi\" \"/v/out.qab\" \"/s/a.wav\" \"/s/b.flac\" /n2 /t2 /(-1 /)240", [](const QuabSettings& s) {
         ASSERT_EQ(s.sounds.size(), 2u);
         EXPECT_EQ(s.sounds[1], "/s/b.flac");
         EXPECT_EQ(s.cpus, 2);
         EXPECT_EQ(s.sound_track, 2);
         EXPECT_EQ(s.width, -1);
         EXPECT_EQ(s.height, 240);
       }},
      {"\"/v/f??.bmp*0-29\"", [](const QuabSettings& s) { EXPECT_EQ(s.output, "/v/f.qab"); }},
      {"\"/v/clip.qab\" /d400000", [](const QuabSettings& s) { EXPECT_EQ(s.output, "/v/New_clip.qab"); }},
  };
  // Each line is parsed into fresh settings, and a failed parse stops only that case, with the
  // reason shown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QuabSettings s;
    std::string error;
    ASSERT_TRUE(ParseQuabCommand(c.line, &s, &error)) << error;
    c.check(s);
  }
}

// Each bad line must be refused, and the error text must contain the part given, usually the name
// of the out-of-range switch.
TEST(QuabSettings, WrongUsageIsRefusedWithAReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "no input"},
      {"/d400000", "no input"},
      {"a.avi b.qab /v3", "unknown switch text: /v3"},
      {"a.avi b.qab /l300", "/l"},
      {"a.avi b.qab /p99", "/p"},
      {"a.avi b.qab /d0", "/d"},
      {"a.avi b.qab /j120", "/j"},
      {"a.avi b.qab /n40", "/n"},
      {"a.avi b.qab /b12", "/b"},
      {"a.avi b.qab /c3", "/c"},
  };
  for (const auto& [line, reason] : cases) {
    SCOPED_TRACE(line);
    QuabSettings s;
    std::string error;
    EXPECT_FALSE(ParseQuabCommand(line, &s, &error));
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace mox::tool::quab
