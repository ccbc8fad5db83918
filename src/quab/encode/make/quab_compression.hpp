// One compression: the handle behind QuabMake. Pictures come in one by one, wait in the lookahead
// window until the rate control has seen enough of them, and are then coded and written with the
// sound of every track.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "moxtools/quabmake.h"
#include "quab/encode/container/quab_movie_writer.hpp"
#include "quab/encode/container/quab_report.hpp"
#include "quab/encode/frame/quab_frame_coder.hpp"
#include "quab/encode/picture/quab_picture.hpp"
#include "quab/encode/rate/quab_rate_control.hpp"
#include "quab/encode/sound/quab_sound_track.hpp"
#include "quab/encode/stages/quab_stages.hpp"

namespace mox::quab {

// What QuabMake was asked for, checked and reduced.
struct QuabMakeRequest {
  std::string output;
  int32_t pitch = 0;
  uint32_t width = 0, height = 0;
  uint32_t planned_frames = 0;
  int32_t key_interval = 0;
  uint32_t video_flags = 0;  // scale mode << 28, grayscale, alpha
  uint32_t rate_num = 1, rate_div = 1;
  std::vector<QuabTrack> tracks;
  uint32_t lookahead = 2;

  // Fills the request from QuabMake's arguments; returns the problem (empty when usable).
  std::string Take(const char* output, int32_t pitch, int32_t width, int32_t height, int32_t planned_frames,
                   int32_t key_interval, int32_t options, uint32_t rate_numerator, uint32_t rate_divisor,
                   int32_t track_count, const QuabTrack* tracks, int32_t lookahead);
};

class QuabCompression {
 public:
  // `status` is the caller-visible part of the handle; `reporter` sends messages with the handle.
  QuabCompression(const QuabMakeRequest& request, QuabMakeStatus* status, const QuabReporter& reporter);
  // Creates the file and opens the tracks; false after a message.
  bool Start();

  void PutVideo(int32_t target, int32_t maximum, bool key_request, const void* pixels);
  bool Flush();
  uint64_t Close(bool abort);

 private:
  struct Slot {
    QuabPicture picture;
    int32_t target = 0, maximum = 0;
    bool key = false;
    int64_t number = 0;
  };

  // Codes and writes the oldest pending frame, or every pending frame.
  void Compress(bool all);
  // Codes and writes one frame; false when the compression must end (stop, failure, file full).
  bool CodeFrame(Slot& slot);
  bool Progress(const char* text, int32_t frame);
  void AutoFlush();
  bool ended() const { return stopped_ || status_->error != 0; }

  QuabMakeRequest request_;
  QuabMakeStatus* status_;
  QuabReporter reporter_;
  QuabFrameCoder coder_;
  QuabRateControl rate_;
  QuabStageRunner runner_;
  std::unique_ptr<QuabMovieWriter> writer_;
  std::vector<std::unique_ptr<QuabSoundTrack>> tracks_;
  std::deque<Slot> window_;
  std::vector<QuabPicture> spare_;  // pictures of slots already coded, for reuse
  QuabPicture previous_;            // source of the last frame coded
  int64_t previous_number_ = -1;
  uint32_t given_ = 0;
  int32_t countdown_ = 0;
  bool stopped_ = false;
  uint64_t next_flush_length_ = 0;
  uint32_t next_flush_time_ = 0;
  std::vector<uint8_t> audio_;
};

}  // namespace mox::quab
