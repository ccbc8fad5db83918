/*
 * Adapts several sources to FrameSource so callers can ask for any frame by index. Kivo files
 * decode into 8-bit pictures with the decoder's palette, Quab files into 32-bit pixels, sound-only
 * input gives blank 4 x 4 frames at 15 a second, and a still loads one picture through a callback
 * on first use. Kivo and Quab frames build on the frames before them, so both sources count the
 * next frame to decode and start over from the beginning when an earlier index is asked for.
 * Reading in ascending order avoids decoding frames again.
 */
#include "mediaio/gfile/frame_sources.hpp"

#include <algorithm>
#include <cstring>

#include "moxtools/kivo.h"
#include "quab/decode/reader/quab_reader.hpp"

namespace mox::mediaio {
namespace {

// ---- Kivo: decoded into an 8-bit picture with the decoder's palette ----

struct KivoCloser {
  // Lets unique_ptr release the handle through KivoClose.
  void operator()(KivoHandle* k) const { KivoClose(k); }
};

class KivoFrames final : public FrameSource {
 public:
  KivoFrames(KivoHandle* k, std::string name) : k_(k), name_(std::move(name)) {
    const KivoHeader& h = k_->header;
    // Sound counts as present when any of the seven audio_format entries is nonzero.
    for (uint32_t t = 0; t < 7; ++t) sound_ |= h.audio_format[t] != 0;
  }
  uint32_t width() const override { return k_->header.width; }
  uint32_t height() const override { return k_->header.height; }
  uint32_t source_bits() const override { return 8; }
  uint32_t frame_count() const override { return k_->header.frame_count; }
  // 66 gives 1000/66 frames a second, and -6667 gives 100000/6667 (about 15). Widening to int64_t
  // keeps the negation of INT32_MIN from overflowing.
  FrameRate rate() const override {
    const int32_t r = k_->header.frame_rate;  // > 0 ms, < 0 1/100000 s
    if (r > 0) return {1000, static_cast<uint32_t>(r)};
    if (r < 0) return {100000, static_cast<uint32_t>(-int64_t{r})};
    return {};
  }
  bool has_sound() const override { return sound_; }
  bool damaged() const override { return damaged_; }

  bool ReadFrame(uint32_t index, Picture* out) override {
    damaged_ = false;
    if (index >= frame_count()) return false;
    if (!out->Resize(width(), height(), true)) return false;
    if (index < next_) {
      // Back to the start: the decoder's frames depend on the ones before.
      KivoHandle* again = KivoOpen(name_.c_str(), KIVO_OPEN_NO_SKIP, -1);
      if (!again) return false;
      k_.reset(again);
      next_ = 0;
      picture_.clear();
    }
    // picture_ persists between calls because each frame is decoded over the one before it; it is
    // reallocated, zeroed, only when the size changes.
    if (picture_.size() != out->pixels.size()) picture_.assign(out->pixels.size(), 0);
    KivoSetBuffer(k_.get(), 0, 0, static_cast<int32_t>(width()), static_cast<int32_t>(height()), picture_.data(), 0);
    // Frames before `index` are decoded and skipped; the requested frame is advanced past at 745
    // after copying, so next_ stays in step. With next_ 2 and index 4, frames 2, 3 and 4 are
    // decoded and next_ ends at 5. damaged_ reflects the requested frame.
    while (next_ <= index) {
      KivoDecodeFrame(k_.get());
      damaged_ = k_->frame_damaged != 0;
      if (next_ < index) KivoAdvanceFrame(k_.get());
      ++next_;
    }
    std::memcpy(out->pixels.data(), picture_.data(), picture_.size());
    std::memcpy(out->palette.data(), k_->palette, 768);
    out->source_bits = 8;
    KivoAdvanceFrame(k_.get());
    return true;
  }

 private:
  std::unique_ptr<KivoHandle, KivoCloser> k_;
  std::string name_;
  bool sound_ = false, damaged_ = false;
  uint32_t next_ = 0;  // the frame the decoder shows next
  std::vector<uint8_t> picture_;
};

// ---- Quab: decoded and converted to 32-bit pixels ----

class QuabFrames final : public FrameSource {
 public:
  explicit QuabFrames(quab::QuabHandlePtr h) : h_(std::move(h)) {}
  uint32_t width() const override { return h_->width; }
  uint32_t height() const override { return h_->height; }
  uint32_t source_bits() const override { return 32; }
  bool has_alpha() const override { return (h_->video_flags & kQuabVideoAlpha) != 0; }
  uint32_t frame_count() const override { return h_->frames; }
  FrameRate rate() const override { return {h_->rate_num, h_->rate_div}; }
  bool has_sound() const override { return h_->tracks > 0; }
  bool damaged() const override { return damaged_; }

  bool ReadFrame(uint32_t index, Picture* out) override {
    damaged_ = false;
    if (index >= frame_count()) return false;
    if (!out->Resize(width(), height(), false)) return false;
    // Inter frames build on the ones before: every frame on the way is decoded.
    if (index < decoded_next_) {
      quab::QuabRewind(h_.get());
      decoded_next_ = 0;
    }
    while (decoded_next_ <= index) {
      if (decoded_next_ > 0) quab::QuabAdvanceFrame(h_.get());
      if (h_->read_error || quab::QuabDecodeFrame(h_.get()) != 0) return false;
      ++decoded_next_;
    }
    damaged_ = h_->damaged_frame;
    quab::QuabConvertFrame(h_.get(), out->pixels.data(), static_cast<int32_t>(out->pitch()), height(), 0, 0,
                           has_alpha() ? quab::kConvert32Alpha : quab::kConvert32);
    // Without alpha, every fourth byte from byte 3 is set to 0xFF so the pixels read as opaque.
    if (!has_alpha()) {
      for (size_t i = 3; i < out->pixels.size(); i += 4) out->pixels[i] = 0xFF;
    }
    out->has_alpha = has_alpha();
    out->source_bits = 32;
    return true;
  }

 private:
  quab::QuabHandlePtr h_;
  bool damaged_ = false;
  uint32_t decoded_next_ = 0;  // frames decoded since the start
};

// ---- sound-only and stills ----

class BlankFrames final : public FrameSource {
 public:
  explicit BlankFrames(uint32_t frames) : frames_(frames) {}
  uint32_t width() const override { return 4; }
  uint32_t height() const override { return 4; }
  uint32_t source_bits() const override { return 8; }
  uint32_t frame_count() const override { return frames_; }
  FrameRate rate() const override { return {15, 1}; }
  bool has_sound() const override { return true; }
  bool ReadFrame(uint32_t index, Picture* out) override {
    if (index >= frames_) return false;
    out->Resize(4, 4, true);
    // The palette is cleared to black for these placeholder frames.
    out->palette.fill(0);
    out->source_bits = 8;
    return true;
  }

 private:
  uint32_t frames_;
};

class Still final : public FrameSource {
 public:
  Still(uint32_t w, uint32_t h, uint32_t bits, bool alpha, StillLoader load)
      : w_(w), h_(h), bits_(bits), alpha_(alpha), load_(std::move(load)) {}
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  uint32_t source_bits() const override { return bits_; }
  bool has_alpha() const override { return alpha_; }
  uint32_t frame_count() const override { return 1; }
  FrameRate rate() const override { return {15, 1}; }
  bool damaged() const override { return damaged_; }
  bool ReadFrame(uint32_t index, Picture* out) override {
    if (index != 0) return false;
    // The loader runs at most once; a failed load is remembered, so later calls return false
    // without retrying.
    if (!loaded_) {
      std::string error;
      damaged_ = !load_(&picture_, &error);
      loaded_ = true;
    }
    if (damaged_) return false;
    *out = picture_;
    return true;
  }

 private:
  uint32_t w_, h_, bits_;
  bool alpha_;
  StillLoader load_;
  bool loaded_ = false, damaged_ = false;
  Picture picture_;
};

}  // namespace

std::unique_ptr<FrameSource> OpenKivoFrames(const std::string& name) {
  KivoHandle* k = KivoOpen(name.c_str(), KIVO_OPEN_NO_SKIP, -1);
  if (!k) return nullptr;
  // No object owns the handle yet, so it is closed here when the size is rejected.
  if (k->header.width == 0 || k->header.height == 0 || k->header.width > kMaxPictureSide ||
      k->header.height > kMaxPictureSide) {
    KivoClose(k);
    return nullptr;
  }
  return std::make_unique<KivoFrames>(k, name);
}

std::unique_ptr<FrameSource> OpenQuabFrames(const std::string& name) {
  // Graphics input reads the video and lists the tracks, with alpha when the file has it.
  constexpr uint32_t kFlags = quab::kOpenNoBackgroundRead | quab::kOpenAlpha | quab::kOpenTrackList;
  quab::QuabHandlePtr h(quab::QuabReaderOpen(name.c_str(), kFlags));
  // On rejection the handle is released by QuabHandlePtr.
  if (!h || h->width == 0 || h->height == 0 || h->width > kMaxPictureSide || h->height > kMaxPictureSide) return nullptr;
  return std::make_unique<QuabFrames>(std::move(h));
}

std::unique_ptr<FrameSource> SoundOnlyFrames(uint64_t sound_bytes, uint64_t bytes_per_second) {
  // Fifteen frames per second of sound, plus one: 88200 bytes at 44100 bytes a second give 31
  // frames. A zero rate gives one frame, and the count is clamped to 32 bits.
  const uint64_t frames = bytes_per_second ? sound_bytes * 15 / bytes_per_second + 1 : 1;
  return std::make_unique<BlankFrames>(static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)));
}

std::unique_ptr<FrameSource> StillFrames(uint32_t width, uint32_t height, uint32_t source_bits, bool has_alpha,
                                         StillLoader load) {
  return std::make_unique<Still>(width, height, source_bits, has_alpha, std::move(load));
}

}  // namespace mox::mediaio
