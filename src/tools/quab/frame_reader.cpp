/*
 * Runs a reader thread (Run) that decodes frames with GFileGet into a ring of slots, while the
 * caller takes them with Next and gives them back with Release. produced_ and consumed_ count
 * frames on each side, guarded by mutex_, and both sides wait on cv_. Finish sets stop_ and joins
 * the thread, and the destructor calls it too. ChangedPercent compares each new frame with the one
 * before it.
 */
#include "tools/quab/frame_reader.hpp"

#include <cstdlib>
#include <cstring>

#include "tools/common/tool.hpp"

namespace mox::tool::quab {

int32_t ChangedPercent(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, int32_t pitch) {
  uint64_t points = 0, changed = 0;
  for (int32_t y = 0; y < height; y += 4) {
    const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * pitch;
    const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * pitch;
    for (int32_t x = 0; x < width; x += 4) {
      const uint8_t* pa = ra + 4 * x;
      const uint8_t* pb = rb + 4 * x;
      // Sums the absolute differences of all four bytes of a sampled pixel; a sum above 48 counts
      // that point as changed.
      const int d = std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]) +
                    std::abs(pa[3] - pb[3]);
      changed += d > 48 ? 1 : 0;
      ++points;
    }
  }
  // Rounded to the nearest percent: 5 changed out of 12 points gives (500 + 6) / 12 = 42. No
  // points gives 0.
  return points ? static_cast<int32_t>((changed * 100 + points / 2) / points) : 0;
}

FrameReader::FrameReader(GFile* file, const Adjust& adjust, uint32_t frames, int32_t slots)
    : file_(file),
      adjust_(adjust),
      frames_(frames),
      width_(file->window_width),
      height_(file->window_height),
      pitch_(file->output_pitch),
      buffers_(static_cast<size_t>(slots < 2 ? 2 : slots)),
      changed_(buffers_.size(), 0) {
  for (auto& b : buffers_) b.resize(static_cast<size_t>(pitch_) * static_cast<size_t>(height_));
  thread_ = std::thread([this] { Run(); });
}

FrameReader::~FrameReader() { Finish(); }

void FrameReader::Run() {
  const size_t n = buffers_.size();
  for (uint32_t f = 0; f < frames_; ++f) {
    {
      // Wait for a free slot; keep one slot (the frame before) for the change measure.
      std::unique_lock lock(mutex_);
      // At most n-1 frames wait unreleased once this one is written (3 when n is 4). The slot
      // written is then never one handed out by Next and not yet released, and the previous
      // frame's slot stays intact for the comparison.
      cv_.wait(lock, [&] { return stop_ || produced_ - consumed_ < n - 1; });
      if (stop_) break;
    }
    // A stop request also ends reading between frames.
    if (StopRequested()) break;
    if (!GFileGet(file_, adjust_.median, adjust_.soften, adjust_.limit, adjust_.brightness, adjust_.gamma,
                  adjust_.black)) {
      std::lock_guard lock(mutex_);
      if (!StopRequested()) {
        failed_ = true;
        // 1-based within this run. A failure that coincides with a stop is not counted as failed.
        failed_frame_ = f + 1;
      }
      break;
    }
    const size_t slot = produced_ % n;
    std::memcpy(buffers_[slot].data(), file_->output, buffers_[slot].size());
    const int32_t changed =
        f == 0 ? 100 : ChangedPercent(buffers_[slot].data(), buffers_[(produced_ + n - 1) % n].data(), width_, height_, pitch_);
    {
      std::lock_guard lock(mutex_);
      changed_[slot] = changed;
      ++produced_;
    }
    cv_.notify_all();
    // The file may end before the planned count; done_ then lets Next return false.
    if (file_->at_end) break;
  }
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
}

bool FrameReader::Next(ReadFrame* frame) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return produced_ > consumed_ || done_; });
  // Frames already read are still handed out after done_; false comes only when none are left.
  if (produced_ == consumed_) return false;
  const size_t slot = consumed_ % buffers_.size();
  frame->pixels = buffers_[slot].data();
  frame->changed_percent = changed_[slot];
  return true;
}

void FrameReader::Release() {
  {
    std::lock_guard lock(mutex_);
    ++consumed_;
  }
  cv_.notify_all();
}

void FrameReader::Finish() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace mox::tool::quab
