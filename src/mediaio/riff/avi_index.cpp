// Chunk lists of the AVI streams: extended indexes, the legacy index, or a scan of the "movi" lists.
#include <algorithm>
#include <vector>

#include "foundation/endian.hpp"
#include "mediaio/riff/avi_layout.hpp"

namespace mox::riff {
namespace {

constexpr uint32_t kFormRec = FourCC("rec ");
constexpr uint32_t kIdx1ListFlag = 0x01;
constexpr uint32_t kIdx1KeyFlag = 0x10;
constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;
constexpr uint32_t kDeltaFrameBit = 0x80000000u;
// Records of an index read at a time.
constexpr size_t kBlockRecords = 4096;
// "idx1" entries looked at to tell relative offsets from absolute ones.
constexpr int kProbeEntries = 32;

uint64_t load_le64(const uint8_t* p) {
  return uint64_t{load_le32(p)} | (uint64_t{load_le32(p + 4)} << 32);
}

// Calls fn(record) for `count` records of `stride` bytes from `offset`, reading them in blocks.
// Stops early when fn returns false or the file ends.
template <typename Fn>
void for_each_record(const RiffReader& reader, uint64_t offset, uint64_t count, size_t stride, Fn&& fn) {
  std::vector<uint8_t> block;
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kBlockRecords));
    block.resize(n * stride);
    const size_t got = reader.read_at(offset, block.data(), block.size()) / stride;
    for (size_t i = 0; i < got; ++i)
      if (!fn(block.data() + i * stride)) return;
    if (got < n) return;
    offset += n * stride;
    count -= n;
  }
}

// Collects chunks into the streams, within the overall bound.
class ChunkSink {
 public:
  ChunkSink(AviFile* avi, uint64_t file_size)
      // Every chunk takes at least its 8-byte header, so a file cannot hold more chunks than this.
      : avi_(avi),
        file_size_(file_size),
        budget_(std::min<uint64_t>(kMaxAviIndexEntries, file_size / 8 + 1)) {}

  // False once the bound is reached. Chunks of unknown streams, and chunks whose data would start
  // past the end of the file, are passed over.
  bool add(uint32_t stream, uint64_t data_offset, uint64_t size, uint16_t kind, bool key) {
    if (stream >= avi_->streams.size()) return true;
    if (data_offset > file_size_ || (size > 0 && data_offset == file_size_)) {
      avi_->truncated = true;
      return true;
    }
    if (budget_ == 0) {
      avi_->index_limited = true;
      return false;
    }
    --budget_;
    const uint64_t room = file_size_ - data_offset;
    if (size > room) {
      size = room;
      avi_->truncated = true;
    }
    AviStream& s = avi_->streams[stream];
    s.chunks.push_back({data_offset, static_cast<uint32_t>(size), kind, key});
    s.chunk_bytes += size;
    return true;
  }
  bool full() const { return budget_ == 0; }
  void mark_truncated() { avi_->truncated = true; }
  // Forgets the chunks of a stream whose index turned out unusable, and gives back their share of
  // the bound for the next source.
  void drop(uint32_t stream) {
    AviStream& s = avi_->streams[stream];
    budget_ += s.chunks.size();
    s.chunks.clear();
    s.chunk_bytes = 0;
  }

 private:
  AviFile* avi_;
  uint64_t file_size_;
  uint64_t budget_;
};

// A standard index ("ix##" data, or an "indx" that indexes chunks itself): a 24-byte header with
// the base offset, then entries of offset (from the base, to the chunk's data) and size (top bit
// set for a frame that is not a key frame). False when the header is not one.
bool read_standard_index(const RiffReader& reader, uint64_t offset, uint64_t size, uint32_t stream,
                         ChunkSink* sink) {
  uint8_t h[24];
  if (size < sizeof h || !reader.read_exact(offset, h, sizeof h)) return false;
  const uint32_t longs = load_le16(h);
  if (h[3] != kIndexOfChunks || longs < 2) return false;
  const uint64_t stride = uint64_t{longs} * 4;
  const uint64_t count = std::min<uint64_t>(load_le32(h + 4), (size - sizeof h) / stride);
  const uint16_t kind = static_cast<uint16_t>(load_le32(h + 8) >> 16);
  const uint64_t base = load_le64(h + 12);
  for_each_record(reader, offset + sizeof h, count, static_cast<size_t>(stride), [&](const uint8_t* e) {
    const uint32_t at = load_le32(e);
    const uint32_t bytes = load_le32(e + 4);
    if (base > UINT64_MAX - at) return true;
    return sink->add(stream, base + at, bytes & ~kDeltaFrameBit, kind, (bytes & kDeltaFrameBit) == 0);
  });
  return true;
}

// An extended index in a stream list: a super index of standard indexes (entries of 64-bit
// offset, size and duration), or a standard index itself. False when any of it is missing or
// damaged (a truncated file loses the standard indexes of its later parts, while the chunks before
// them may still be there for a scan to find).
bool read_extended_index(const RiffReader& reader, const RiffChunk& indx, uint32_t stream, ChunkSink* sink) {
  uint8_t h[24];
  if (indx.clamped || indx.size < sizeof h || !reader.read_exact(indx.data_offset, h, sizeof h)) return false;
  if (h[3] == kIndexOfChunks) return read_standard_index(reader, indx.data_offset, indx.size, stream, sink);
  const uint32_t longs = load_le16(h);
  if (h[3] != kIndexOfIndexes || longs < 4) return false;
  const uint64_t stride = uint64_t{longs} * 4;
  const uint64_t count = std::min<uint64_t>(load_le32(h + 4), (indx.size - sizeof h) / stride);
  bool whole = count > 0;
  for_each_record(reader, indx.data_offset + sizeof h, count, static_cast<size_t>(stride),
                  [&](const uint8_t* e) {
                    const uint64_t at = load_le64(e);
                    uint8_t head[8];
                    if (at > reader.size() || !reader.read_exact(at, head, sizeof head) ||
                        load_le32(head + 4) > reader.size() - (at + 8)) {
                      sink->mark_truncated();
                      whole = false;
                      return false;
                    }
                    whole = read_standard_index(reader, at + 8, load_le32(head + 4), stream, sink);
                    return whole && !sink->full();
                  });
  return whole;
}

// Walks the chunks of a "movi" range (and its "rec " groups), adding those of the wanted streams.
void scan_movi(const RiffReader& reader, uint64_t begin, uint64_t end, int depth,
               const std::vector<bool>& wanted, ChunkSink* sink) {
  RiffWalker walk(reader, begin, end, depth, UINT64_MAX);
  RiffChunk c;
  while (!sink->full() && walk.next(&c)) {
    if (c.id == kIdList) {
      if (c.list && c.form == kFormRec)
        scan_movi(reader, c.children_offset(), c.end(), c.depth + 1, wanted, sink);
      continue;
    }
    const int n = c.stream_number();
    if (n < 0 || static_cast<size_t>(n) >= wanted.size() || !wanted[static_cast<size_t>(n)]) continue;
    if (!sink->add(static_cast<uint32_t>(n), c.data_offset, c.size, c.stream_kind(), true)) return;
  }
}

bool is_list_entry(const uint8_t* e) {
  const uint32_t id = load_le32(e);
  return (load_le32(e + 4) & kIdx1ListFlag) != 0 || id == kIdList || id == kFormRec;
}

// Tells how the legacy index counts its offsets by reading the chunk ids they point at.
AviIndexSource probe_idx1(const RiffReader& reader, const AviLayout& layout, uint64_t entries,
                          size_t streams) {
  int relative = 0, absolute = 0, probed = 0;
  for_each_record(reader, layout.idx1.data_offset, entries, 16, [&](const uint8_t* e) {
    const uint32_t id = load_le32(e);
    const int n = StreamNumberOf(id);
    if (is_list_entry(e) || n < 0 || static_cast<size_t>(n) >= streams) return true;
    const uint32_t at = load_le32(e + 8);
    uint8_t got[4];
    const bool rel =
        layout.have_movi && reader.read_exact(layout.movi_form_offset + at, got, 4) && load_le32(got) == id;
    const bool abs = reader.read_exact(at, got, 4) && load_le32(got) == id;
    relative += rel;
    absolute += abs;
    // One entry that tells them apart settles it.
    return rel == abs && ++probed < kProbeEntries;
  });
  if (relative > 0 && relative >= absolute) return AviIndexSource::kIdx1Relative;
  if (absolute > 0) return AviIndexSource::kIdx1Absolute;
  return AviIndexSource::kNone;
}

// The legacy index, for the wanted streams. Returns how it counts offsets, kNone when unusable.
AviIndexSource read_idx1(const RiffReader& reader, const AviLayout& layout, const std::vector<bool>& wanted,
                         AviFile* avi, ChunkSink* sink) {
  const uint64_t entries = layout.idx1.size / 16;
  const AviIndexSource how = probe_idx1(reader, layout, entries, avi->streams.size());
  if (how == AviIndexSource::kNone) return how;
  const uint64_t base = how == AviIndexSource::kIdx1Relative ? layout.movi_form_offset : 0;
  for_each_record(reader, layout.idx1.data_offset, entries, 16, [&](const uint8_t* e) {
    const uint32_t id = load_le32(e);
    const int n = StreamNumberOf(id);
    if (is_list_entry(e) || n < 0 || static_cast<size_t>(n) >= wanted.size() ||
        !wanted[static_cast<size_t>(n)])
      return true;
    const uint64_t header = base + load_le32(e + 8);
    return sink->add(static_cast<uint32_t>(n), header + 8, load_le32(e + 12), static_cast<uint16_t>(id >> 16),
                     (load_le32(e + 4) & kIdx1KeyFlag) != 0);
  });
  return how;
}

}  // namespace

void BuildAviIndex(const RiffReader& reader, const AviLayout& layout, AviFile* avi) {
  const size_t count = avi->streams.size();
  ChunkSink sink(avi, reader.size());
  std::vector<AviIndexSource> source(count, AviIndexSource::kNone);

  for (size_t i = 0; i < count && i < layout.indx.size(); ++i) {
    if (layout.indx[i].id == 0) continue;
    if (read_extended_index(reader, layout.indx[i], static_cast<uint32_t>(i), &sink)) {
      source[i] = AviIndexSource::kOpenDml;
    } else {
      sink.drop(static_cast<uint32_t>(i));
    }
  }

  std::vector<bool> wanted(count);
  for (size_t i = 0; i < count; ++i) wanted[i] = source[i] == AviIndexSource::kNone;

  // A legacy index cut short by the end of the file is passed over: the chunks it would have
  // listed are all there for the scan.
  if (layout.have_idx1 && !layout.idx1.clamped &&
      std::find(wanted.begin(), wanted.end(), true) != wanted.end()) {
    const AviIndexSource how = read_idx1(reader, layout, wanted, avi, &sink);
    bool found = false;
    for (size_t i = 0; i < count; ++i) found |= wanted[i] && !avi->streams[i].chunks.empty();
    if (found) {
      // The legacy index covers the first part only; the chunks of "AVIX" parts are scanned.
      for (const AviMoviRange& r : layout.avix_movi)
        scan_movi(reader, r.begin, r.end, r.depth, wanted, &sink);
      for (size_t i = 0; i < count; ++i)
        if (wanted[i]) {
          source[i] = how;
          wanted[i] = false;
        }
    }
  }

  if (std::find(wanted.begin(), wanted.end(), true) != wanted.end()) {
    for (const AviMoviRange& r : layout.movi) scan_movi(reader, r.begin, r.end, r.depth, wanted, &sink);
    for (size_t i = 0; i < count; ++i)
      if (wanted[i]) source[i] = AviIndexSource::kScan;
  }

  for (size_t i = 0; i < count; ++i)
    avi->streams[i].index_source = avi->streams[i].chunks.empty() ? AviIndexSource::kNone : source[i];
}

}  // namespace mox::riff
