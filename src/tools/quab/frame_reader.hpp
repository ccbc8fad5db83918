// Reads the input's frames on a thread of its own, a few frames ahead of the encoder, so that
// decoding, scaling and colour work overlap with compression. Each frame also carries the share of
// the picture that changed since the frame before it (for key frames on scene changes).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "moxtools/gfile.h"

namespace mox::tool::quab {

struct ReadFrame {
  const uint8_t* pixels = nullptr;  // 32-bit pixels, rows at `pitch`
  int32_t changed_percent = 0;      // 100 for the first frame
};

// Percentage (0-100) of sample points whose colour moved by more than a small threshold between two
// 32-bit pictures; every fourth pixel of every fourth row is looked at.
int32_t ChangedPercent(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, int32_t pitch);

class FrameReader {
 public:
  struct Adjust {
    int32_t median = 0;
    uint32_t soften = 0;
    int32_t limit = 0, brightness = 100;
    float gamma = 1.0f;
    int32_t black = 0;
  };
  // The GFile stays open and belongs to the reader's thread until Finish().
  FrameReader(GFile* file, const Adjust& adjust, uint32_t frames, int32_t slots = 4);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The next frame, or false at the end (all frames read, a stop, or a frame that failed: see failed()).
  bool Next(ReadFrame* frame);
  // Gives the frame from Next back to the reader.
  void Release();
  // Stops reading and waits for the thread.
  void Finish();
  bool failed() const { return failed_; }  // a frame could not be made (not a stop)
  uint32_t failed_frame() const { return failed_frame_; }

 private:
  void Run();

  GFile* file_;
  Adjust adjust_;
  uint32_t frames_;
  int32_t width_, height_, pitch_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<int32_t> changed_;
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t produced_ = 0, consumed_ = 0;
  bool done_ = false, stop_ = false, failed_ = false;
  uint32_t failed_frame_ = 0;
  std::thread thread_;
};

}  // namespace mox::tool::quab
