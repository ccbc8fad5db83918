// Greedy allocation over block hulls: hand-made cases with known outcomes, and random cases
// checked against a plain step-by-step simulation of the same rule.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "quab/encode/allocate/quab_allocate.hpp"

namespace mox {
namespace {

QuabHull Hull(std::initializer_list<std::pair<uint32_t, uint32_t>> points) {  // (size, error)
  QuabHull h;
  for (auto [size, error] : points) {
    h.point[h.count].size = size;
    h.point[h.count].error = error;
    ++h.count;
  }
  return h;
}

struct Outcome {
  std::vector<uint8_t> chosen;
  int64_t charged;
};

Outcome Allocate(const std::vector<QuabHull>& hulls, QuabBudget budget) {
  std::vector<const QuabHull*> ptrs;
  for (const QuabHull& h : hulls) ptrs.push_back(&h);
  Outcome o{std::vector<uint8_t>(hulls.size(), 0xEE), 0};
  o.charged = QuabAllocate(ptrs, budget, o.chosen);
  return o;
}

QuabBudget Units(int64_t units) { return {units, false}; }

TEST(QuabAllocate, BudgetsFromBytes) {
  const struct {
    int64_t bytes, units;
    bool unlimited;
  } cases[] = {
      {-5, 0, false}, {0, 0, false}, {10, 20480, false}, {1048575, 1048575LL * 2048, false},
      {1048576, 0, true}, {1LL << 40, 0, true},
  };
  for (const auto& c : cases) {
    const QuabBudget b = QuabBudget::FromBytes(c.bytes);
    EXPECT_EQ(b.unlimited, c.unlimited) << c.bytes;
    if (!c.unlimited) {
      EXPECT_EQ(b.units, c.units) << c.bytes;
    }
  }
}

TEST(QuabAllocate, HandMadeHulls) {
  // A: slopes 5 then 1; B: slopes 7 then 1; C: one point. Points 0 cost 100 + 50 + 30 = 180,
  // the last points 400 + 250 + 30 = 680.
  const QuabHull a = Hull({{100, 1000}, {200, 500}, {400, 300}});
  const QuabHull b = Hull({{50, 800}, {150, 100}, {250, 0}});
  const QuabHull c = Hull({{30, 70}});
  const struct {
    const char* what;
    std::vector<QuabHull> hulls;
    QuabBudget budget;
    std::vector<uint8_t> chosen;
    int64_t charged;
  } cases[] = {
      {"no budget", {a, b, c}, Units(0), {0, 0, 0}, 180},
      {"negative budget", {a, b, c}, Units(-1000), {0, 0, 0}, 180},
      {"budget below the first points", {a, b, c}, Units(100), {0, 0, 0}, 180},
      {"unlimited", {a, b, c}, QuabBudget::FromBytes(kQuabNoLimitBytes), {2, 2, 0}, 680},
      {"exactly the first point", {a, b, c}, Units(180), {0, 0, 0}, 180},
      {"exactly one step", {a, b, c}, Units(280), {0, 1, 0}, 280},
      {"one unit more overdraws on the next step", {a, b, c}, Units(281), {1, 1, 0}, 380},
      {"equal slopes go to the lower index", {a, b, c}, Units(381), {2, 1, 0}, 580},
      {"equal slopes go to the lower index (swapped)", {b, a, c}, Units(381), {2, 1, 0}, 480},
      {"enough for everything", {a, b, c}, Units(680), {2, 2, 0}, 680},
      {"more than enough", {a, b, c}, Units(100000), {2, 2, 0}, 680},
      {"no blocks", {}, Units(100), {}, 0},
  };
  for (const auto& k : cases) {
    const Outcome o = Allocate(k.hulls, k.budget);
    EXPECT_EQ(o.chosen, k.chosen) << k.what;
    EXPECT_EQ(o.charged, k.charged) << k.what;
  }
}

TEST(QuabAllocate, StepsThatAddNoSizeHaveTheLargestSlope) {
  // C's first step adds nothing: it goes before A's steep step, which then overdraws; had A gone
  // first, nothing would be left for C.
  const QuabHull a = Hull({{10, 1000}, {12, 0}});
  const QuabHull c = Hull({{10, 50}, {10, 49}, {30, 0}});
  EXPECT_EQ(Allocate({a, c}, Units(21)).chosen, (std::vector<uint8_t>{1, 1}));
  // With nothing left over the first points, even a step that adds nothing waits.
  EXPECT_EQ(Allocate({a, c}, Units(20)).chosen, (std::vector<uint8_t>{0, 0}));
  // A free step behind a costly one comes right after it.
  const QuabHull b = Hull({{10, 50}, {20, 49}, {20, 48}});
  const struct {
    int64_t units;
    std::vector<uint8_t> chosen;
    int64_t charged;
  } cases[] = {{21, {1, 0}, 22}, {32, {1, 1}, 32}, {33, {1, 2}, 32}};
  for (const auto& k : cases) {
    const Outcome o = Allocate({a, b}, Units(k.units));
    EXPECT_EQ(o.chosen, k.chosen) << k.units;
    EXPECT_EQ(o.charged, k.charged) << k.units;
  }
}

TEST(QuabAllocate, SlopesAreComparedExactlyAtFullRange) {
  // Slopes 1 + 1/4294967294 and 1 + 1/4294967293: cross products beyond 64 bits decide.
  const QuabHull a = Hull({{0, 4294967295u}, {4294967294u, 0}});
  const QuabHull b = Hull({{0, 4294967294u}, {4294967293u, 0}});
  EXPECT_EQ(Allocate({a, b}, Units(1)).chosen, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(Allocate({b, a}, Units(1)).chosen, (std::vector<uint8_t>{1, 0}));
  const QuabHull a2 = Hull({{1, 4294967295u}, {4294967295u, 1}});  // equal slopes: lower index
  const QuabHull b2 = a2;
  EXPECT_EQ(Allocate({a2, b2}, Units(3)).chosen, (std::vector<uint8_t>{1, 0}));
}

// The rule, one step at a time: scan every block for the largest slope.
Outcome Simulate(const std::vector<QuabHull>& hulls, int64_t units) {
  Outcome o{std::vector<uint8_t>(hulls.size(), 0), 0};
  for (const QuabHull& h : hulls) o.charged += h.point[0].size;
  int64_t left = units - o.charged;
  while (left > 0) {
    int best = -1;
    __int128 best_gain = 0, best_cost = 0;
    for (size_t i = 0; i < hulls.size(); ++i) {
      const int at = o.chosen[i];
      if (at + 1 >= hulls[i].count) continue;
      const __int128 gain = int64_t{hulls[i].point[at].error} - hulls[i].point[at + 1].error;
      const __int128 cost = int64_t{hulls[i].point[at + 1].size} - hulls[i].point[at].size;
      bool better;
      if (best < 0) {
        better = true;
      } else if (cost <= 0 || best_cost <= 0) {
        better = cost <= 0 && best_cost > 0;
      } else {
        better = gain * best_cost > best_gain * cost;
      }
      if (better) best = static_cast<int>(i), best_gain = gain, best_cost = cost;
    }
    if (best < 0) break;
    ++o.chosen[best];
    left -= static_cast<int64_t>(best_cost);
    o.charged += static_cast<int64_t>(best_cost);
  }
  return o;
}

TEST(QuabAllocate, MatchesAStepByStepSimulationOnRandomHulls) {
  std::mt19937 rng(17);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Many small cases, then a few with many blocks of up to 32 points.
  for (int iter = 0; iter < 3020; ++iter) {
    const bool big = iter >= 3000;
    std::vector<QuabHull> hulls(big ? rnd(100, 300) : rnd(1, 9));
    int64_t total_min = 0, total_max = 0;
    for (QuabHull& h : hulls) {
      h.count = static_cast<uint8_t>(big ? rnd(1, kQuabMaxHull) : rnd(1, 6));
      uint32_t size = rnd(0, 50), error = rnd(1000, 2000);
      for (int k = 0; k < h.count; ++k) {
        h.point[k].size = size;
        h.point[k].error = error;
        // Small ranges make equal slopes common; now and then a step adds no size.
        size += rnd(0, 9) == 0 ? 0 : rnd(1, 12);
        error -= rnd(1, 30);
      }
      total_min += h.point[0].size;
      total_max += h.point[h.count - 1].size;
    }
    const int64_t units = rnd(0, 3) == 0 ? rnd(-10, 10) + total_min : rnd(0, static_cast<int>(total_max + 20));
    const Outcome got = Allocate(hulls, Units(units));
    const Outcome want = Simulate(hulls, units);
    ASSERT_EQ(got.chosen, want.chosen) << iter;
    ASSERT_EQ(got.charged, want.charged) << iter;
  }
}

}  // namespace
}  // namespace mox
