// The Quab container: header, track table, frame index and the layout of one frame.
//
// Everything here works on bytes the caller has already read and checks every length against the
// bytes it was given: a Quab file is outside input. Numbers are little-endian; offsets in the frame
// index count from the first byte of the Quab data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "foundation/endian.hpp"
#include "quab/decode/video/quab_video.hpp"

namespace mox::quab {

inline constexpr uint32_t kHeaderSize = 44;

// Video flags (header offset 36) and the handle flags the reader derives from them and from the
// version letter are those of the video decoder (kQuabVideo*, kQuabHandle*).
inline constexpr uint32_t kScaleModeMask = 0x70000000;
inline constexpr int kScaleModeShift = 28;

// Track format word.
inline constexpr uint32_t kTrackRateMask = 0x0000FFFF;
inline constexpr uint32_t kTrackDct = 0x10000000;
inline constexpr uint32_t kTrackStereo = 0x20000000;
inline constexpr uint32_t kTrack16Bit = 0x40000000;
inline constexpr uint32_t kTrackRdft = 0x80000000;

// Largest stored picture side we accept, and the largest set of planes (all buffers of one picture).
// Real movies are far below both; the bounds keep a hostile header from asking for gigabytes.
inline constexpr uint32_t kMaxSide = 16384;
inline constexpr uint64_t kMaxPlaneBytes = 512ull << 20;

struct Header {
  char version = 0;  // 'f', 'g', 'h' or 'i'
  uint32_t size_minus_8 = 0;
  uint32_t frames = 0;
  uint32_t largest_frame = 0;
  uint32_t index_capacity = 0;  // N: the index holds N + 1 entries
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rate_num = 0;
  uint32_t rate_div = 0;
  uint32_t video_flags = 0;
  uint32_t tracks = 0;

  uint32_t scale_mode() const { return (video_flags & kScaleModeMask) >> kScaleModeShift; }
  // Bytes from the start of the data to the first byte after the frame index.
  uint64_t tables_end() const { return kHeaderSize + 12ull * tracks + 4ull * (uint64_t(index_capacity) + 1); }
};

enum class HeaderStatus { kOk, kNotQuab, kNoFrames };

// Reads the 44-byte header. Returns kNotQuab for a wrong signature (or fewer than 44 bytes) and
// kNoFrames for a frame count of 0.
HeaderStatus parse_header(std::span<const uint8_t> bytes, Header& out);

// The handle flags the version letter implies (kQuabHandleOldVersion, kQuabHandleCbFirst).
uint32_t version_flags(char version);

// The picture size reported to callers: the stored size doubled as the scale mode says.
void reported_size(const Header& h, uint32_t& width, uint32_t& height);

// The frame rate rounded to a whole number, at least 1.
uint32_t rounded_rate(uint32_t num, uint32_t div);

struct PeakRate {
  uint32_t bytes = 0;  // highest one-second data rate
  uint32_t frame = 0;  // 0-based frame where it first occurs
};

// Highest difference between index entries i + R and i (raw entries, flag bit included); when there
// is no such window or every difference is 0, (entry F - entry 0) * R / F.
PeakRate peak_rate(std::span<const uint32_t> index, uint32_t frames, uint32_t rate);

inline uint32_t frame_offset(uint32_t index_entry) { return index_entry & ~1u; }
inline bool is_key_frame(uint32_t index_entry) { return (index_entry & 1u) != 0; }

// The decoder's view of a track: which audio codec variant it uses, or none.
struct TrackFormat {
  uint32_t rate = 0;
  int channels = 1;
  int bits = 8;
  int variant = -1;  // 0 = non-DCT, 1 = DCT, -1 = not decodable
};
TrackFormat track_format(uint32_t word);

// One audio packet inside a frame: the decoded byte count D and the coded bytes after it.
struct AudioPacket {
  uint32_t decoded_bytes = 0;
  std::span<const uint8_t> coded;
};

// Walks the T audio packets at the start of a frame. Returns the offset of the video data, or
// nothing when a packet length runs past the frame. When `track` is below T and that track has a
// packet in this frame, `packet` receives it.
std::optional<size_t> walk_audio_packets(std::span<const uint8_t> frame, uint32_t tracks, uint32_t track = UINT32_MAX,
                                         std::optional<AudioPacket>* packet = nullptr);


}  // namespace mox::quab
