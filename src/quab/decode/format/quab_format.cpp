/*
 * Parses the Quab file header and derives values from it: flags for each version letter, the
 * displayed size, an integer frame rate and the peak byte count over a window of frames from the
 * frame index. walk_audio_packets steps through a frame's length-prefixed audio packets, one per
 * track, and can hand back one track's packet. The functions keep no state and can be called in
 * any order.
 */
#include "quab/decode/format/quab_format.hpp"

#include <algorithm>

namespace mox::quab {

HeaderStatus parse_header(std::span<const uint8_t> bytes, Header& out) {
  if (bytes.size() < kHeaderSize) return HeaderStatus::kNotQuab;
  const uint8_t* p = bytes.data();
  // Only version letters 'f' through 'i' are accepted; the letter is kept for version_flags.
  if (p[0] != 'Q' || p[1] != 'A' || p[2] != 'B' || p[3] < 'f' || p[3] > 'i') return HeaderStatus::kNotQuab;
  out.version = static_cast<char>(p[3]);
  out.size_minus_8 = load_le32(p + 4);
  out.frames = load_le32(p + 8);
  out.largest_frame = load_le32(p + 12);
  out.index_capacity = load_le32(p + 16);
  out.width = load_le32(p + 20);
  out.height = load_le32(p + 24);
  out.rate_num = load_le32(p + 28);
  out.rate_div = load_le32(p + 32);
  out.video_flags = load_le32(p + 36);
  out.tracks = load_le32(p + 40);
  // Every field is filled even when kNoFrames is returned.
  return out.frames == 0 ? HeaderStatus::kNoFrames : HeaderStatus::kOk;
}

uint32_t version_flags(char version) {
  switch (version) {
    case 'f':
    case 'g':
      return kQuabHandleOldVersion | kQuabHandleCbFirst;
    case 'h':
      return kQuabHandleOldVersion;
    default:
      return 0;
  }
}

void reported_size(const Header& h, uint32_t& width, uint32_t& height) {
  width = h.width;
  height = h.height;
  // Modes 1 and 2 double the height, mode 3 doubles the width, and modes 4 and 5 double both.
  switch (h.scale_mode()) {
    case 1:
    case 2:
      height *= 2;
      break;
    case 3:
      width *= 2;
      break;
    case 4:
    case 5:
      width *= 2;
      height *= 2;
      break;
    default:
      break;
  }
}

uint32_t rounded_rate(uint32_t num, uint32_t div) {
  if (div == 0) return 1;
  // The quotient is rounded to the nearest value, so 30000 / 1001 becomes (30000 + 500) / 1001 =
  // 30.
  const uint64_t r = (uint64_t(num) + div / 2) / div;
  return r < 1 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(r, UINT32_MAX));
}

PeakRate peak_rate(std::span<const uint32_t> index, uint32_t frames, uint32_t rate) {
  PeakRate peak;
  // The index needs frames + 1 offsets, because frame i spans index[i] to index[i + 1].
  if (frames == 0 || index.size() <= frames) return peak;
  if (frames > rate) {
    // Each window covers rate consecutive frames; the strict comparison keeps the earliest of
    // equal peaks.
    for (uint32_t i = 0; i + rate < frames; ++i) {
      const uint32_t d = index[i + rate] - index[i];
      if (d > peak.bytes) {
        peak.bytes = d;
        peak.frame = i;
      }
    }
  }
  // If no window fits or every window was empty, the average size scaled to rate frames is used
  // instead, reported at frame 0.
  if (peak.bytes == 0) {
    peak.frame = 0;
    const uint64_t whole = uint64_t(index[frames] - index[0]) * rate / frames;
    peak.bytes = static_cast<uint32_t>(std::min<uint64_t>(whole, UINT32_MAX));
  }
  return peak;
}

TrackFormat track_format(uint32_t word) {
  TrackFormat f;
  f.rate = word & kTrackRateMask;
  f.channels = (word & kTrackStereo) ? 2 : 1;
  f.bits = (word & kTrack16Bit) ? 16 : 8;
  // When neither bit is set, variant keeps its default.
  if (word & kTrackRdft)
    f.variant = 0;
  else if (word & kTrackDct)
    f.variant = 1;
  return f;
}

std::optional<size_t> walk_audio_packets(std::span<const uint8_t> frame, uint32_t tracks, uint32_t track,
                                         std::optional<AudioPacket>* packet) {
  size_t at = 0;
  for (uint32_t t = 0; t < tracks; ++t) {
    // The subtraction cannot underflow, because at never passes frame.size().
    if (frame.size() - at < 4) return std::nullopt;
    const uint32_t length = load_le32(frame.data() + at);
    at += 4;
    if (length > frame.size() - at) return std::nullopt;
    // A payload shorter than 4 bytes has no decoded size, so no packet is produced; a track number
    // at or beyond tracks also leaves packet untouched.
    if (t == track && packet && length >= 4) {
      AudioPacket p;
      p.decoded_bytes = load_le32(frame.data() + at);
      p.coded = frame.subspan(at + 4, length - 4);
      *packet = p;
    }
    at += length;
  }
  // The offset just past the last track's packet.
  return at;
}

}  // namespace mox::quab
