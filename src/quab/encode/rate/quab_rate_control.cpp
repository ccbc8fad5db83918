#include "quab/encode/rate/quab_rate_control.hpp"

#include <algorithm>

#include "quab/encode/rate/quab_difficulty.hpp"
#include "quab/encode/rate/quab_rate_math.hpp"

namespace mox {

QuabRateControl::QuabRateControl(const QuabPictureGeometry& geometry, uint32_t flags)
    : geometry_(geometry), flags_(flags) {}

void QuabRateControl::Begin(std::span<const QuabRateFrame> window, const QuabPicture* previous,
                            int64_t previous_number) {
  frames_.clear();
  measuring_.clear();
  next_ = 0;
  difficulty_ = 0;
  window_target_ = 0;
  if (!previous) previous_number = -1;
  for (size_t i = 0; i < window.size(); ++i) {
    const QuabRateFrame& f = window[i];
    const QuabPicture* before = i ? window[i - 1].picture : previous;
    const int64_t before_number = i ? window[i - 1].number : previous_number;
    // A frame's difficulty depends only on its picture, its key flag and the picture before it;
    // the window moves on by one frame per call, so all but the newest were measured last time.
    int64_t e = -1;
    if (f.number >= 0 && (f.key || before_number >= 0)) {
      for (const Measured& m : measured_) {
        if (m.number == f.number && m.key == f.key && (f.key || m.before == before_number)) e = m.difficulty;
      }
    }
    if (e < 0) e = QuabFrameDifficulty(*f.picture, before, f.key, flags_);
    if (f.number >= 0) measuring_.push_back({f.number, before_number, f.key, e});
    frames_.push_back({f.target, f.maximum, e});
    difficulty_ += e;
    window_target_ += f.target;
  }
  measured_.swap(measuring_);
  available_ = bank_ + window_target_;
}

int64_t QuabRateControl::BlockTypeFloor() const {
  // Twice the bytes of one block type value (1/256 bit) per 8x8 block and per whole 16x16 area.
  int64_t units = 0;
  for (int p = 0; p < kQuabPlanes; ++p) {
    if ((p == kQuabCr || p == kQuabCb) && (flags_ & kQuabPictureGrayscale)) continue;
    if (p == kQuabAlpha && !(flags_ & kQuabPictureAlpha)) continue;
    const bool c = p == kQuabCr || p == kQuabCb;
    const int64_t w = c ? geometry_.c_code_width : geometry_.y_code_width;
    const int64_t h = c ? geometry_.c_code_height : geometry_.y_code_height;
    const int64_t cells = (w / 8) * (h / 8) + (w / 16) * (h / 16);
    units += int64_t{costs_.Costs(p, 0).block_type} * cells;
  }
  return units / 1024;
}

int64_t QuabRateControl::NextBudget(int64_t sound_allowance) {
  if (next_ >= frames_.size()) return 0;  // more frames asked for than the window held
  const Pending& f = frames_[next_];
  const int64_t ahead = static_cast<int64_t>(frames_.size() - next_);
  const int64_t left = available_ - sound_allowance;
  int64_t budget = 0;
  if (left > 0) budget = difficulty_ > 0 ? quab_rate::MulDiv(left, f.difficulty, difficulty_) : left / ahead;
  costs_.Step();
  budget = std::max({budget, f.target / 10, BlockTypeFloor()});
  return std::clamp<int64_t>(budget, 0, std::max<int64_t>(f.maximum, 0));
}

void QuabRateControl::Written(int64_t frame_bytes) {
  if (next_ >= frames_.size()) return;
  const Pending& f = frames_[next_++];
  available_ -= frame_bytes;
  bank_ += f.target - frame_bytes;
  difficulty_ -= f.difficulty;
}

void QuabRateControl::End() {
  const int64_t limit = std::max<int64_t>(window_target_, 0);
  bank_ = std::clamp(bank_, -limit, limit);
}

}  // namespace mox
