/*
 * Presents an AVI stream's sound as one continuous run of bytes built from its chunks, with
 * palette chunks left out. AviSoundBytes measures that run. AviAudioReader::open maps each
 * non-empty chunk to its start in the run and its offset in the file. read turns a run position
 * back into file reads across chunk boundaries.
 */
#include <algorithm>

#include "mediaio/riff/avi.hpp"

namespace mox::riff {

uint64_t AviSoundBytes(const AviStream& stream) {
  uint64_t held = 0;
  for (const AviChunk& c : stream.chunks)
    if (c.kind != kAviKindPalette) held += c.size;
  if (!stream.has_wave_format || stream.header.length == 0 || stream.wave.block_align == 0) return held;
  // The header length counts blocks, so the total is capped at length times block_align: 1000
  // blocks of 4 bytes caps 4096 held bytes at 4000.
  return std::min<uint64_t>(held, uint64_t{stream.header.length} * stream.wave.block_align);
}

void AviAudioReader::open(const RiffReader& reader, const AviStream& stream) {
  reader_ = &reader;
  pieces_.clear();
  total_ = 0;
  for (const AviChunk& c : stream.chunks) {
    if (c.size == 0 || c.kind == kAviKindPalette) continue;
    // Starts only grow and empty chunks are skipped, so pieces_ stays strictly sorted for the
    // binary search in read.
    pieces_.push_back({total_, c.offset});
    total_ += c.size;
  }
}

size_t AviAudioReader::read(uint64_t position, void* buffer, size_t bytes) const {
  if (reader_ == nullptr || position >= total_ || bytes == 0) return 0;
  // The piece holding `position`: the last one that starts at or before it.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), position,
                             [](uint64_t pos, const Piece& p) { return pos < p.start; });
  // The first piece starts at 0 and position is below total_, so upper_bound never returns begin
  // and i cannot wrap.
  size_t i = static_cast<size_t>(it - pieces_.begin()) - 1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < bytes && i < pieces_.size()) {
    const uint64_t piece_end = i + 1 < pieces_.size() ? pieces_[i + 1].start : total_;
    const uint64_t skip = position - pieces_[i].start;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes - done, piece_end - position));
    const size_t got = reader_->read_at(pieces_[i].offset + skip, out + done, n);
    done += got;
    position += got;
    // A short read means the file ended or failed; done then counts only the bytes actually
    // copied.
    if (got < n) break;
    ++i;
  }
  return done;
}

}  // namespace mox::riff
