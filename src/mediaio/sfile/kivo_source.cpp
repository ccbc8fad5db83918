/*
 * Adapts one audio track of a Kivo file to a sequential sound source. OpenKivoSound opens the
 * reader and selects a track, and KivoSource takes the track's PCM format and a length. Read
 * copies decoded frames out through a held buffer. Restart rewinds the reader and drops the held
 * frame, so reading resumes from the first frame.
 */
#include "mediaio/sfile/kivo_source.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kivo/track_reader/kivo_track_reader.hpp"
#include "moxtools/sfile.h"

namespace mox::mediaio {
namespace {

using kivo::KivoTrackReader;

class KivoSource final : public SequentialSource {
 public:
  KivoSource(std::unique_ptr<KivoTrackReader> reader, bool searched)
      : reader_(std::move(reader)), searched_(searched) {
    const kivo::KivoTrackInfo& t = reader_->selected_info();
    format_ = {t.rate, t.bits, t.channels};
    length_ = reader_->nominal_bytes();
    if (length_ == 0) {
      // An unpaced file has no sound length of its own: what its frames hold.
      std::vector<uint8_t> pcm;
      while (reader_->NextFrame(&pcm)) length_ += pcm.size();
      // Counting used up the frames; rewinding lets Read start from the first one.
      reader_->Rewind();
    }
    // Cut to whole sample frames, so Read, which clamps to length_, only hands out whole frames.
    length_ = length_ / format_.frame_bytes() * format_.frame_bytes();
  }

  PcmFormat format() const override { return format_; }
  uint64_t length() const override { return length_; }
  // The name is given only when the track was searched for, not when the caller named one.
  const char* kind_name() const override { return searched_ ? "Kivo" : ""; }
  int32_t kind() const override { return SFILE_KIVO; }
  VideoRate video_rate() const override {
    const uint32_t duration = reader_->frame_duration();  // 1/100000 s
    // E.g. a duration of 4000 gives 100000/4000, 25 frames a second; 0 gives an empty rate.
    return duration ? VideoRate{100000, duration} : VideoRate{};
  }

  uint64_t Read(uint8_t* dst, uint64_t bytes) override {
    bytes = std::min(bytes, length_ - at_) / format_.frame_bytes() * format_.frame_bytes();
    uint64_t done = 0;
    while (done < bytes) {
      // When the held frame is used up, the next one is fetched. An empty frame just loops to
      // fetch again, and when no frame is left the copy stops short.
      if (pending_at_ == pcm_.size()) {
        pending_at_ = 0;
        if (!reader_->NextFrame(&pcm_)) {
          pcm_.clear();
          break;
        }
        continue;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(bytes - done, pcm_.size() - pending_at_));
      std::memcpy(dst + done, pcm_.data() + pending_at_, take);
      pending_at_ += take;
      done += take;
    }
    at_ += done;
    return done;
  }

 private:
  bool Restart() override {
    reader_->Rewind();
    pcm_.clear();
    pending_at_ = 0;
    return true;
  }

  std::unique_ptr<KivoTrackReader> reader_;
  bool searched_;
  PcmFormat format_;
  uint64_t length_ = 0;
  std::vector<uint8_t> pcm_;
  size_t pending_at_ = 0;
};

}  // namespace

std::unique_ptr<SoundSource> OpenKivoSound(const std::string& name, int32_t track, KivoSoundOpen* result) {
  std::string error;
  std::unique_ptr<KivoTrackReader> reader = KivoTrackReader::Open(name, &error);
  if (!reader) {
    *result = KivoSoundOpen::kNotKivo;
    return nullptr;
  }
  if (reader->tracks().empty()) {
    *result = KivoSoundOpen::kNoSound;
    return nullptr;
  }
  // Track 0 or below picks the first listed track; a named track above 7 is taken as 7, and one
  // that cannot be selected fails.
  const bool searched = track <= 0;
  if (!searched && !reader->Select(std::min(track, 7))) {
    *result = KivoSoundOpen::kNoSoundInTrack;
    return nullptr;
  }
  if (searched) reader->Select(reader->tracks().front().track);
  *result = KivoSoundOpen::kOpened;
  return std::make_unique<KivoSource>(std::move(reader), searched);
}

}  // namespace mox::mediaio
