/*
 * Keeps the process-wide worker count and runs the items of a stage on a thread pool that grows as
 * needed. Run publishes the stage under mutex_ and bumps generation_. Pool threads waiting in
 * ThreadMain wake on the new generation, and those with an index below helpers_ join the caller in
 * Drain, all taking item numbers from the atomic next_. The caller then waits on done_ until
 * pending_ reaches zero.
 */
#include "quab/encode/stages/quab_stages.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace mox {
namespace {

constexpr int kMaxWorkers = 32;

std::atomic<int> g_workers{1};
std::once_flag g_workers_once;

// The processors of this process's affinity set, else the processors online.
int DetectWorkers() {
  long n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp<long>(n, 1, kMaxWorkers));
}

void InitWorkers() {
  std::call_once(g_workers_once, [] { g_workers.store(DetectWorkers()); });
}

}  // namespace

int QuabWorkerCount() {
  InitWorkers();
  return g_workers.load();
}

int QuabSetWorkerCount(int count) {
  InitWorkers();
  // A count out of range leaves the value unchanged and returns it.
  if (count < 1 || count > kMaxWorkers) return g_workers.load();
  return g_workers.exchange(count);
}

QuabStageRunner::~QuabStageRunner() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void QuabStageRunner::Grow(size_t count) {
  // Pool threads are made between stages, so the generation they start from is the current one.
  while (!pool_full_ && threads_.size() < count) {
    try {
      // A thread that cannot be made sets pool_full_, so later stages never try to make one again.
      threads_.emplace_back(&QuabStageRunner::ThreadMain, this, threads_.size(), generation_);
    } catch (const std::system_error&) {
      pool_full_ = true;
    }
  }
}

void QuabStageRunner::Drain() {
  for (;;) {
    const uint64_t item = next_.fetch_add(1, std::memory_order_relaxed);
    if (item >= items_) return;
    (*work_)(static_cast<uint32_t>(item));
  }
}

void QuabStageRunner::ThreadMain(size_t index, uint64_t generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != generation; });
    if (stop_) return;
    generation = generation_;
    // Threads beyond this stage's helpers_ only note the new generation and wait again, so they
    // never touch pending_.
    if (index >= helpers_) continue;
    lock.unlock();
    Drain();
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

void QuabStageRunner::Run(uint32_t items, int workers, const std::function<void(uint32_t)>& work) {
  // Example: 8 workers and 3 items give 3 threads, the caller and 2 helpers. Zero items give the
  // inline loop, which does nothing.
  const size_t threads = std::min<size_t>(static_cast<size_t>(std::clamp(workers, 1, kMaxWorkers)), items);
  if (threads <= 1) {
    for (uint32_t i = 0; i < items; ++i) work(i);
    return;
  }
  size_t helpers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Grow(threads - 1);
    helpers = std::min(threads - 1, threads_.size());
    work_ = &work;
    items_ = items;
    next_.store(0, std::memory_order_relaxed);
    helpers_ = helpers;
    pending_ = helpers;
    // With no helpers, no thread is woken and the caller drains every item alone.
    if (helpers > 0) ++generation_;
  }
  if (helpers > 0) wake_.notify_all();
  Drain();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return pending_ == 0; });
  work_ = nullptr;
}

}  // namespace mox
