// Fetching a track's PCM: lead, the track's end, looping input, repeat, inputs that give nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kivocomp/csfile/track_fetch.hpp"

namespace mox::csfile {
namespace {

// An input in memory: bytes 1, 2, 3, ... (8-bit mono unless a block is given).
struct MemoryInput {
  std::vector<uint8_t> data;
  size_t at = 0;
  uint32_t block = 1;
  uint32_t most = 0xFFFFFFFFu;  // largest read answered at once
  bool empty_after_restart = false;
  int restarts = 0;

  uint32_t read(uint8_t* dst, uint32_t n) {
    size_t take = std::min<size_t>({n, data.size() - at, most});
    take -= take % block;
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), take, dst);
    at += take;
    return static_cast<uint32_t>(take);
  }
  void restart() {
    ++restarts;
    at = 0;
    if (empty_after_restart) data.clear();
  }
};

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
  return v;
}

// Renders fetched bytes: "S" for silence (0x80), digits for input bytes.
std::string render(const std::vector<uint8_t>& v) {
  std::string s;
  for (uint8_t b : v) s += b == 0x80 ? 'S' : static_cast<char>(b < 10 ? '0' + b : 'a' + b - 10);
  return s;
}

struct Case {
  const char* what;
  uint32_t lead, track, input;
  bool loop, repeat;
  std::vector<uint32_t> asks;
  std::vector<std::string> want;  // per call
};

TEST(CsfileFetch, ShapesTheTrack) {
  const Case cases[] = {
      {"lead then input", 3, 8, 5, false, false, {4, 4, 4}, {"SSS1", "2345", ""}},
      {"track shorter than the input is cut", 0, 3, 5, false, false, {2, 2, 2}, {"12", "3", ""}},
      {"input shorter than the track: silence to the end", 0, 8, 5, false, false, {6, 6}, {"12345S", "SS"}},
      {"looping input starts over inside the chunk", 0, 12, 5, true, false, {12}, {"123451234512"}},
      {"loop and lead", 2, 9, 3, true, false, {5, 5}, {"SS123", "1231"}},
      {"repeat restores lead and track", 1, 4, 5, false, true, {6, 6}, {"S123S1", "23S123"}},
      {"repeat asks for no more than one track", 0, 2, 5, false, true, {10}, {"1212"}},
      {"repeat with silence to the track's end", 0, 4, 2, false, true, {6}, {"12SS12"}},
      {"nothing to deliver", 0, 0, 5, true, true, {8}, {""}},
      {"lead longer than the input", 4, 6, 2, false, false, {3, 3, 3}, {"SSS", "S12", ""}},
  };
  for (const Case& c : cases) {
    MemoryInput in;
    in.data = counting(c.input);
    TrackPosition pos;
    pos.lead = pos.lead_left = c.lead;
    pos.track = pos.track_left = c.track;
    pos.silence = 0x80;
    pos.loop_input = c.loop;
    pos.repeat = c.repeat;
    for (size_t i = 0; i < c.asks.size(); ++i) {
      std::vector<uint8_t> out(c.asks[i], 0xEE);
      const uint32_t got = fetch_track(pos, in, out.data(), c.asks[i]);
      out.resize(got);
      EXPECT_EQ(render(out), c.want[i]) << c.what << ", call " << i;
    }
  }
}

TEST(CsfileFetch, PartialReadsAreCompletedAndBlocksKept) {
  MemoryInput in;
  in.data = counting(40);
  in.block = 4;
  in.most = 6;  // answers 4 bytes at a time
  TrackPosition pos;
  pos.track = pos.track_left = 40;
  pos.block = 4;
  std::vector<uint8_t> out(64, 0xEE);
  EXPECT_EQ(fetch_track(pos, in, out.data(), 27), 24u);  // rounded down to whole blocks
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 24), counting(24));
  EXPECT_EQ(out[24], 0xEE);
  EXPECT_EQ(pos.track_left, 16u);
}

// An input that gives nothing after a restart must not keep the loop going: the rest of the track
// is silence, and every call ends.
TEST(CsfileFetch, LoopingInputThatGivesNothingEnds) {
  struct Dead {
    uint32_t input;
    bool repeat;
    uint32_t ask;
    std::string want;
  };
  const Dead cases[] = {
      {0, false, 100, "SSSSSSSS"},
      {3, false, 100, "123SSSSS"},
      {0, true, 20, "SSSSSSSSSSSSSSSS"},  // repeat: one more track at most
      {3, true, 20, "123SSSSSSSSSSSSS"},
  };
  for (const Dead& c : cases) {
    MemoryInput in;
    in.data = counting(c.input);
    in.empty_after_restart = true;
    TrackPosition pos;
    pos.track = pos.track_left = 8;
    pos.silence = 0x80;
    pos.loop_input = true;
    pos.repeat = c.repeat;
    std::vector<uint8_t> out(c.ask, 0xEE);
    const uint32_t got = fetch_track(pos, in, out.data(), c.ask);
    out.resize(got);
    EXPECT_EQ(render(out), c.want) << c.input << " " << c.repeat;
    EXPECT_LE(in.restarts, 4);
  }
}

TEST(CsfileFetch, SilenceIsTheSilenceByte) {
  for (uint8_t silence : {uint8_t{0x80}, uint8_t{0x00}}) {
    MemoryInput in;
    in.data = std::vector<uint8_t>(8, 0x11);
    TrackPosition pos;
    pos.lead = pos.lead_left = 4;
    pos.track = pos.track_left = 16;
    pos.block = 4;
    pos.silence = silence;
    std::vector<uint8_t> out(16, 0xEE);
    ASSERT_EQ(fetch_track(pos, in, out.data(), 16), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], (i >= 4 && i < 12) ? 0x11 : silence) << i;
  }
}

}  // namespace
}  // namespace mox::csfile
