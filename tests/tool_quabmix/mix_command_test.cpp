// The mixers' command line: lines as the mixer dialogs compose them give the intended settings, and
// lines that make no sense are usage errors.
#include "tools/mixing/mix_command.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mox::tool {
namespace {

// The first line carries every switch of the dialog at once. The table after it varies one matter
// per row: level, removal, video offset, forced rate and raw layout. In that table a rate_num of 0
// stands for a line that sets no rate.
TEST(MixCommand, DialogLinesGiveTheirSettings) {
  std::string why;
  // Every switch of the dialog, in the order it writes them, plus the launcher's window handle.
  const auto all = ParseMixCommand(
      "\"/m/v.qab\" \"/m/my sound.wav\" \"/m/New_v.qab\" /o /p /l104 /t2 /f15 /n-500 /r22050 /b16 /c2 /d8000 "
      "/s100 /e900 /i2 /k44 /y3 /#1234",
      Mixer::kQuab, &why);
  ASSERT_TRUE(all) << why;
  EXPECT_EQ(all->video, "/m/v.qab");
  // The video name holds no "|", so there is no offset. The "player|1024" row below shows a name
  // whose part after "|" becomes an offset of 1024.
  EXPECT_EQ(all->video_offset, 0);
  EXPECT_EQ(all->sound, "/m/my sound.wav");
  EXPECT_FALSE(all->remove);
  EXPECT_EQ(all->output, "/m/New_v.qab");
  EXPECT_TRUE(all->overwrite);
  EXPECT_TRUE(all->loop);
  EXPECT_EQ(all->level, 104);
  // track is optional and only /t engages it. The table checks the same rule by looking for "/t"
  // in each line.
  ASSERT_TRUE(all->track);
  EXPECT_EQ(*all->track, 2);
  EXPECT_TRUE(all->force_rate);
  EXPECT_EQ(all->rate_num, 15);
  EXPECT_EQ(all->rate_den, 1u);
  // /n-500 is kept as a negative start frame. LeadMilliseconds turns such a start into a lead of
  // silence, as the last test shows.
  EXPECT_EQ(all->start_frame, -500);
  EXPECT_EQ(all->out_rate, 22050);
  EXPECT_EQ(all->out_bits, 16);
  EXPECT_EQ(all->out_channels, 2);
  EXPECT_EQ(all->start_ms, 100);
  EXPECT_EQ(all->end_ms, 900);
  EXPECT_EQ(all->input_track, 2);
  // raw_format packs the raw rate times 8 plus the /y value less one. /d8000 with /y3 gives 8000 *
  // 8 + 2 = 64002. The rows with /y5 and /Y2 follow the same rule.
  EXPECT_EQ(all->raw_format, 8000 * 8 + 2);
  EXPECT_EQ(all->raw_offset, 44u);

  struct Case {
    const char* line;
    Mixer mixer;
    int32_t level;
    bool remove;
    int64_t offset;
    int32_t rate_num;
    uint32_t rate_den;
    int32_t raw_format;
  };
  // The first rows show the default levels: 4 for Quab and 104 for Kivo. /f29.97 becomes 2997/100,
  // and /f30000;1001 stays that fraction.
  const Case cases[] = {
      {"\"v.qab\" \"s.wav\" \"o.qab\"", Mixer::kQuab, 4, false, 0, 0, 1, 0},
      {"\"v.kvo\" \"s.wav\" \"o.kvo\" /l104", Mixer::kKivo, 104, false, 0, 0, 1, 0},
      {"\"v.kvo\" \"s.wav\" \"o.kvo\"", Mixer::kKivo, 104, false, 0, 0, 1, 0},
      {"\"v.kvo\" \"s.wav\" \"o.kvo\" /l204 /f29.97", Mixer::kKivo, 204, false, 0, 2997, 100, 0},
      {"\"v.qab\" \"-\" \"o.qab\" /t3", Mixer::kQuab, 4, true, 0, 0, 1, 0},
      {"\"player|1024\" \"s.wav\" \"o.qab\" /f30000;1001", Mixer::kQuab, 4, false, 1024, 30000, 1001, 0},
      // Raw rate and skip without a raw layout mean nothing; the default raw rate with one.
      {"\"v.kvo\" \"s.raw\" \"o.kvo\" /l4 /d8000 /k12", Mixer::kKivo, 4, false, 0, 0, 1, 0},
      {"\"v.kvo\" \"s.raw\" \"o.kvo\" /l4 /y5", Mixer::kKivo, 4, false, 0, 0, 1, 11025 * 8 + 4},
      // Any order, any case.
      {"\"v.qab\" \"s.wav\" \"o.qab\" /Y2 /L7 /D16000", Mixer::kQuab, 7, false, 0, 0, 1, 16000 * 8 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto s = ParseMixCommand(c.line, c.mixer, &why);
    ASSERT_TRUE(s) << why;
    EXPECT_EQ(s->level, c.level);
    EXPECT_EQ(s->remove, c.remove);
    EXPECT_EQ(s->video_offset, c.offset);
    // force_rate must be set exactly when the row lists a rate, and the fraction is compared only
    // then.
    EXPECT_EQ(s->force_rate, c.rate_num != 0);
    if (c.rate_num) {
      EXPECT_EQ(s->rate_num, c.rate_num);
      EXPECT_EQ(s->rate_den, c.rate_den);
    }
    EXPECT_EQ(s->raw_format, c.raw_format);
    EXPECT_EQ(s->track.has_value(), std::string(c.line).find("/t") != std::string::npos);
  }
}

// Each line must fail and leave a non-empty reason. The lines have too few or too many names, an
// unknown switch, a level or track beyond what that mixer takes, or layout 5, which Kivo accepts
// but Quab refuses. Others have a bad sample size, channel count, rate or frame rate, or an offset
// after "|" that is not a number.
TEST(MixCommand, NonsenseIsAUsageError) {
  const struct {
    const char* line;
    Mixer mixer;
  } cases[] = {
      {"", Mixer::kQuab},
      {"\"v.qab\" \"s.wav\"", Mixer::kQuab},
      {"\"v.qab\" \"s.wav\" /o", Mixer::kQuab},
      {"\"v.qab\" \"s.wav\" \"o.qab\" \"x.qab\"", Mixer::kQuab},
      {"\"v.qab\" \"s.wav\" \"o.qab\" /q", Mixer::kQuab},
      {"\"v.qab\" \"s.wav\" \"o.qab\" /l200", Mixer::kQuab},
      {"\"v.kvo\" \"s.wav\" \"o.kvo\" /l300", Mixer::kKivo},
      {"\"v.kvo\" \"s.wav\" \"o.kvo\" /t8", Mixer::kKivo},
      {"\"v.kvo\" \"s.wav\" \"o.kvo\" /t0", Mixer::kKivo},
      {"\"v.qab\" \"s.raw\" \"o.qab\" /y5", Mixer::kQuab},
      {"\"v.qab\" \"s.wav\" \"o.qab\" /b12", Mixer::kQuab},
      {"\"v.qab\" \"s.wav\" \"o.qab\" /c3", Mixer::kQuab},
      {"\"v.qab\" \"s.wav\" \"o.qab\" /r70000", Mixer::kQuab},
      {"\"v.qab\" \"s.wav\" \"o.qab\" /f0", Mixer::kQuab},
      {"\"v.qab|x1\" \"s.wav\" \"o.qab\"", Mixer::kQuab},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseMixCommand(c.line, c.mixer, &why)) << c.line;
    EXPECT_FALSE(why.empty()) << c.line;
  }
}

// A negative start is taken as milliseconds of lead directly: -500 gives 500. A positive start
// frame n gives n - 1 frame durations, where 10000 stands for 100 ms. So 4 with 10000 gives 3 *
// 100 = 300, and frames 0 and 1 give no lead.
TEST(MixCommand, StartFrameGivesTheLead) {
  EXPECT_EQ(LeadMilliseconds(0, 6667), 0);
  EXPECT_EQ(LeadMilliseconds(1, 6667), 0);
  EXPECT_EQ(LeadMilliseconds(-500, 6667), 500);
  EXPECT_EQ(LeadMilliseconds(4, 10000), 300);  // three frames of 100 ms
}

}  // namespace
}  // namespace mox::tool
