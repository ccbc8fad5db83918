// Walking the chunks of a RIFF file: each chunk is a four-character id, a 32-bit little-endian size
// and that many bytes, padded to an even length. "RIFF", "RF64", "BW64" and "LIST" chunks are lists:
// their data start with a four-character form ("WAVE", "AVI ", "AVIX", "hdrl", "movi", ...) and
// the chunks inside follow it.
//
// Every chunk is clamped to the range that encloses it (at the top, the bytes the file holds), so a
// size that runs past the end never leads a reader outside the file. A list that declares
// 0xFFFFFFFF bytes, or a "RIFF" that declares 0 (left so by a writer that never came back to fill
// them in), reaches to the end of its enclosing range. Walks are bounded in depth and in the chunks
// one walk visits.
#pragma once

#include <cstdint>

#include "mediaio/riff/riff_reader.hpp"

namespace mox::riff {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t{uint8_t(s[0])} | (uint32_t{uint8_t(s[1])} << 8) | (uint32_t{uint8_t(s[2])} << 16) |
         (uint32_t{uint8_t(s[3])} << 24);
}

inline constexpr uint32_t kIdRiff = FourCC("RIFF");
inline constexpr uint32_t kIdRf64 = FourCC("RF64");
inline constexpr uint32_t kIdBw64 = FourCC("BW64");
inline constexpr uint32_t kIdList = FourCC("LIST");
inline constexpr uint32_t kIdJunk = FourCC("JUNK");

// Deepest nesting a walk enters (the file itself is depth 0; an AVI's "rec " lists sit at 3).
inline constexpr int kMaxRiffDepth = 8;
// Chunks one walk of a header list visits before it stops.
inline constexpr uint32_t kMaxHeaderChunks = 1u << 16;

struct RiffChunk {
  uint32_t id = 0;
  uint32_t declared = 0;     // the size field as written
  uint64_t offset = 0;       // of the 8-byte chunk header
  uint64_t data_offset = 0;  // offset + 8
  uint64_t size = 0;         // data bytes, clamped to the enclosing range
  bool clamped = false;      // the declared size reached past the enclosing range
  bool list = false;         // a list with room for its form and chunks
  uint32_t form = 0;         // a list's form (read even when its size leaves no room for it)
  int depth = 0;             // 1 for chunks at the top of the file

  uint64_t end() const { return data_offset + size; }
  // Where the chunks inside a list start (clamped to its end).
  uint64_t children_offset() const { return size >= 4 ? data_offset + 4 : end(); }
  // The first two characters of the id as a stream number 0-99 ("01wb" is 1), or -1.
  int stream_number() const;
  // The last two characters of the id ("wb", "dc", ...), as they sit in the file.
  uint16_t stream_kind() const { return static_cast<uint16_t>(id >> 16); }
};

bool IsListId(uint32_t id);
// Stream number of a chunk id: two decimal digits, or -1.
int StreamNumberOf(uint32_t id);

class RiffWalker {
 public:
  // The chunks in [begin, end) of the file (clamped to its size), at `depth` (1 = top level).
  RiffWalker(const RiffReader& reader, uint64_t begin, uint64_t end, int depth = 1,
             uint64_t max_chunks = kMaxHeaderChunks);
  // The chunks inside a list (none past kMaxRiffDepth).
  static RiffWalker Children(const RiffReader& reader, const RiffChunk& list,
                             uint64_t max_chunks = kMaxHeaderChunks);

  // The next chunk; false at the end of the range, at a header that does not fit in it, or after
  // the chunk limit.
  bool next(RiffChunk* chunk);

  // Why the walk stopped early: the range ended inside a chunk header, or a bound (chunk count or
  // depth) was reached.
  bool stopped_short() const { return short_header_; }
  bool hit_limit() const { return hit_limit_; }
  uint64_t position() const { return pos_; }

 private:
  const RiffReader* reader_;
  uint64_t pos_, end_;
  int depth_;
  uint64_t remaining_;
  bool short_header_ = false;
  bool hit_limit_ = false;
};

}  // namespace mox::riff
