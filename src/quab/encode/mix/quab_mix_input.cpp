/*
 * Opens a Quab movie that starts at an offset inside a file, then validates it before any of it is
 * used. The order is header, then track table and frame index, then every frame's packet chain.
 * Every read goes through Read, which refuses any range beyond the Quab data. Open must return kOk
 * before ReadFrame, key or the per-track accessors are used, since they index the arrays it fills.
 */
#include "quab/encode/mix/quab_mix_input.hpp"

namespace mox::quab {
namespace {

// Decodes little-endian 32-bit words; trailing bytes that do not fill a word are dropped.
std::vector<uint32_t> words(std::span<const uint8_t> bytes) {
  std::vector<uint32_t> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) out[i] = load_le32(bytes.data() + 4 * i);
  return out;
}

}  // namespace

bool QuabMixInput::Read(uint64_t at, std::span<uint8_t> out) {
  // Checks `at` first and then the size against the bytes left, so `at + size` is never formed and
  // cannot overflow.
  if (at > size_ || out.size() > size_ - at) return false;
  return platform::file_read_at(file_.fd(), out.data(), out.size(), base_ + at) == out.size();
}

QuabMixInput::Status QuabMixInput::Damaged(std::string what) {
  problem_ = std::move(what);
  return Status::kDamaged;
}

QuabMixInput::Status QuabMixInput::Open(const char* name, int64_t offset) {
  if (!name || offset < 0) return Status::kCannotOpen;
  file_ = platform::File(name, platform::OpenMode::kRead);
  uint64_t total = 0;
  if (!file_.is_open() || !platform::file_size(file_.fd(), &total)) return Status::kCannotOpen;
  base_ = static_cast<uint64_t>(offset);
  // An offset at or past the end of the file leaves size 0, so the header read fails and the file
  // counts as not Quab.
  size_ = total > base_ ? total - base_ : 0;

  uint8_t head[kHeaderSize];
  if (!Read(0, head)) return Status::kNotQuab;
  const HeaderStatus hs = parse_header(head, header_);
  if (hs == HeaderStatus::kNotQuab) return Status::kNotQuab;
  if (hs == HeaderStatus::kNoFrames) return Damaged("it doesn't contain any frames");
  const uint32_t frames = header_.frames, tracks = header_.tracks;
  if (frames > header_.index_capacity) return Damaged("its frame count is larger than its frame index");
  const uint64_t tables_end = header_.tables_end();
  if (tables_end > size_) return Damaged("its track table and frame index run past the end of the file");

  // Both arrays are now known to fit in the file.
  std::vector<uint8_t> table(12 * size_t{tracks});
  // The index has frames + 1 entries; the last one marks where the final frame ends.
  std::vector<uint8_t> index(4 * (size_t{frames} + 1));
  if (!Read(kHeaderSize, table) || !Read(kHeaderSize + 12ull * tracks, index))
    return Damaged("its tables couldn't be read");
  auto all = words(table);
  // The table is three arrays of one word per track: largest packet sizes, then formats, then IDs.
  largest_.assign(all.begin(), all.begin() + tracks);
  format_.assign(all.begin() + tracks, all.begin() + 2 * size_t{tracks});
  id_.assign(all.begin() + 2 * size_t{tracks}, all.end());
  index_ = words(index);

  // Frames lie after the tables, in order, on 32-bit words, inside the file.
  uint64_t previous = tables_end;
  // The end entry is included. Equal offsets pass here, but an empty frame fails the packet walk
  // below whenever there is a track.
  for (uint32_t i = 0; i <= frames; ++i) {
    const uint32_t at = frame_offset(index_[i]);
    if (at % 4 != 0 || at < previous || at > size_) return Damaged("its frame index is damaged");
    previous = at;
  }
  // Every frame holds one whole packet per track, each a whole number of words.
  for (uint32_t i = 0; i < frames; ++i) {
    uint64_t at = frame_offset(index_[i]);
    const uint64_t end = frame_offset(index_[i + 1]);
    for (uint32_t t = 0; t < tracks; ++t) {
      uint8_t field[4];
      // `end - at` cannot underflow, because each length is checked against the bytes left before
      // `at` moves past it.
      if (end - at < 4 || !Read(at, field)) return Damaged("the sound of frame " + std::to_string(i + 1) + " is damaged");
      const uint32_t length = load_le32(field);
      at += 4;
      if (length % 4 != 0 || length > end - at)
        return Damaged("the sound of frame " + std::to_string(i + 1) + " is damaged");
      at += length;
    }
  }
  return Status::kOk;
}

// `frame` must be below the header's frame count, since index entry frame + 1 is read.
int64_t QuabMixInput::ReadFrame(uint32_t frame, std::vector<uint8_t>& bytes, std::vector<size_t>& packets) {
  const uint64_t start = frame_offset(index_[frame]);
  const uint64_t end = frame_offset(index_[frame + 1]);
  bytes.resize(static_cast<size_t>(end - start));
  if (!Read(start, bytes)) {
    problem_ = "frame " + std::to_string(frame + 1) + " couldn't be read";
    return -1;
  }
  // The file may have changed since it was checked: walk the packets again on the bytes read.
  packets.clear();
  size_t at = 0;
  for (uint32_t t = 0; t < header_.tracks; ++t) {
    // A short or bad packet stops the walk, leaving fewer offsets than tracks, which the check
    // below reports.
    if (bytes.size() - at < 4) break;
    const uint32_t length = load_le32(bytes.data() + at);
    if (length % 4 != 0 || length > bytes.size() - at - 4) break;
    packets.push_back(at);
    at += 4 + size_t{length};
  }
  if (packets.size() != header_.tracks) {
    problem_ = "the sound of frame " + std::to_string(frame + 1) + " is damaged";
    return -1;
  }
  // `at` is now the first byte after the last packet, which is the start of the video.
  return static_cast<int64_t>(at);
}

}  // namespace mox::quab
