// What every reader of a Kivo file needs before its frames: the header, both frame tables, and
// where the tree block and the frame data lie. Shared by KivoOpen and the track chunk reader, so
// that both accept and refuse the same files for the same reasons and with the same limits.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kivo/api/reader.hpp"
#include "kivo/audio/buffer.hpp"
#include "kivo/format/kivo_format.hpp"

namespace mox::kivo {

// Hostile headers could ask for tables or a tree block of any size; no real file comes near these.
inline constexpr uint64_t kMaxStoredFrames = 1u << 24;
inline constexpr uint64_t kMaxTreeBlock = 64u << 20;

// Reads and checks the header and the frame tables from `src` and checks that the tree block lies
// inside it. Returns null, or the library's debug text of the failure (ending in "\r\n"). The
// table bytes are charged to `meter` while they are read. The frame sizes are not checked against
// the file: a truncated file still passes (see frame_data_available).
const char* read_layout(const ByteSource& src, Header& h, FrameTables& t, MemoryMeter* meter);

// Bytes of frame data the source really holds (at most the tables' total).
inline uint64_t frame_data_available(const ByteSource& src, const Header& h, const FrameTables& t) {
  const uint64_t at = frame_data_offset(h);
  return src.size() > at ? std::min<uint64_t>(t.total(), src.size() - at) : 0;
}

}  // namespace mox::kivo
