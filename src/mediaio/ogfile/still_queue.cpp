/*
 * Runs the still series' writer threads. Add puts a job on the deque under the mutex and wakes one
 * worker. Work takes the job, saves it under a ".tmp" name, renames it into place, and then adds
 * the file's size or a failure text under the lock. busy_ counts jobs taken but not yet finished,
 * so Finish waits for an empty deque and a zero busy_; done_ wakes both Add's wait for room and
 * Finish.
 */
#include "mediaio/ogfile/still_queue.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mox::mediaio {
namespace {

constexpr size_t kMaxWorkers = 4;

}  // namespace

StillQueue::StillQueue(StillSaver save, StillSaveOptions options) : save_(save), options_(options) {
  // The pool holds between 1 and 4 threads; a hardware_concurrency of 0 counts as 1.
  const size_t n = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
  for (size_t i = 0; i < n; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // If no thread starts at all, Add writes each picture on the caller's thread.
      break;  // fewer writers
    }
  }
}

StillQueue::~StillQueue() {
  Finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stop_ is set only after Finish has drained the queue, so the workers find nothing left and
    // return.
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void StillQueue::Add(Picture picture, std::string name) {
  if (workers_.empty()) {
    // No thread to hand it to: written here.
    jobs_.push_back({std::move(picture), std::move(name)});
    ++busy_;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const std::string temp = job.name + ".tmp";
    std::string error;
    const bool ok = save_(temp, job.picture, options_, &error) && std::rename(temp.c_str(), job.name.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    struct stat st{};
    if (ok && ::stat(job.name.c_str(), &st) == 0) bytes_ += static_cast<uint64_t>(st.st_size);
    if (!ok) failures_.push_back(error.empty() ? job.name + ": " + std::strerror(errno) : error);
    --busy_;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // At most twice as many pictures as threads may wait, which bounds memory. With 4 threads, Add
  // blocks while 8 are queued.
  done_.wait(lock, [&] { return jobs_.size() < 2 * workers_.size(); });
  jobs_.push_back({std::move(picture), std::move(name)});
  lock.unlock();
  wake_.notify_one();
}

void StillQueue::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
}

uint64_t StillQueue::bytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::vector<std::string> StillQueue::TakeFailures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(failures_, {});
}

void StillQueue::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    // The queue can only be empty here when stop_ is set, because the wait needs a job or stop_.
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    // Taking a job frees a place, so a blocked Add may go on.
    done_.notify_all();
    const std::string temp = job.name + ".tmp";
    std::string error;
    bool ok = save_(temp, job.picture, options_, &error);
    if (ok && std::rename(temp.c_str(), job.name.c_str()) != 0) {
      error = "Couldn't rename " + temp + " to " + job.name + ": " + std::strerror(errno);
      ok = false;
    }
    if (!ok) std::remove(temp.c_str());
    struct stat st{};
    const uint64_t size = ok && ::stat(job.name.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    lock.lock();
    bytes_ += size;
    if (!ok) failures_.push_back(error);
    --busy_;
    done_.notify_all();
  }
}

}  // namespace mox::mediaio
