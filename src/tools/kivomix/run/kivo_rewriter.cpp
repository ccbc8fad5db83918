/*
 * Reads a Kivo movie, which may begin partway into a host file, and writes a copy with one audio
 * track rewritten. KivoSource::Open validates the header, frame tables, tree block size and frame
 * layout. It then keeps the tables and tree block in memory, and ReadFrame fetches frames on
 * demand. RewriteKivo reserves zeroed space for the header and tables, copies the tree block, and
 * then streams each frame: palette, the other tracks' chunks, the target track's new chunk from
 * put, and the video data. Sizes and type bytes are known only after the last frame, so it then
 * seeks to offset 0 and writes the final header and tables.
 */
#include "tools/kivomix/run/kivo_rewriter.hpp"

#include <algorithm>

namespace mox::tool {
namespace {

using namespace mox::kivo;

// Hostile headers could ask for tables or a tree block of any size; no real file comes near these
// (the same limits as the Kivo library's).
constexpr uint64_t kMaxFrames = 1u << 24;
// Caps the tree block at 64 MiB before trees_ is resized to it.
constexpr uint64_t kMaxTrees = 64u << 20;

// Library error texts may end in a line break. Stripping it lets the text sit inside a longer
// message.
std::string Text(Error e) {
  std::string s = error_text(e);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

struct FileCloser {
  void operator()(MOXFILE* f) const { MOXFileClose(f); }
};

// Writes in pieces of at most 1 MiB so each count fits MOXFilePut's 32-bit size. A short write of
// any piece fails the whole call.
bool Put(MOXFILE* out, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 20));
    if (MOXFilePut(out, bytes.data() + done, n) != n) return false;
    done += n;
  }
  return true;
}

bool PutZeros(MOXFILE* out, uint64_t n) {
  // One shared 64 KiB buffer of zeros, built on first use, is written as many times as needed.
  static const std::vector<uint8_t> zeros(1 << 16, 0);
  while (n > 0) {
    const auto k = static_cast<size_t>(std::min<uint64_t>(n, zeros.size()));
    if (!Put(out, std::span<const uint8_t>(zeros.data(), k))) return false;
    n -= k;
  }
  return true;
}

}  // namespace

// Each size check comes before the allocation it guards. The frame cap and the fit inside the file
// come before the tables are allocated. The tree cap comes before trees_ is resized. The per-frame
// cap means ReadFrame never allocates more than kMaxRewriteFrame.
std::unique_ptr<KivoSource> KivoSource::Open(const std::string& name, int64_t offset, std::string* error) {
  std::unique_ptr<KivoSource> s(new KivoSource());
  s->file_ = platform::File(name.c_str(), platform::OpenMode::kRead);
  uint64_t size = 0;
  if (!s->file_.is_open() || !platform::file_size(s->file_.fd(), &size)) {
    *error = "cannot read the file";
    return nullptr;
  }
  // The offset must name a byte inside the file, so an offset equal to the file size is refused
  // too.
  if (offset < 0 || static_cast<uint64_t>(offset) >= size) {
    *error = "the offset " + std::to_string(offset) + " lies outside the file";
    return nullptr;
  }
  s->start_ = static_cast<uint64_t>(offset);
  const uint64_t kivo_bytes = size - s->start_;
  std::array<uint8_t, kHeaderBytes> head{};
  // Only the bytes actually read are passed to parse_header, so a file shorter than a header is
  // judged on what it holds.
  const size_t got = platform::file_read_at(s->file_.fd(), head.data(), head.size(), s->start_);
  if (Error e = parse_header(std::span<const uint8_t>(head.data(), got), s->header_); e != Error::kNone) {
    *error = Text(e);
    return nullptr;
  }
  const Header& h = s->header_;
  const uint64_t stored = h.stored_frames();
  if (stored == 0 || h.frame_count == 0) {
    *error = "the file has no frames";
    return nullptr;
  }
  if (stored > kMaxFrames) {
    *error = "the file claims " + std::to_string(stored) + " frames, more than any Kivo file holds";
    return nullptr;
  }
  const uint64_t tables = table_bytes(h);
  // The tables must fit between the header and the end of the Kivo data before their buffer is
  // allocated.
  if (kHeaderBytes + tables > kivo_bytes) {
    *error = Text(Error::kTablesPastFile);
    return nullptr;
  }
  std::vector<uint8_t> bytes(tables);
  if (platform::file_read_at(s->file_.fd(), bytes.data(), bytes.size(), s->start_ + kHeaderBytes) != tables) {
    *error = "cannot read the frame tables";
    return nullptr;
  }
  if (Error e = parse_tables(h, bytes, s->tables_); e != Error::kNone) {
    *error = Text(e);
    return nullptr;
  }
  if (h.tree_block_size > kMaxTrees) {
    *error = Text(Error::kTreeBlockPastFile);
    return nullptr;
  }
  // check_layout is measured against the bytes from the start offset on, not against the whole
  // host file.
  if (Error e = check_layout(h, s->tables_, kivo_bytes); e != Error::kNone) {
    *error = e == Error::kFramesPastFile ? "the file is cut short: its frames run past its end" : Text(e);
    return nullptr;
  }
  for (size_t i = 0; i < s->tables_.count(); ++i) {
    if (s->tables_.frame_size(i) > kMaxRewriteFrame) {
      *error = "frame " + std::to_string(i) + " is larger than any Kivo frame can be";
      return nullptr;
    }
  }
  s->trees_.resize(h.tree_block_size);
  if (platform::file_read_at(s->file_.fd(), s->trees_.data(), s->trees_.size(), s->start_ + tree_block_offset(h)) !=
      s->trees_.size()) {
    *error = "cannot read the tree block";
    return nullptr;
  }
  // Frame offsets in the tables are relative to this point, which is stored as an absolute
  // position in the file.
  s->frames_at_ = s->start_ + frame_data_offset(h);
  return s;
}

bool KivoSource::ReadFrame(size_t i, std::vector<uint8_t>* frame, std::string* error) const {
  if (i >= tables_.count()) {
    *error = "no frame " + std::to_string(i);
    return false;
  }
  // Open's per-frame cap bounds this resize.
  frame->resize(tables_.frame_size(i));
  if (platform::file_read_at(file_.fd(), frame->data(), frame->size(), frames_at_ + tables_.frame_offset(i)) !=
      frame->size()) {
    *error = "cannot read frame " + std::to_string(i);
    return false;
  }
  return true;
}

bool RewriteKivo(const KivoSource& source, const TrackRewrite& rewrite, const RewriteOptions& options,
                 const std::string& path, std::string* error) {
  std::unique_ptr<MOXFILE, FileCloser> out(MOXFileCreateWithRead(1 << 18, path.c_str()));
  // Records the reason, closes the output, then erases path, so a failure leaves no file behind.
  auto fail = [&](const std::string& why) {
    *error = why;
    out.reset();
    platform::file_erase(path.c_str());
    return false;
  };
  if (!out) return fail("cannot create \"" + path + "\"");
  // The track index must be 0 to kMaxTracks - 1.
  if (rewrite.track < 0 || rewrite.track >= kMaxTracks) return fail("no track " + std::to_string(rewrite.track + 1));
  const Header& in = source.header();
  const FrameTables& t = source.tables();
  const size_t stored = t.count();
  const uint8_t bit = type_audio_bit(rewrite.track);
  const char* write_failed = "cannot write the new file (is the disk full?)";

  // The header and table space is zero-filled now and overwritten once every frame's size and type
  // are known. The tree block is copied unchanged right after it.
  if (!PutZeros(out.get(), kHeaderBytes + table_bytes(in)) || !Put(out.get(), source.tree_block()))
    return fail(write_failed);

  std::vector<uint32_t> entries(stored);
  std::vector<uint8_t> types(stored);
  std::vector<uint8_t> frame, first_chunk;
  std::string why;
  for (size_t i = 0; i < stored; ++i) {
    if (options.progress && !options.progress(static_cast<uint32_t>(i))) return fail("stopped");
    if (!source.ReadFrame(i, &frame, &why)) return fail(why);
    const std::string where = "frame " + std::to_string(i);
    const uint8_t type = t.types[i];
    const FrameChunks c = split_frame(frame, type);
    if (c.damaged) return fail(where + " is damaged: a chunk runs past the frame");
    // Every sound chunk must be whole 4-byte words, the same rule the new chunk is held to below.
    for (int n = 0; n < kMaxTracks; ++n)
      if (c.has_audio[n] && c.audio[n].size() % 4 != 0)
        return fail(where + " is damaged: a sound chunk is not a whole number of words");
    // When present, the palette chunk is the frame's first frame[0] × 4 bytes and is copied
    // unchanged. Example: frame[0] of 16 gives 64 bytes.
    const size_t palette_bytes = c.has_palette ? size_t{frame[0]} * 4 : 0;

    const uint64_t start = MOXFileGetPos(out.get());
    if (!Put(out.get(), std::span<const uint8_t>(frame.data(), palette_bytes))) return fail(write_failed);
    // The target track's bit is cleared here and set again only if a chunk is actually written for
    // this frame.
    uint8_t new_type = type & static_cast<uint8_t>(~bit);
    for (int n = 0; n < kMaxTracks; ++n) {
      if (n != rewrite.track) {
        if (c.has_audio[n] && !Put(out.get(), c.audio[n])) return fail(write_failed);
        continue;
      }
      if (rewrite.remove) continue;
      // Stored frames at or past frame_count, the ring frame, get no new sound of their own, only
      // the copy of frame 0's chunk below.
      if (i < in.frame_count) {
        const uint64_t at = MOXFileGetPos(out.get());
        uint32_t bytes = 0;
        if (!rewrite.put(static_cast<uint32_t>(i), out.get(), &bytes))
          return fail("the sound for " + where + " could not be coded");
        // put must have advanced the output by exactly the size it reports, in whole words.
        // Otherwise the table entry would not match the bytes.
        if (MOXFileGetPos(out.get()) != at + bytes || bytes % 4 != 0)
          return fail("the sound chunk for " + where + " came out malformed");
        if (bytes == 0) continue;
        new_type |= bit;
        // Frame 0's new chunk is read back from the output, which was created with read access.
        // The position is then restored to the chunk's end so writing continues there.
        if (i == 0 && in.has_ring_frame()) {
          first_chunk.resize(bytes);
          MOXFileSetPos(out.get(), at);
          if (MOXFileGetNB(out.get(), first_chunk.data(), bytes) != bytes) return fail(write_failed);
          MOXFileSetPos(out.get(), at + bytes);
        }
      } else if (!first_chunk.empty()) {
        // The ring frame stands for frame 0 when playback loops.
        if (!Put(out.get(), first_chunk)) return fail(write_failed);
        new_type |= bit;
      }
    }
    if (!Put(out.get(), c.video)) return fail(write_failed);
    const uint64_t size = MOXFileGetPos(out.get()) - start;
    // The table entry's low two bits are carried over from the input. Example: size 1000 with
    // input bits 1 gives 1001.
    if (size > 0xFFFFFFFCu) return fail(where + " would be larger than a Kivo frame can be");
    entries[i] = static_cast<uint32_t>(size) | (t.size_entries[i] & 3u);
    types[i] = new_type;
    if (MOXFileWriteError(out.get())) return fail(write_failed);
  }

  // Starts from the input header, so every field except the track's two words and a forced frame
  // rate is kept.
  Header h = in;
  if (rewrite.remove) {
    h.audio_format[rewrite.track] = 0;
    h.audio_size[rewrite.track] = 0;
  } else {
    h.audio_format[rewrite.track] = rewrite.format;
    // size is asked for only now, after the last frame's chunk has been written.
    h.audio_size[rewrite.track] = rewrite.size ? rewrite.size() : 0;
  }
  if (options.frame_rate) h.frame_rate = *options.frame_rate;
  const auto head = serialize_header(h);
  // The table is one 4-byte little-endian entry per stored frame, then one type byte each.
  // Example: 3 frames give 12 + 3 = 15 bytes.
  std::vector<uint8_t> table(entries.size() * 4);
  for (size_t i = 0; i < entries.size(); ++i) store_le32(&table[4 * i], entries[i]);
  table.insert(table.end(), types.begin(), types.end());
  MOXFileSetPos(out.get(), 0);
  if (!Put(out.get(), head) || !Put(out.get(), table)) return fail(write_failed);
  // The flush comes before the error check, so a write that fails only while flushing still
  // removes the file.
  MOXFileFlush(out.get(), 1);
  if (MOXFileWriteError(out.get())) return fail(write_failed);
  // Closing here ends the output before success is reported.
  out.reset();
  return true;
}

}  // namespace mox::tool
