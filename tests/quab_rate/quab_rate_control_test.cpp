// Rate control: sharing by difficulty, floors, cap, the bank and its limits, the cost model's
// step, and the totals over a long run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "quab/encode/rate/quab_difficulty.hpp"
#include "quab/encode/rate/quab_rate_control.hpp"

namespace mox {
namespace {

QuabPicture Noise(uint32_t w, uint32_t h, uint32_t seed, int levels = 256) {
  QuabPicture pic(QuabPictureGeometry::For(w, h), false);
  std::mt19937 rng(seed);
  for (auto& plane : pic.plane) {
    for (auto& v : plane) v = static_cast<uint8_t>(rng() % levels);
  }
  return pic;
}

// Every sample + 128: the same histogram under other names, so the same entropy, and every sample
// differs from the original by more than 2.
QuabPicture Relabelled(const QuabPicture& pic) {
  QuabPicture out = pic;
  for (auto& plane : out.plane) {
    for (auto& v : plane) v = static_cast<uint8_t>(v + 128);
  }
  return out;
}

QuabRateFrame Frame(const QuabPicture& pic, int32_t target, int32_t maximum, bool key, int64_t number = -1) {
  return {&pic, number, target, maximum, key};
}

// One compression call over `window` compressing its first `n` frames; each frame is written with
// size(budget) bytes. Returns the budgets.
std::vector<int64_t> Call(QuabRateControl& rc, const std::vector<QuabRateFrame>& window, const QuabPicture* previous,
                          size_t n, int64_t sound, const std::function<int64_t(int64_t)>& size) {
  rc.Begin(window, previous, previous ? window[0].number - 1 : -1);
  std::vector<int64_t> budgets;
  for (size_t i = 0; i < n; ++i) {
    budgets.push_back(rc.NextBudget(sound));
    rc.Written(size(budgets.back()));
  }
  rc.End();
  return budgets;
}

const auto kExact = [](int64_t budget) { return budget; };

TEST(QuabRateControl, IdenticalInterFramesShareEvenly) {
  // No frame differs from the one before: every E is 0, and the window's 10000 bytes go out
  // evenly whatever the targets, each frame's share being what is left over the frames left.
  const QuabPicture pic = Noise(64, 48, 1);
  QuabRateControl rc(pic.geometry, 0);
  const std::vector<QuabRateFrame> window = {Frame(pic, 1000, 100000, false), Frame(pic, 2000, 100000, false),
                                             Frame(pic, 3000, 100000, false), Frame(pic, 4000, 100000, false)};
  EXPECT_EQ(Call(rc, window, &pic, 4, 0, kExact), (std::vector<int64_t>{2500, 2500, 2500, 2500}));
  for (size_t i = 0; i < window.size(); ++i) EXPECT_EQ(rc.difficulty(i), 0);
  EXPECT_EQ(rc.bank(), 0);
  // Sound set aside first: (10000 - 2000) / 4.
  EXPECT_EQ(Call(rc, window, &pic, 1, 2000, kExact), (std::vector<int64_t>{2000}));
}

TEST(QuabRateControl, KeyFrameDrawsOneAndAHalfTimesItsEntropyShare) {
  // A key frame and an inter frame of the same entropy: E = 3/2 H and H.
  const QuabPicture key = Noise(64, 48, 2, 16), inter = Relabelled(key);
  QuabRateControl rc(key.geometry, 0);
  const int64_t h = QuabFrameDifficulty(inter, &key, false, 0);
  ASSERT_GT(h, 0);
  const std::vector<int64_t> budgets =
      Call(rc, {Frame(key, 5000, 100000, true), Frame(inter, 5000, 100000, false)}, nullptr, 2, 0, kExact);
  EXPECT_EQ(rc.difficulty(0), h * 3 / 2);
  EXPECT_EQ(rc.difficulty(1), h);
  EXPECT_EQ(budgets[0], 10000 * (h * 3 / 2) / (h * 3 / 2 + h));  // 6000 when 3/2 is exact
  EXPECT_EQ(budgets[1], 10000 - budgets[0]);
  EXPECT_NEAR(double(budgets[0]) / double(budgets[1]), 1.5, 0.002);
}

TEST(QuabRateControl, TargetOfTenThousandNeverGetsBelowOneThousand) {
  const QuabPicture pic = Noise(64, 48, 3);
  const QuabPicture next = Relabelled(pic);
  QuabRateControl rc(pic.geometry, 0);
  // Frames ten times too large drive the bank to its lower limit, minus the window's targets.
  for (int i = 0; i < 5; ++i) {
    Call(rc, {Frame(next, 10000, 50000, false), Frame(pic, 10000, 50000, false)}, &pic, 1, 0,
         [](int64_t) { return int64_t{100000}; });
  }
  EXPECT_EQ(rc.bank(), -20000);
  struct Case {
    int64_t sound;
    int32_t maximum;
    int64_t expect;
  } cases[] = {{0, 50000, 1000}, {1000000, 50000, 1000}, {0, 600, 600}, {1000000, 0, 0}, {0, -5, 0}};
  for (const Case& c : cases) {
    QuabRateControl copy = rc;
    EXPECT_EQ(Call(copy, {Frame(next, 10000, c.maximum, false), Frame(pic, 10000, 50000, false)}, &pic, 1, c.sound,
                   kExact)[0],
              c.expect)
        << c.sound << " " << c.maximum;
  }
}

TEST(QuabRateControl, SoundBeyondTheTargetsLeavesTheFloors) {
  // 640x480: Y has 4800 blocks and 1200 areas, each chroma plane 1200 and 300, alpha as Y. At the
  // starting block type costs (Y 435, chroma 307, alpha 332, in 1/256 bit) twice one type value
  // each is (435 * 6000 + 307 * 1500 * 2) / 1024 = 3448 bytes; grayscale 2548; with alpha 5393.
  const QuabPictureGeometry g = QuabPictureGeometry::For(640, 480);
  QuabPicture pic(g, true);
  struct Case {
    uint32_t flags;
    int32_t target;
    int64_t expect;
  } cases[] = {
      {0, 1000, 3448},
      {kQuabPictureGrayscale, 1000, 2548},
      {kQuabPictureAlpha, 1000, 5393},
      {0, 100000, 10000},  // the target's tenth is the higher floor
  };
  for (const Case& c : cases) {
    QuabRateControl rc(g, c.flags);
    EXPECT_EQ(rc.BlockTypeFloor(), c.flags == 0 ? 3448 : c.expect);
    EXPECT_EQ(Call(rc, {Frame(pic, c.target, 1 << 30, true)}, nullptr, 1, 1 << 30, kExact)[0], c.expect) << c.flags;
  }
}

TEST(QuabRateControl, FloorUsesTheBlockTypeCostAfterTheStep) {
  // Y's block type history is (17, 10) four times: 435. A plane that coded 11 values in 60 bits
  // replaces the newest pair with (60, 12): 256 * 111 / 42 = 676. The step before the next frame
  // drops the oldest pair and repeats the newest: 256 * 154 / 44 = 896. Grayscale 640x480 has
  // 6000 blocks and areas: floors 3960 before the step and 5250 after it.
  const QuabPictureGeometry g = QuabPictureGeometry::For(640, 480);
  QuabPicture pic(g, false);
  QuabRateControl rc(g, kQuabPictureGrayscale);
  QuabElementStats stats;
  stats.bits[kQuabElemBlockType] = 60;
  stats.values[kQuabElemBlockType] = 11;
  rc.costs().Learn(kQuabPlaneY, stats, 0, 0);
  EXPECT_EQ(rc.BlockTypeFloor(), 3960);
  EXPECT_EQ(Call(rc, {Frame(pic, 1000, 1 << 30, true)}, nullptr, 1, 1 << 30, kExact)[0], 5250);
  EXPECT_EQ(rc.BlockTypeFloor(), 5250);
}

TEST(QuabRateControl, BankStaysWithinTheWindowTarget) {
  // Frames far smaller (or larger) than their targets would pile up savings (or debt) without
  // end; after every call the bank is within the window's target sum.
  const QuabPicture a = Noise(64, 48, 5), b = Relabelled(a);
  for (const int64_t size : {int64_t{10}, int64_t{1000000}}) {
    QuabRateControl rc(a.geometry, 0);
    for (int i = 0; i < 20; ++i) {
      const QuabPicture& cur = i % 2 ? b : a;
      const QuabPicture& nxt = i % 2 ? a : b;
      Call(rc, {Frame(cur, 1000, 100000, i == 0), Frame(nxt, 1500, 100000, false), Frame(cur, 2500, 100000, false)},
           i ? &nxt : nullptr, 1, 0, [&](int64_t) { return size; });
      EXPECT_LE(std::abs(rc.bank()), 5000);
    }
    EXPECT_EQ(rc.bank(), size < 1000 ? 5000 : -5000);
  }
}

// A movie of changing pictures, compressed through a coder whose frames miss their budgets by up
// to 30 % either way, with a sound track taking about 600 bytes a frame (the allowance estimates
// 640). The bank steers the total back to the sum of the targets.
TEST(QuabRateControl, LongRunStaysNearTheTargetSum) {
  constexpr int kFrames = 400, kWindow = 8;
  std::vector<QuabPicture> pictures;
  for (int i = 0; i < kFrames; ++i) pictures.push_back(Noise(64, 48, 100 + i, 4 + (i * 37) % 200));
  std::mt19937 rng(9);
  QuabRateControl rc(pictures[0].geometry, 0);
  std::vector<QuabRateFrame> window;
  int64_t total_target = 0, total_size = 0;
  int next = 0;
  const auto target = [](int i) { return 4000 + (i % 50) * 40; };
  const auto size = [&](int64_t budget) {
    const int64_t z = budget * (70 + int64_t(rng() % 61)) / 100 + 600;
    total_size += z;
    return z;
  };
  for (int i = 0; i < kFrames; ++i) {
    window.push_back(Frame(pictures[i], target(i), 30000, i % 60 == 0, i));
    total_target += target(i);
    if (window.size() < kWindow && i + 1 < kFrames) continue;
    const size_t n = i + 1 < kFrames ? 1 : window.size();
    const QuabPicture* previous = next ? &pictures[next - 1] : nullptr;
    rc.Begin(window, previous, next - 1);
    for (size_t k = 0; k < n; ++k) {
      const int64_t budget = rc.NextBudget(640 * int64_t{rc.frames_ahead()});
      EXPECT_GE(budget, target(next) / 10);
      rc.Written(size(budget));
      ++next;
    }
    rc.End();
    window.erase(window.begin(), window.begin() + static_cast<ptrdiff_t>(n));
  }
  ASSERT_EQ(next, kFrames);
  const int64_t window_target = kWindow * 6000;
  EXPECT_LE(std::abs(total_size - total_target), window_target) << total_size << " vs " << total_target;
}

TEST(QuabRateControl, RemeasuredAndRememberedDifficultiesAgree) {
  // Sliding a window with frame numbers reuses earlier measurements; without numbers every call
  // measures again. Both give the same difficulties and budgets.
  std::vector<QuabPicture> pictures;
  for (int i = 0; i < 12; ++i) pictures.push_back(Noise(64, 48, 200 + i, 2 + 20 * (i % 5)));
  QuabRateControl remembered(pictures[0].geometry, 0), measured(pictures[0].geometry, 0);
  for (int first = 0; first + 4 <= 12; ++first) {
    std::vector<QuabRateFrame> numbered, plain;
    for (int i = first; i < first + 4; ++i) {
      numbered.push_back(Frame(pictures[i], 3000, 9000, i % 3 == 0, i));
      plain.push_back(Frame(pictures[i], 3000, 9000, i % 3 == 0));
    }
    const QuabPicture* previous = first ? &pictures[first - 1] : nullptr;
    remembered.Begin(numbered, previous, first - 1);
    measured.Begin(plain, previous, -1);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(remembered.difficulty(i), measured.difficulty(i)) << first << " " << i;
    const int64_t b = remembered.NextBudget(0);
    ASSERT_EQ(b, measured.NextBudget(0));
    remembered.Written(b + 100);
    measured.Written(b + 100);
    remembered.End();
    measured.End();
  }
}

}  // namespace
}  // namespace mox
