// Flic animations (FLI and FLC): the 128-byte file header, the chunk headers, and the frame period.
//
// File header (little-endian): size u32 @0, magic u16 @4 (0xAF11 FLI, 0xAF12 FLC), frames u16 @6,
// width u16 @8, height u16 @10, depth u16 @12, flags u16 @14, speed u32 @16 (FLC: milliseconds;
// FLI: u16, 1/70 s), creator u32 @26, first-frame offset u32 @80 (FLC only; FLI frames start at 128).
// Every chunk starts with size u32 (header included) and type u16. A frame chunk (0xF1FA) has a
// 16-byte header (size, type, sub-chunk count u16, delay, reserved, width, height); its sub-chunks
// follow. Other chunks at frame level (the FLC prefix chunk 0xF100, anything unknown) are passed over.
// After the `frames` frames an FLC normally holds one more frame, the ring frame, which turns the
// last picture back into the first; the reader never delivers it and rewinds instead.
#pragma once

#include <cstdint>
#include <span>

namespace mox::flic {

inline constexpr uint32_t kHeaderBytes = 128;
inline constexpr uint32_t kFrameHeaderBytes = 16;
inline constexpr uint32_t kChunkHeaderBytes = 6;
inline constexpr uint16_t kMagicFli = 0xAF11;
inline constexpr uint16_t kMagicFlc = 0xAF12;
inline constexpr uint16_t kFrameChunk = 0xF1FA;
inline constexpr uint16_t kPrefixChunk = 0xF100;

// Sub-chunk types of a frame.
enum ChunkType : uint16_t {
  kColor256 = 4,   // palette packets, 8-bit components
  kDeltaFlc = 7,   // word-oriented line delta
  kColor64 = 11,   // palette packets, 6-bit components
  kDeltaFli = 12,  // byte-oriented line delta
  kBlack = 13,     // whole picture index 0
  kByteRun = 15,   // run-length coded whole picture
  kCopy = 16,      // width x height bytes as they are
  kPostage = 18,   // a thumbnail: passed over
};

// Frame periods: milliseconds used when the speed field is 0 or out of range.
inline constexpr uint32_t kDefaultMilliseconds = 200;
inline constexpr uint32_t kMaxFlcMilliseconds = 30000;

struct FlicHeader {
  bool fli = false;  // 0xAF11
  uint32_t frames = 0;
  uint32_t width = 0, height = 0;
  uint32_t depth = 0;
  uint32_t speed = 0;       // as stored (FLC ms; FLI 1/70 s)
  int32_t creator = 0;      // FLC files of this suite carry their exact period here
  uint32_t first_frame = 0; // offset of the first frame-level chunk
  int32_t period = 0;       // negative, in 1/100000 s
};

// Parses the 128 header bytes; false when the magic is neither kind, the picture has no area or is
// larger than any picture handed out, or the first-frame offset lies inside the header.
bool ParseHeader(std::span<const uint8_t> bytes, FlicHeader* out);

// The frame period in 1/100000 s (negative) from the header fields:
//   FLC: speed in ms, 0 or above 30000 -> 200 ms; a negative creator value v with v / -100 == speed
//        (integer division) is taken as the exact period;
//   FLI: speed in 1/70 s -> speed * 1000 / 70 ms (truncated), 0 -> 200 ms.
int32_t FramePeriod(bool fli, uint32_t speed, int32_t creator);

}  // namespace mox::flic
