// Block-parallel stages of the coder: a process-wide worker count and a runner that hands out the
// items of one stage to its threads one at a time. Results never depend on the worker count: each
// item reads shared, unchanging data and writes only its own record.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mox {

// The worker count: the processors this process may run on (its affinity set) at first use,
// limited to 1..32.
int QuabWorkerCount();
// 1..32 replaces the worker count and returns the previous one; other values change nothing and
// return the current count.
int QuabSetWorkerCount(int count);

// One runner per compression handle; its threads are made on first need and reused for every stage.
// A runner is used by one thread at a time.
class QuabStageRunner {
 public:
  QuabStageRunner() = default;
  ~QuabStageRunner();
  QuabStageRunner(const QuabStageRunner&) = delete;
  QuabStageRunner& operator=(const QuabStageRunner&) = delete;

  // Calls work(item) for every item in [0, items), on up to `workers` threads including the caller,
  // and returns when all are done. Threads that cannot be made leave their share to the others.
  // `work` must not throw.
  void Run(uint32_t items, int workers, const std::function<void(uint32_t)>& work);

 private:
  // Makes pool threads until there are `count` (or one cannot be made).
  void Grow(size_t count);
  void ThreadMain(size_t index, uint64_t generation);
  // Takes items from the shared counter until none is left.
  void Drain();

  std::mutex mutex_;
  std::condition_variable wake_;  // a new stage, or the end
  std::condition_variable done_;  // the last helper of a stage has finished
  std::vector<std::thread> threads_;
  bool pool_full_ = false;  // a thread could not be made: the pool stays as it is
  bool stop_ = false;
  // The current stage, published under the mutex by bumping generation_.
  uint64_t generation_ = 0;
  size_t helpers_ = 0;  // pool threads 0 .. helpers_ - 1 take part
  size_t pending_ = 0;  // helpers not yet finished
  const std::function<void(uint32_t)>* work_ = nullptr;
  uint32_t items_ = 0;
  std::atomic<uint64_t> next_{0};
};

}  // namespace mox
