// Rate control: turns the caller's target and maximum size of every frame into the byte budget
// the frame coder gets.
//
// At each compression call it looks over the whole lookahead window: every pending frame gets a
// difficulty E (QuabFrameDifficulty) and the window's bytes A = bank + the sum of the targets are
// shared among the frames in proportion to E, after setting aside what the sound is expected to
// take. For frame h, with W frames pending from h on and a sound allowance M for those W frames:
//   L = A - M;  budget = 0 if L < 0, else L * E_h / S_E (S_E: the E still pending), or L / W when
//   no pending frame has any difficulty;
//   then at least T_h / 10, at least twice the bytes of one block type value for every 8x8 block
//   and every whole 16x16 area of the coded planes (at the current block type costs), and at
//   most X_h (never below 0).
// After frame h is written with Z bytes (sound and video): A -= Z, bank += T_h - Z, S_E -= E_h. At
// the end of the call the bank is limited to plus or minus the window's target sum, so neither a
// run of small frames nor one of large ones carries over more than one window's worth.
//
// The controller also owns the coder's cost model and moves its histories on by one entry before
// each frame's budget is set (the floor uses the costs after that step).
//
// Every count is 64-bit and every product is formed in 128 bits: targets and sizes are 32-bit
// values but their sums over a window, the bank and L * E are not.
//
// Use, per compression call:
//   rc.Begin(window, previous_source, previous_number);
//   for each frame to compress now (the oldest first):
//     budget = rc.NextBudget(QuabSoundAllowance(tracks, rc.frames_ahead(), numerator, divisor));
//     code the frame with budget and rc.costs(); write it;
//     rc.Written(frame_bytes);
//   rc.End();
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quab/encode/costs/quab_cost_model.hpp"
#include "quab/encode/picture/quab_picture.hpp"

namespace mox {

// One frame of the lookahead window.
struct QuabRateFrame {
  const QuabPicture* picture = nullptr;  // its source planes (read during Begin only)
  // The frame's number in the movie (from 0), or -1. A number stands for the picture: Begin reuses
  // the difficulty it found for the same number, key flag and number of the frame before in an
  // earlier call, instead of measuring the same pictures again.
  int64_t number = -1;
  int32_t target = 0;   // T: bytes for the whole frame, sound and video
  int32_t maximum = 0;  // X: most bytes for the video
  bool key = false;
};

class QuabRateControl {
 public:
  // flags: kQuabPictureGrayscale, kQuabPictureAlpha. The bank starts at 0 and the cost model at
  // its starting costs.
  QuabRateControl(const QuabPictureGeometry& geometry, uint32_t flags);

  // The cost model the coder codes with.
  QuabCostModel& costs() { return costs_; }
  const QuabCostModel& costs() const { return costs_; }

  // Starts a compression call over the pending frames, oldest first (at least one). `previous` is
  // the source picture of the last frame compressed (null before the first frame: inter frames
  // are then measured against the all-zero picture) and `previous_number` its number (-1 if none
  // or unknown). Each frame's difficulty compares it with the frame before it: the previous
  // pending frame, or `previous` for the oldest.
  void Begin(std::span<const QuabRateFrame> window, const QuabPicture* previous, int64_t previous_number);

  // W: the frames pending from the next frame to compress on, itself included. The sound
  // allowance given to NextBudget covers this many frames.
  uint32_t frames_ahead() const { return static_cast<uint32_t>(frames_.size() - next_); }

  // The video budget in bytes of the next frame, given the sound allowance of the frames ahead.
  // Moves the cost model's histories on by one entry first. Call once per frame, then Written.
  int64_t NextBudget(int64_t sound_allowance);

  // The frame last budgeted took `frame_bytes` in the file (sound and video).
  void Written(int64_t frame_bytes);

  // Ends the call: limits the bank to plus or minus the window's target sum. Frames not written
  // (a stop or a failure) leave A and S_E as they were; the next Begin starts afresh from the bank.
  void End();

  int64_t bank() const { return bank_; }
  // The difficulty Begin found for window frame i.
  int64_t difficulty(size_t i) const { return frames_[i].difficulty; }
  // The floor from the block type costs at the cost model's current state.
  int64_t BlockTypeFloor() const;

 private:
  struct Pending {
    int64_t target, maximum, difficulty;
  };
  struct Measured {
    int64_t number, before;
    bool key;
    int64_t difficulty;
  };

  QuabPictureGeometry geometry_;
  uint32_t flags_;
  QuabCostModel costs_;
  int64_t bank_ = 0;
  // The call in progress.
  std::vector<Pending> frames_;
  size_t next_ = 0;
  int64_t available_ = 0;   // A
  int64_t difficulty_ = 0;  // S_E
  int64_t window_target_ = 0;
  // Difficulties of the last call, by frame number.
  std::vector<Measured> measured_, measuring_;
};

}  // namespace mox
