#include "mediaio/sfile/quab_source.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "moxtools/sfile.h"
#include "quab/decode/reader/quab_reader.hpp"

namespace mox::mediaio {
namespace {

// Sound input opens the reader for its tracks only: no background reading, with the track list.
constexpr uint32_t kOpenFlags = quab::kOpenNoBackgroundRead | quab::kOpenTrackList;
// A frame's packet never decodes to more than this, whatever the file says.
constexpr size_t kMaxFramePcm = size_t{16} << 20;

struct TrackReaderCloser {
  void operator()(quab::QuabTrackReader* r) const { quab::QuabTrackReaderClose(r); }
};

class QuabSource final : public SequentialSource {
 public:
  QuabSource(quab::QuabHandlePtr handle, uint32_t track, quab::QuabTrackReader* reader)
      : handle_(std::move(handle)), track_(track), reader_(reader) {
    format_.rate = reader->rate;
    format_.bits = static_cast<uint32_t>(reader->bits);
    format_.channels = static_cast<uint32_t>(reader->channels);
    const quab::QuabHandle& h = *handle_;
    // Sound for every frame's period: rate x frame bytes x frames x period, whole words.
    if (h.rate_num != 0) {
      const unsigned __int128 bytes = static_cast<unsigned __int128>(format_.rate) * format_.frame_bytes() *
                                      h.frames * h.rate_div / h.rate_num;
      length_ = static_cast<uint64_t>(std::min<unsigned __int128>(bytes, UINT64_MAX / 2)) & ~uint64_t{3};
      length_ = length_ / format_.frame_bytes() * format_.frame_bytes();
    }
    // Room for a generous frame of sound.
    const uint64_t per_frame = h.rate_num ? uint64_t{format_.rate} * format_.frame_bytes() * h.rate_div / h.rate_num : 0;
    pcm_.resize(static_cast<size_t>(std::clamp<uint64_t>(std::max<uint64_t>(per_frame * 8, reader->largest_output),
                                                         64 * 1024, kMaxFramePcm)));
  }

  PcmFormat format() const override { return format_; }
  uint64_t length() const override { return length_; }
  const char* kind_name() const override { return ""; }
  int32_t kind() const override { return SFILE_QUAB; }
  VideoRate video_rate() const override { return {handle_->rate_num, handle_->rate_div}; }

  uint64_t Read(uint8_t* dst, uint64_t bytes) override {
    uint64_t done = 0;
    const uint32_t fb = format_.frame_bytes();
    bytes = std::min(bytes, length_ - at_) / fb * fb;
    while (done < bytes) {
      if (pending_at_ == pending_) {
        if (!NextFrame()) break;
        continue;
      }
      const uint64_t take = std::min<uint64_t>(bytes - done, pending_ - pending_at_);
      std::memcpy(dst + done, pcm_.data() + pending_at_, static_cast<size_t>(take));
      pending_at_ += static_cast<size_t>(take);
      done += take;
    }
    at_ += done;
    return done;
  }

 private:
  bool Restart() override {
    quab::QuabRewind(handle_.get());
    reader_.reset(quab::QuabTrackReaderOpen(handle_.get(), track_));  // a fresh decoder
    frame_ = 0;
    pending_ = pending_at_ = 0;
    return reader_ != nullptr;
  }

  // Decodes the next frame's packet into pcm_; false after the last frame.
  bool NextFrame() {
    const quab::QuabHandle& h = *handle_;
    if (frame_ >= h.frames) return false;
    if (frame_ > 0) quab::QuabAdvanceFrame(handle_.get());
    ++frame_;
    if (h.read_error) return false;
    pending_ = quab::QuabTrackReaderGet(reader_.get(), pcm_.data(), pcm_.size());
    pending_ = pending_ / format_.frame_bytes() * format_.frame_bytes();
    pending_at_ = 0;
    return true;
  }

  quab::QuabHandlePtr handle_;
  uint32_t track_;
  std::unique_ptr<quab::QuabTrackReader, TrackReaderCloser> reader_;
  PcmFormat format_;
  uint64_t length_ = 0;
  uint32_t frame_ = 0;  // frames whose sound has been taken
  std::vector<uint8_t> pcm_;
  size_t pending_ = 0, pending_at_ = 0;
};

}  // namespace

std::unique_ptr<SoundSource> OpenQuabSound(const std::string& name, int32_t track, QuabSoundOpen* result) {
  quab::QuabHandlePtr h(quab::QuabReaderOpen(name.c_str(), kOpenFlags));
  if (!h) {
    *result = QuabSoundOpen::kNotQuab;
    return nullptr;
  }
  quab::QuabEnableVideo(h.get(), 0);
  *result = QuabSoundOpen::kNoSound;
  // The n-th track (0 and 1: the first); a track that cannot be decoded has no sound.
  const uint32_t index = track <= 1 ? 0 : static_cast<uint32_t>(track - 1);
  if (index >= h->tracks) return nullptr;
  quab::QuabTrackReader* reader = quab::QuabTrackReaderOpen(h.get(), index);
  if (!reader) return nullptr;
  *result = QuabSoundOpen::kOpened;
  return std::make_unique<QuabSource>(std::move(h), index, reader);
}

}  // namespace mox::mediaio
