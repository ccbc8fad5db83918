// Writes the pictures of a still series on a few threads: a picture is compressed while the caller
// reads and processes the next ones. Each picture is saved under its name with ".tmp" appended and
// renamed into place when complete. Failures are kept as texts for the caller's thread to report.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mediaio/ogfile/output_writers.hpp"

namespace mox::mediaio {

class StillQueue {
 public:
  StillQueue(StillSaver save, StillSaveOptions options);
  ~StillQueue();  // finishes every picture
  StillQueue(const StillQueue&) = delete;
  StillQueue& operator=(const StillQueue&) = delete;

  // Queues a picture (waits while enough are waiting).
  void Add(Picture picture, std::string name);
  // Waits until every queued picture is written.
  void Finish();
  // The bytes of the files written so far, and the failures not yet taken.
  uint64_t bytes();
  std::vector<std::string> TakeFailures();

 private:
  struct Job {
    Picture picture;
    std::string name;
  };
  void Work();

  StillSaver save_;
  StillSaveOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job> jobs_;
  size_t busy_ = 0;
  bool stop_ = false;
  uint64_t bytes_ = 0;
  std::vector<std::string> failures_;
  std::vector<std::thread> workers_;
};

}  // namespace mox::mediaio
