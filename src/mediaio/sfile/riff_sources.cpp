/*
 * Opens WAV files and AVI sound streams when they hold 8- or 16-bit PCM with one or two channels.
 * A WAV file is parsed once for its data chunk, then read by FileSource through a separate file
 * handle. An AVI stream is read through AviAudioReader, which draws on the RiffReader the source
 * keeps.
 */
#include "mediaio/sfile/riff_sources.hpp"

#include <algorithm>

#include "mediaio/riff/avi.hpp"
#include "mediaio/riff/riff_reader.hpp"
#include "mediaio/riff/wav.hpp"
#include "mediaio/sfile/file_source.hpp"
#include "moxtools/sfile.h"

namespace mox::mediaio {
namespace {

bool Plain(const riff::WaveFormat& f) {
  // Only these formats open here. Any tag other than PCM, any other sample size, more than two
  // channels or a zero rate makes both open calls return null.
  return f.tag == riff::kWaveFormatPcm && (f.bits == 8 || f.bits == 16) && (f.channels == 1 || f.channels == 2) &&
         f.rate != 0;
}

class AviSource final : public SoundSource {
 public:
  AviSource(std::unique_ptr<riff::RiffReader> reader, const riff::AviFile& avi, int stream)
      : reader_(std::move(reader)), audio_(*reader_, avi.streams[static_cast<size_t>(stream)]) {
    const riff::WaveFormat& w = avi.streams[static_cast<size_t>(stream)].wave;
    format_ = {w.rate, w.bits, w.channels};
    // The stream's stated sound length is limited to what the audio reader can deliver, then cut
    // to whole frames.
    length_ = std::min(riff::AviSoundBytes(avi.streams[static_cast<size_t>(stream)]), audio_.size());
    length_ = length_ / format_.frame_bytes() * format_.frame_bytes();
    const riff::AviFramePeriod period = riff::VideoFramePeriod(avi);
    // Without a usable video frame period, video_ keeps its default value.
    if (period.usable) video_ = {period.rate, period.scale};
  }

  PcmFormat format() const override { return format_; }
  uint64_t length() const override { return length_; }
  VideoRate video_rate() const override { return video_; }
  const char* kind_name() const override { return "AVI"; }
  int32_t kind() const override { return SFILE_AVI; }

  uint64_t Read(uint8_t* dst, uint64_t bytes) override {
    bytes = std::min(bytes, length_ - at_) / format_.frame_bytes() * format_.frame_bytes();
    uint64_t done = 0;
    while (done < bytes) {
      // At most 1 GiB goes into one call; a short read ends the loop and a trailing partial frame
      // is dropped.
      const size_t step = static_cast<size_t>(std::min<uint64_t>(bytes - done, size_t{1} << 30));
      const size_t got = audio_.read(at_ + done, dst + done, step);
      done += got;
      if (got < step) break;
    }
    done = done / format_.frame_bytes() * format_.frame_bytes();
    at_ += done;
    return done;
  }

  bool Seek(uint64_t position) override {
    if (position > length_) return false;
    at_ = position;
    return true;
  }

 private:
  std::unique_ptr<riff::RiffReader> reader_;  // outlives audio_, which points into it
  riff::AviAudioReader audio_;
  PcmFormat format_;
  uint64_t length_ = 0, at_ = 0;
  VideoRate video_;
};

}  // namespace

std::unique_ptr<SoundSource> OpenWavSound(const std::string& name) {
  riff::RiffReader reader;
  riff::WavInfo info;
  // The RiffReader only serves to find the data chunk and its format.
  if (!reader.open(name.c_str()) || !riff::ParseWav(reader, &info, nullptr) || !Plain(info.format)) return nullptr;
  platform::File file(name.c_str(), platform::OpenMode::kRead);
  if (!file.is_open()) return nullptr;
  // FileSource trims data_bytes to what the file really holds past data_offset.
  return std::make_unique<FileSource>(std::move(file), info.data_offset, info.data_bytes,
                                      PcmFormat{info.rate, info.bits, info.channels}, "Wave");
}

std::unique_ptr<SoundSource> OpenAviSound(const std::string& name, int32_t track) {
  auto reader = std::make_unique<riff::RiffReader>();
  riff::AviFile avi;
  if (!reader->open(name.c_str()) || !riff::ParseAvi(*reader, &avi, nullptr)) return nullptr;
  // Track 0 and 1 both mean the first sound stream; a negative result means there is no such
  // stream.
  const int stream = avi.audio_stream(track <= 1 ? 0 : static_cast<uint32_t>(track - 1));
  if (stream < 0) return nullptr;
  const riff::AviStream& s = avi.streams[static_cast<size_t>(stream)];
  if (!s.has_wave_format || !Plain(s.wave)) return nullptr;
  return std::make_unique<AviSource>(std::move(reader), avi, stream);
}

}  // namespace mox::mediaio
