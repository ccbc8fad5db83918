/*
 * Walks RIFF chunk headers through a byte range, one per call, clamping each chunk to that range.
 * A RiffWalker keeps a position, a range end, a depth and a budget of chunks left. Children starts
 * a walker one level deeper at a list's first child.
 */
#include "mediaio/riff/riff_chunks.hpp"

#include <algorithm>

#include "foundation/endian.hpp"

namespace mox::riff {

bool IsListId(uint32_t id) {
  return id == kIdRiff || id == kIdList || id == kIdRf64 || id == kIdBw64;
}

int StreamNumberOf(uint32_t id) {
  // Ids load little-endian, so the low byte is the first character: "01wb" gives a = 0, b = 1,
  // stream 1.
  const int a = static_cast<int>(id & 0xFF) - '0';
  const int b = static_cast<int>((id >> 8) & 0xFF) - '0';
  if (a < 0 || a > 9 || b < 0 || b > 9) return -1;
  return a * 10 + b;
}

int RiffChunk::stream_number() const {
  return StreamNumberOf(id);
}

RiffWalker::RiffWalker(const RiffReader& reader, uint64_t begin, uint64_t end, int depth, uint64_t max_chunks)
    : reader_(&reader),
      pos_(begin),
      end_(std::min(end, reader.size())),
      depth_(depth),
      remaining_(depth > kMaxRiffDepth ? 0 : max_chunks) {}

RiffWalker RiffWalker::Children(const RiffReader& reader, const RiffChunk& list, uint64_t max_chunks) {
  // A chunk that is not a usable list yields an empty range at its end.
  if (!list.list) return RiffWalker(reader, list.end(), list.end(), list.depth + 1, 0);
  return RiffWalker(reader, list.children_offset(), list.end(), list.depth + 1, max_chunks);
}

bool RiffWalker::next(RiffChunk* chunk) {
  if (pos_ >= end_) return false;
  if (remaining_ == 0) {
    hit_limit_ = true;
    return false;
  }
  if (end_ - pos_ < 8) {
    short_header_ = true;
    pos_ = end_;
    return false;
  }
  uint8_t head[12];
  const size_t got = reader_->read_at(pos_, head, std::min<uint64_t>(12, end_ - pos_));
  if (got < 8) {
    short_header_ = true;
    pos_ = end_;
    return false;
  }
  --remaining_;

  RiffChunk c;
  c.id = load_le32(head);
  c.declared = load_le32(head + 4);
  c.offset = pos_;
  c.data_offset = pos_ + 8;
  c.depth = depth_;
  const uint64_t room = end_ - c.data_offset;
  const bool list = IsListId(c.id);
  // 0xFFFFFFFF is open-ended for every list id, while 0 is open-ended only for "RIFF", "RF64" and
  // "BW64"; an empty "LIST" stays empty.
  const bool open_ended = c.declared == 0xFFFFFFFFu ? list : c.declared == 0 && list && c.id != kIdList;
  if (open_ended) {
    c.size = room;
  } else {
    c.size = std::min<uint64_t>(c.declared, room);
    c.clamped = c.declared > room;
  }
  if (list && got >= 12) {
    c.form = load_le32(head + 8);
    c.list = c.size >= 4;
  }

  // The next chunk follows the padded declared size; a clamped or open-ended chunk ends the walk.
  const uint64_t padded = uint64_t{c.declared} + (c.declared & 1u);
  // Declared 5 at data offset 20 pads to 6, so the next header is at 26.
  pos_ = (open_ended || c.clamped) ? end_ : std::min(end_, c.data_offset + padded);
  *chunk = c;
  return true;
}

}  // namespace mox::riff
