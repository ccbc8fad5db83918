// Stage runner and worker count: every item exactly once, on at most the allowed threads, with the
// pool reused across stages; the worker count's set and query rules.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "quab/encode/stages/quab_stages.hpp"

namespace mox {
namespace {

// Runs one stage and checks that each item ran once, on no more threads than allowed, and only
// on the caller's thread when one thread is enough.
void RunAndCheck(QuabStageRunner& runner, uint32_t items, int workers) {
  std::vector<std::atomic<int>> seen(items);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  runner.Run(items, workers, [&](uint32_t i) {
    seen[i].fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  for (uint32_t i = 0; i < items; ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i << " of " << items << ", " << workers << " workers";
  EXPECT_LE(threads.size(), static_cast<size_t>(std::min<int64_t>(std::max(workers, 1), items)));
  if (workers <= 1 || items <= 1) {
    EXPECT_TRUE(threads.empty() || (threads.size() == 1 && *threads.begin() == std::this_thread::get_id()));
  }
}

TEST(QuabStages, EveryItemRunsExactlyOnce) {
  for (int workers : {1, 2, 3, 8, 32}) {
    QuabStageRunner runner;  // a fresh pool for each worker count
    for (uint32_t items : {0u, 1u, 2u, 31u, 1000u}) {
      RunAndCheck(runner, items, workers);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(QuabStages, OneRunnerServesManyStagesOfAnySize) {
  QuabStageRunner runner;
  const int workers[] = {4, 1, 32, 2, 3, 0, 8, -5};
  for (int stage = 0; stage < 400; ++stage) {
    const uint32_t items = static_cast<uint32_t>((stage * 37) % 70);
    RunAndCheck(runner, items, workers[stage % 8]);
    if (HasFatalFailure()) return;
  }
}

TEST(QuabStages, FewerItemsThanWorkersUseNoMoreThreadsThanItems) {
  QuabStageRunner runner;
  RunAndCheck(runner, 40, 32);  // the pool grows to 31 threads
  for (uint32_t items : {2u, 3u, 5u}) RunAndCheck(runner, items, 32);
}

TEST(QuabStages, HelpersRunAlongsideTheCaller) {
  // Item 0 waits for item 1 to have started: only a second thread can get it there. The wait is
  // bounded so that a missing helper fails the test instead of hanging it.
  QuabStageRunner runner;
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false, met = false;
  runner.Run(2, 2, [&](uint32_t i) {
    std::unique_lock<std::mutex> lock(mutex);
    if (i == 1) {
      started = true;
      cv.notify_all();
    } else {
      met = cv.wait_for(lock, std::chrono::seconds(60), [&] { return started; });
    }
  });
  EXPECT_TRUE(met);
}

TEST(QuabStages, ResultsDoNotDependOnTheWorkerCount) {
  // Each item writes only its own record from shared, unchanging input.
  std::vector<uint32_t> input(5000);
  for (uint32_t i = 0; i < input.size(); ++i) input[i] = i * 2654435761u;
  auto stage = [&](QuabStageRunner& runner, int workers) {
    std::vector<uint64_t> out(input.size() / 10);
    runner.Run(static_cast<uint32_t>(out.size()), workers, [&](uint32_t item) {
      uint64_t h = 1469598103934665603ull;
      for (uint32_t k = 0; k < 10; ++k) h = (h ^ input[item * 10 + k]) * 1099511628211ull;
      out[item] = h;
    });
    return out;
  };
  QuabStageRunner runner;
  const std::vector<uint64_t> one = stage(runner, 1);
  for (int workers : {2, 3, 8, 32}) EXPECT_EQ(stage(runner, workers), one) << workers;
}

TEST(QuabStages, WorkerCountSetAndQuery) {
  const int initial = QuabWorkerCount();
  EXPECT_GE(initial, 1);
  EXPECT_LE(initial, 32);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    EXPECT_EQ(initial, std::clamp(CPU_COUNT(&set), 1, 32));
  }
  struct Step {
    int set, returns, after;
  };
  const Step steps[] = {
      {5, initial, 5}, {0, 5, 5}, {33, 5, 5}, {-1, 5, 5}, {1, 5, 1}, {32, 1, 32}, {100, 32, 32}, {initial, 32, initial},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(QuabSetWorkerCount(s.set), s.returns) << s.set;
    EXPECT_EQ(QuabWorkerCount(), s.after) << s.set;
  }
  EXPECT_EQ(QuabWorkerCount(), initial);  // process-wide: left as found
}

}  // namespace
}  // namespace mox
