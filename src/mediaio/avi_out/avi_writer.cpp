/*
 * Writes an AVI file with 8- or 24-bit video, as uncompressed bitmaps, run-length code or motion
 * JPEG, and optionally one PCM sound stream, opening extra "AVIX" RIFF parts whenever a part would
 * outgrow limits_.part_bytes. Create writes a zero-filled header area and opens the first "movi"
 * list; PutFrame and PutSound append chunks and record each in part_. Closing a part writes one
 * standard index per run of one chunk kind and notes it in super_; Close flushes queued sound,
 * closes the last part and patches the headers over the reserved area. Sound is queued and written
 * ahead of each frame as far as the frames so far plus a pre-roll call for. The first error is
 * kept in error_ and later calls return false.
 */
#include "mediaio/avi_out/avi_writer.hpp"

#include <algorithm>
#include <cstring>

#include "foundation/endian.hpp"
#include "mediaio/avi_out/bitmap_rows.hpp"
#include "mediaio/avi_out/rle8_encode.hpp"

namespace mox::mediaio {
namespace {

// Packs four characters with the first in the low byte, so the stored little-endian word reads in
// order in the file.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
// A two-character chunk kind, first character low, forming the upper half of a chunk id.
constexpr uint16_t kind(const char (&s)[3]) { return static_cast<uint16_t>(uint8_t(s[0]) | uint8_t(s[1]) << 8); }

constexpr uint16_t kKindBitmap = kind("db");
constexpr uint16_t kKindCompressed = kind("dc");
constexpr uint16_t kKindPalette = kind("pc");
constexpr uint16_t kKindSound = kind("wb");

constexpr uint32_t kVideo = 0, kSound = 1;
// 8-bit video reserves more super index entries because every run of palette-change chunks, like
// every run of frame chunks, gets a standard index of its own.
constexpr uint32_t kSuperEntries8Bit = 2048;
constexpr uint32_t kSuperEntries = 256;
constexpr uint32_t kSuperIndexHeader = 24, kSuperEntryBytes = 16;
constexpr uint32_t kStdIndexHeader = 24, kStdEntryBytes = 8;
constexpr uint32_t kIdx1EntryBytes = 16;
constexpr uint32_t kBitmapHeader = 40, kColourTable = 1024;
constexpr uint32_t kWaveFormat = 18;
constexpr uint32_t kDmlhBytes = 248;
constexpr uint32_t kHeaderAlign = 2048;
// Part sizes are clamped to between 64 KiB and 2 GiB.
constexpr uint64_t kMinPart = uint64_t{64} << 10, kMaxPart = uint64_t{2} << 30;
constexpr size_t kSoundChunkBytes = size_t{1} << 20;
// Sound queued beyond this is written at once, out of step with the frames, rather than held.
constexpr size_t kSoundQueueLimit = size_t{16} << 20;

constexpr uint32_t kAvifHasIndex = 0x10, kAvifInterleaved = 0x100;
constexpr uint32_t kIdx1KeyFrame = 0x10, kIdx1NoTime = 0x100;

// Two decimal digits of the stream, then the kind: stream 1 with "wb" gives "01wb".
uint32_t chunk_id(uint32_t stream, uint16_t k) {
  return uint32_t('0' + stream / 10) | uint32_t('0' + stream % 10) << 8 | uint32_t{k} << 16;
}

// Rows are padded to a multiple of 4 bytes: width 5 at 24 bits gives 15 bytes, stored as 16.
uint32_t bitmap_stride(uint32_t width, uint32_t bits) { return (width * (bits / 8) + 3) & ~3u; }

// Little-endian fields appended to a byte vector.
struct Fields {
  std::vector<uint8_t>& b;
  void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void id(const char (&s)[5]) { u32(fourcc(s)); }
  void zeros(size_t n) { b.insert(b.end(), n, 0); }
  // Starts a chunk (or a list, with its form); End() fills in its size.
  size_t Begin(const char (&s)[5]) {
    id(s);
    u32(0);
    return b.size();
  }
  size_t BeginList(const char (&form)[5]) {
    // The form id lies after the returned offset, so it counts in the list's size.
    const size_t at = Begin("LIST");
    id(form);
    return at;
  }
  void End(size_t at) {
    if ((b.size() - at) & 1) u8(0);
    store_le32(b.data() + at - 4, static_cast<uint32_t>(b.size() - at));
  }
};

}  // namespace

AviWriter::~AviWriter() {
  if (open_) Close();
}

// Only the first message is kept; returning false lets callers write return Fail(...).
bool AviWriter::Fail(std::string text) {
  if (!failed_) error_ = std::move(text);
  failed_ = true;
  return false;
}

// True while the output has not failed; otherwise records the write error and gives false.
bool AviWriter::CheckOutput() { return !out_.failed() || Fail("error writing the AVI file"); }

// The header area at its largest: both super indexes at full capacity and the sound stream list
// even when no sound comes, rounded up to 2048; for 24-bit video this is 8846 bytes, reserved as
// 10240.
uint32_t AviWriter::HeaderReserve() const {
  const bool table = bits_ == 8;
  uint64_t n = 12 + 12 + 8 + 56;                                              // RIFF, hdrl, avih
  n += 12 + 8 + 56 + 8 + kBitmapHeader + (table ? kColourTable : 0);         // video strl
  n += 8 + kSuperIndexHeader + uint64_t{kSuperEntryBytes} * video_super_entries_;
  n += 12 + 8 + 56 + 8 + kWaveFormat;                                        // sound strl
  n += 8 + kSuperIndexHeader + uint64_t{kSuperEntryBytes} * kSuperEntries;
  n += 12 + 8 + kDmlhBytes;                                                  // odml
  n += 8;                                                                    // "JUNK" header
  return static_cast<uint32_t>((n + kHeaderAlign - 1) / kHeaderAlign * kHeaderAlign);
}

bool AviWriter::Create(const std::string& name, uint32_t width, uint32_t height, FrameRate rate, uint32_t bits,
                       AviVideoCodingChoice coding, std::string* error, AviWriterLimits limits) {
  auto refuse = [&](const char* text) {
    if (error) *error = text;
    return false;
  };
  // A writer that was opened once, even if closed, refuses a second file.
  if (open_ || !parts_.empty()) return refuse("an AVI writer writes one file");
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    return refuse("unusable AVI frame size");
  if (!rate.usable()) return refuse("unusable AVI frame rate");
  if (bits != 8 && bits != 24) return refuse("AVI frames are written with 8 or 24 bits");
  if (coding.coding == AviCoding::kRle8 && bits != 8) return refuse("run-length coded AVI frames need 8 bits");
  // Motion JPEG frames are always 24-bit, whatever depth was asked.
  if (coding.coding == AviCoding::kMotionJpeg) bits = 24;

  width_ = width;
  height_ = height;
  rate_ = rate;
  bits_ = bits;
  coding_ = coding;
  limits_.part_bytes = std::clamp(limits.part_bytes, kMinPart, kMaxPart);
  video_super_entries_ = bits_ == 8 ? kSuperEntries8Bit : kSuperEntries;
  header_reserve_ = HeaderReserve();
  if (coding.coding == AviCoding::kMotionJpeg) {
    jpeg_ = std::make_unique<JpegFrameEncoder>();
    jpeg_->set_quality(coding.quality);
  }
  if (!out_.Create(name)) return refuse("cannot create the AVI file");
  open_ = true;
  // The zeros are patched into headers by WriteHeaders at Close; the first part's RIFF header lies
  // inside them, hence riff_offset 0.
  out_.AppendZeros(header_reserve_);
  parts_.push_back({0, out_.position()});
  out_.AppendFourCC("LIST");
  // The "movi" list size is patched in ClosePart.
  out_.Append32(0);
  out_.AppendFourCC("movi");
  if (out_.failed()) {
    Close();
    return refuse("error writing the AVI file");
  }
  return true;
}

// ---- chunks and parts

size_t AviWriter::VideoRuns(bool with_palettes) const {
  // Runs of consecutive video chunks of one kind in this part, sound chunks between them ignored:
  // db, pc, db counts 3 with palettes and 1 without.
  size_t runs = 0;
  uint16_t last = 0;
  for (const Entry& e : part_) {
    if (e.stream != kVideo || (!with_palettes && e.kind == kKindPalette)) continue;
    if (e.kind != last) ++runs;
    last = e.kind;
  }
  return runs;
}

bool AviWriter::CanAddPart() const {
  // This part's standard indexes, and at least one more for the next part, per stream.
  const size_t video_now = VideoRuns(false) > 0 ? 1 : 0;
  // Palette runs are left out of this count, since WriteStandardIndexes may drop them from the
  // index; parts themselves are capped at the sound super index size.
  if (super_[kVideo].size() + video_now + 1 > video_super_entries_) return false;
  if (has_sound() && super_[kSound].size() + 2 > kSuperEntries) return false;
  return parts_.size() < kSuperEntries;
}

// Estimates where the part would end after this chunk: its 8-byte header and pad byte, the
// standard indexes already due plus room for one more entry and index header, and for the first
// part its idx1 with one entry per chunk.
bool AviWriter::MakeRoom(size_t size) {
  const Part& p = parts_.back();
  const uint64_t entries = part_.size() + 1;
  uint64_t overhead = part_index_bytes_ + kStdEntryBytes + 8 + kStdIndexHeader;
  if (parts_.size() == 1) overhead += 8 + kIdx1EntryBytes * entries;
  const uint64_t end = out_.position() + 8 + size + (size & 1) + overhead;
  // An empty part always takes the chunk, so a chunk larger than the limit still gets written.
  if (part_.empty() || end - p.riff_offset <= limits_.part_bytes) return true;
  if (!CanAddPart()) return Fail("the AVI file is full");
  // The current part is finished with its standard indexes and the next chunk goes into a fresh
  // "AVIX" part.
  ClosePart(true);
  OpenPart();
  return CheckOutput();
}

bool AviWriter::StartChunk(uint8_t stream, uint16_t k, size_t size) {
  // The size must fit the 32-bit size field.
  if (size > UINT32_MAX - 1) return Fail("AVI chunk too large");
  if (!MakeRoom(size)) return false;
  // The entry keeps the offset of the chunk header; the indexes derive data offsets from it.
  part_.push_back({out_.position(), static_cast<uint32_t>(size), stream, k});
  part_index_bytes_ += kStdEntryBytes;
  // A change of kind within a stream starts a new standard index, costing its header and its chunk
  // header.
  if (last_kind_[stream] != k) part_index_bytes_ += 8 + kStdIndexHeader;
  last_kind_[stream] = k;
  out_.Append32(chunk_id(stream, k));
  out_.Append32(static_cast<uint32_t>(size));
  // The largest frame chunk feeds the suggested buffer size and data rate of the headers.
  if (stream == kVideo && k != kKindPalette) max_chunk_ = std::max<uint32_t>(max_chunk_, static_cast<uint32_t>(size));
  return true;
}

void AviWriter::EndChunk(size_t size) {
  // The pad byte keeps chunks at even offsets and is not counted in the size field.
  if (size & 1) out_.AppendZeros(1);
}

bool AviWriter::WriteChunk(uint8_t stream, uint16_t k, const uint8_t* data, size_t size) {
  if (!StartChunk(stream, k, size)) return false;
  out_.Append(data, size);
  EndChunk(size);
  return CheckOutput();
}

// An "AVIX" RIFF holding one "movi" list; both sizes are patched in ClosePart.
void AviWriter::OpenPart() {
  Part p;
  p.riff_offset = out_.position();
  out_.AppendFourCC("RIFF");
  out_.Append32(0);
  out_.AppendFourCC("AVIX");
  p.movi_offset = out_.position();
  out_.AppendFourCC("LIST");
  out_.Append32(0);
  out_.AppendFourCC("movi");
  parts_.push_back(p);
}

void AviWriter::WriteStandardIndexes() {
  const Part& p = parts_.back();
  // Entry offsets are relative to the start of the part's "movi" list and point at chunk data, 8
  // bytes past each header.
  const uint64_t base = p.movi_offset;
  // An 8-bit stream short of super index entries lists its frames only from here on.
  const bool palettes = !palette_runs_dropped_ &&
                        super_[kVideo].size() + VideoRuns(true) + 1 <= video_super_entries_;
  // Once palette changes are left out of a part's indexes they stay out in every later part, so
  // the super index cannot run short later.
  if (!palettes && VideoRuns(true) != VideoRuns(false)) palette_runs_dropped_ = true;
  std::vector<uint8_t> bytes;
  for (uint32_t s = 0; s < (has_sound() ? 2u : 1u); ++s) {
    size_t i = 0;
    while (i < part_.size()) {
      const Entry& first = part_[i];
      if (first.stream != s || (s == kVideo && !palettes && first.kind == kKindPalette)) {
        ++i;
        continue;
      }
      // One run of chunks of this kind (palette changes skipped when not listed).
      std::vector<const Entry*> run;
      // Chunks of other streams are skipped without ending the run: db, wb, db, pc, db gives video
      // runs db db, then pc, then db.
      for (; i < part_.size(); ++i) {
        const Entry& e = part_[i];
        if (e.stream != s) continue;
        if (s == kVideo && !palettes && e.kind == kKindPalette) continue;
        if (e.kind != first.kind) break;
        run.push_back(&e);
      }
      bytes.clear();
      Fields f{bytes};
      f.u8('i');
      f.u8('x');
      f.u8('0' + s / 10);
      f.u8('0' + s % 10);
      f.u32(static_cast<uint32_t>(kStdIndexHeader + kStdEntryBytes * run.size()));
      f.u16(2);  // longs per entry
      f.u8(0);   // sub type
      f.u8(1);   // an index of chunks
      f.u32(static_cast<uint32_t>(run.size()));
      f.u32(chunk_id(s, first.kind));
      f.u64(base);
      f.u32(0);
      uint64_t duration = 0;
      for (const Entry* e : run) {
        f.u32(static_cast<uint32_t>(e->offset + 8 - base));
        f.u32(e->size);  // top bit clear: a key frame
        // Sound durations count sample blocks; video counts frames, with palette changes taking no
        // time.
        if (s == kSound)
          duration += e->size / sound_block_;
        else if (e->kind != kKindPalette)
          ++duration;
      }
      // The super index entry notes where this standard index lies, its size and its duration.
      super_[s].push_back({out_.position(), static_cast<uint32_t>(bytes.size()),
                           static_cast<uint32_t>(std::min<uint64_t>(duration, UINT32_MAX))});
      out_.Append(bytes.data(), bytes.size());
    }
  }
}

// Only the first part has an idx1; its offsets count from the "movi" fourcc, 8 bytes into the
// list.
void AviWriter::WriteLegacyIndex() {
  const uint64_t base = parts_.front().movi_offset + 8;
  std::vector<uint8_t> bytes;
  bytes.reserve(8 + kIdx1EntryBytes * part_.size());
  Fields f{bytes};
  const size_t at = f.Begin("idx1");
  for (const Entry& e : part_) {
    f.u32(chunk_id(e.stream, e.kind));
    // Palette changes take no time; every other chunk is marked a key frame.
    f.u32(e.kind == kKindPalette ? kIdx1NoTime : kIdx1KeyFrame);
    f.u32(static_cast<uint32_t>(e.offset - base));
    f.u32(e.size);
  }
  f.End(at);
  out_.Append(bytes.data(), bytes.size());
}

void AviWriter::ClosePart(bool with_index) {
  const Part p = parts_.back();
  if (with_index) WriteStandardIndexes();
  // The size counts everything after the size field, the standard indexes written inside the list
  // included.
  out_.Patch32(p.movi_offset + 4, static_cast<uint32_t>(out_.position() - p.movi_offset - 8));
  if (parts_.size() == 1) {
    // The idx1 follows the first "movi" list; the first RIFF's size is written later by
    // WriteHeaders from first_part_end_.
    WriteLegacyIndex();
    first_part_end_ = out_.position();
  } else {
    out_.Patch32(p.riff_offset + 4, static_cast<uint32_t>(out_.position() - p.riff_offset - 8));
  }
  part_.clear();
  part_index_bytes_ = 0;
  // Per-part run tracking restarts so the next part's index estimates begin from nothing.
  last_kind_[0] = last_kind_[1] = 0;
}

// ---- frames

bool AviWriter::FrameMatches(const Picture& p) {
  if (p.width != width_ || p.height != height_) return Fail("the frame's size differs from the AVI file's");
  // The picture must hold at least pitch times height bytes.
  if (p.pixels.size() < size_t{p.pitch()} * p.height) return Fail("the frame holds too few pixels");
  if (bits_ == 8 && !p.indexed) return Fail("an 8-bit AVI file needs 8-bit frames");
  return true;
}

bool AviWriter::WritePaletteChange(const std::array<uint8_t, 768>& palette) {
  // The smallest range covering every changed entry: if entries 3 and 7 changed, entries 3 to 7 go
  // out as 5 four-byte entries after a 4-byte header; no change writes nothing.
  uint32_t first = 256, last = 0;
  for (uint32_t i = 0; i < 256; ++i)
    if (std::memcmp(&palette[3 * i], &palette_[3 * i], 3) != 0) {
      first = std::min(first, i);
      last = i;
    }
  if (first == 256) return true;
  const uint32_t count = last - first + 1;
  std::vector<uint8_t> bytes;
  Fields f{bytes};
  f.u8(first);
  // A count of 256 does not fit the byte and is stored as 0.
  f.u8(count == 256 ? 0 : count);
  f.u16(0);
  for (uint32_t i = first; i <= last; ++i) {
    f.u8(palette[3 * i]);
    f.u8(palette[3 * i + 1]);
    f.u8(palette[3 * i + 2]);
    f.u8(0);
  }
  palette_ = palette;
  return WriteChunk(kVideo, kKindPalette, bytes.data(), bytes.size());
}

bool AviWriter::PutFrame(const Picture& p) {
  if (!open_ || failed_) return false;
  if (!FrameMatches(p)) return false;
  if (frames_ == UINT32_MAX) return Fail("too many frames for an AVI file");
  // Sound due for the frames written so far plus the pre-roll goes out before this frame,
  // interleaving the streams.
  FlushSound(SoundDue());
  if (failed_) return false;

  if (bits_ == 8 && coding_.coding != AviCoding::kMotionJpeg) {
    if (!palette_set_) {
      // The first frame's palette goes into the header's colour table; later frames only write
      // changes against palette_.
      first_palette_ = palette_ = p.palette;
      palette_set_ = true;
    } else if (!WritePaletteChange(p.palette)) {
      return false;
    }
  }

  const uint32_t w = width_, h = height_;
  const size_t pitch = p.pitch();
  switch (coding_.coding) {
    case AviCoding::kDib: {
      // Room is claimed in the output buffer and rows are converted straight into it, bottom row
      // first as bitmaps store them, with each row's padding zeroed.
      const uint32_t stride = bitmap_stride(w, bits_);
      const size_t size = size_t{stride} * h;
      if (!StartChunk(kVideo, kKindBitmap, size)) return false;
      uint8_t* dst = out_.Claim(size);
      // A null pointer only comes after a write failure, which CheckOutput turns into false.
      if (!dst) return CheckOutput();
      for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = p.pixels.data() + size_t{h - 1 - y} * pitch;
        uint8_t* row = dst + size_t{y} * stride;
        uint32_t used;
        if (bits_ == 8) {
          std::memcpy(row, src, w);
          used = w;
        } else {
          if (p.indexed)
            IndexedRowToBgr(src, p.palette, row, w);
          else
            BgraRowToBgr(src, row, w);
          used = 3 * w;
        }
        std::memset(row + used, 0, stride - used);
      }
      out_.Commit(size);
      EndChunk(size);
      break;
    }
    case AviCoding::kRle8:
      scratch_.clear();
      EncodeRle8(p.pixels.data(), w, h, pitch, &scratch_);
      if (!WriteChunk(kVideo, kKindCompressed, scratch_.data(), scratch_.size())) return false;
      break;
    case AviCoding::kMotionJpeg:
      if (!jpeg_->Encode(p, &scratch_)) return Fail("error coding a motion JPEG frame");
      if (!WriteChunk(kVideo, kKindCompressed, scratch_.data(), scratch_.size())) return false;
      break;
  }
  if (!CheckOutput()) return false;
  ++frames_;
  // With more than one part, the main header counts only the first part's frames.
  if (parts_.size() == 1) ++first_part_frames_;
  return true;
}

// ---- sound

bool AviWriter::SetSoundFormat(uint32_t rate, uint32_t bits, uint32_t channels) {
  if (!open_ || failed_) return false;
  if (has_sound()) {
    // Repeating the same format is accepted; any other is refused once set.
    if (rate == sound_rate_ && bits == sound_bits_ && channels == sound_channels_) return true;
    return Fail("the AVI sound format cannot change");
  }
  if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2) || rate < 1000 || rate > 384000)
    return Fail("unsupported AVI sound format");
  sound_rate_ = rate;
  sound_bits_ = bits;
  sound_channels_ = channels;
  // Bytes per sample frame: 16-bit stereo gives 4.
  sound_block_ = bits / 8 * channels;
  // Three quarters of a second, rounded up to a multiple of 4 samples: 44100 Hz gives 33075, then
  // 33076.
  preroll_samples_ = (rate * 3 / 4 + 3) & ~3u;
  return true;
}

// Sound bytes lasting as long as `frames` frames at num / den frames per second, cut to whole
// blocks; at 44100 Hz 16-bit stereo and 25 fps, 10 frames give 176400 * 10 / 25 = 70560 bytes. The
// 128-bit arithmetic keeps the products from overflowing.
uint64_t AviWriter::SoundBytesForFrames(uint64_t frames) const {
  if (!has_sound() || !rate_.usable()) return 0;
  const unsigned __int128 bytes_per_second = uint64_t{sound_rate_} * sound_block_;
  const unsigned __int128 b = bytes_per_second * frames * rate_.den / rate_.num;
  const unsigned __int128 whole = b / sound_block_ * sound_block_;
  return whole > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(whole);
}

uint64_t AviWriter::SoundDue() const {
  const uint64_t periods = SoundBytesForFrames(frames_);
  // The pre-roll is added with saturation at UINT64_MAX.
  return periods > UINT64_MAX - preroll_bytes() ? UINT64_MAX : periods + preroll_bytes();
}

// Bytes the caller still has to hand in so the sound reaches the target for frames_written, never
// more than remains of total_expected, in whole blocks.
uint64_t AviWriter::SoundOwed(uint64_t frames_written, uint64_t total_expected) const {
  if (!has_sound()) return 0;
  const uint64_t periods = SoundBytesForFrames(frames_written);
  const uint64_t target = periods > UINT64_MAX - preroll_bytes() ? UINT64_MAX : periods + preroll_bytes();
  const uint64_t owed = target > sound_received_ ? target - sound_received_ : 0;
  const uint64_t missing = total_expected > sound_received_ ? total_expected - sound_received_ : 0;
  const uint64_t n = std::min(owed, missing);
  return n / sound_block_ * sound_block_;
}

void AviWriter::FlushSound(uint64_t up_to) {
  // Runs after refusals too (at Close), so queued sound is not lost; a write failure ends it.
  if (!has_sound() || out_.failed()) return;
  // Chunks hold at most 1 MiB and whole blocks; the loop stops when up_to is written or the queue
  // holds less than a block, the rest staying queued.
  while (sound_written_ < up_to) {
    const size_t queued = sound_queue_.size() - sound_queue_head_;
    const uint64_t due = up_to - sound_written_;
    size_t n = static_cast<size_t>(std::min<uint64_t>({queued, due, kSoundChunkBytes}));
    n -= n % sound_block_;
    if (n == 0) break;
    if (!WriteChunk(kSound, kKindSound, sound_queue_.data() + sound_queue_head_, n)) return;
    sound_queue_head_ += n;
    sound_written_ += n;
  }
  // The consumed head is erased only once it is at least half the queue, keeping the cost of
  // erasing spread over many calls.
  if (sound_queue_head_ > 0 && sound_queue_head_ * 2 >= sound_queue_.size()) {
    sound_queue_.erase(sound_queue_.begin(), sound_queue_.begin() + static_cast<std::ptrdiff_t>(sound_queue_head_));
    sound_queue_head_ = 0;
  }
}

bool AviWriter::PutSound(const uint8_t* data, size_t bytes) {
  if (!open_ || failed_) return false;
  if (!has_sound()) return Fail("the AVI file has no sound stream");
  if (bytes == 0) return true;
  sound_queue_.insert(sound_queue_.end(), data, data + bytes);
  sound_received_ += bytes;
  FlushSound(SoundDue());
  // Beyond the limit the whole queue is written regardless of the frames, so memory stays bounded.
  if (sound_queue_.size() - sound_queue_head_ > kSoundQueueLimit) FlushSound(UINT64_MAX);
  return !failed_;
}

// ---- closing

void AviWriter::WriteHeaders(bool extended) {
  std::vector<uint8_t> b;
  b.reserve(header_reserve_);
  Fields f{b};
  const bool table = bits_ == 8;
  const uint64_t sound_blocks = has_sound() ? sound_written_ / sound_block_ : 0;
  // Microseconds per frame: 25/1 frames per second gives 40000.
  const uint64_t us_per_frame = uint64_t{1000000} * rate_.den / rate_.num;
  const uint64_t sound_bps = uint64_t{sound_rate_} * sound_block_;
  const uint64_t video_bps = uint64_t{max_chunk_} * rate_.num / rate_.den;
  uint32_t initial_frames = 0;
  if (has_sound()) {
    // The pre-roll in frame periods, rounded up.
    const uint64_t num = uint64_t{preroll_samples_} * rate_.num, den = uint64_t{sound_rate_} * rate_.den;
    initial_frames = static_cast<uint32_t>((num + den - 1) / den);
  }
  const uint32_t sound_chunk = static_cast<uint32_t>(std::min<uint64_t>(kSoundChunkBytes, preroll_bytes()));
  auto clamp32 = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); };

  f.id("RIFF");
  // The first RIFF ends where ClosePart left first_part_end_, after its idx1.
  f.u32(static_cast<uint32_t>(first_part_end_ - 8));
  f.id("AVI ");
  const size_t hdrl = f.BeginList("hdrl");
  const size_t avih = f.Begin("avih");
  f.u32(clamp32(us_per_frame));
  f.u32(clamp32(video_bps + sound_bps));
  f.u32(0);
  f.u32(kAvifHasIndex | (has_sound() ? kAvifInterleaved : 0));
  // Extended files count only the first RIFF's frames here; the "dmlh" chunk holds the total.
  f.u32(extended ? first_part_frames_ : frames_);
  f.u32(initial_frames);
  f.u32(has_sound() ? 2 : 1);
  f.u32(std::max(max_chunk_, sound_chunk));
  f.u32(width_);
  f.u32(height_);
  f.zeros(16);
  f.End(avih);

  auto super_index = [&](uint32_t s, uint32_t id, uint32_t capacity) {
    const size_t at = f.Begin("indx");
    f.u16(4);  // longs per entry
    f.u8(0);
    f.u8(0);  // an index of indexes
    f.u32(static_cast<uint32_t>(super_[s].size()));
    f.u32(id);
    f.zeros(12);
    for (const SuperEntry& e : super_[s]) {
      f.u64(e.offset);
      f.u32(e.size);
      f.u32(e.duration);
    }
    // Unused entries are zero-filled up to capacity, matching the size HeaderReserve assumed.
    f.zeros(size_t{kSuperEntryBytes} * (capacity - super_[s].size()));
    f.End(at);
  };

  // Video.
  const bool mjpeg = coding_.coding == AviCoding::kMotionJpeg;
  const bool rle = coding_.coding == AviCoding::kRle8;
  const size_t vstrl = f.BeginList("strl");
  const size_t vstrh = f.Begin("strh");
  f.id("vids");
  f.u32(mjpeg ? fourcc("MJPG") : rle ? fourcc("RLE ") : fourcc("DIB "));
  f.u32(0);   // flags
  f.u32(0);   // priority, language
  f.u32(0);   // initial frames
  f.u32(rate_.den);
  f.u32(rate_.num);
  f.u32(0);   // start
  f.u32(frames_);
  f.u32(max_chunk_);
  f.u32(mjpeg ? static_cast<uint32_t>(coding_.quality) * 100 : 0xFFFFFFFFu);
  f.u32(0);   // sample size: varies
  f.u16(0);
  f.u16(0);
  f.u16(width_);
  f.u16(height_);
  f.End(vstrh);
  const size_t vstrf = f.Begin("strf");
  f.u32(kBitmapHeader);
  f.u32(width_);
  f.u32(height_);
  f.u16(1);
  f.u16(bits_);
  f.u32(mjpeg ? fourcc("MJPG") : rle ? 1 : 0);
  f.u32(bitmap_stride(width_, bits_) * height_);
  f.u32(0);
  f.u32(0);
  f.u32(table ? 256 : 0);
  f.u32(0);
  if (table)
    for (uint32_t i = 0; i < 256; ++i) {
      // Components are written in reverse order, as the bitmap colour table holds blue, green,
      // red, then a zero byte.
      f.u8(first_palette_[3 * i + 2]);
      f.u8(first_palette_[3 * i + 1]);
      f.u8(first_palette_[3 * i]);
      f.u8(0);
    }
  f.End(vstrf);
  // Super indexes appear only in files of more than one part; a single part relies on idx1 alone.
  if (extended) super_index(kVideo, chunk_id(kVideo, rle || mjpeg ? kKindCompressed : kKindBitmap), video_super_entries_);
  f.End(vstrl);

  if (has_sound()) {
    const size_t astrl = f.BeginList("strl");
    const size_t astrh = f.Begin("strh");
    f.id("auds");
    f.u32(0);
    f.u32(0);
    f.u32(0);
    f.u32(initial_frames);
    f.u32(sound_block_);
    f.u32(clamp32(sound_bps));
    f.u32(0);
    f.u32(clamp32(sound_blocks));
    f.u32(sound_chunk);
    f.u32(0xFFFFFFFFu);
    f.u32(sound_block_);
    f.zeros(8);
    f.End(astrh);
    const size_t astrf = f.Begin("strf");
    f.u16(1);  // PCM
    f.u16(sound_channels_);
    f.u32(sound_rate_);
    f.u32(clamp32(sound_bps));
    f.u16(sound_block_);
    f.u16(sound_bits_);
    f.u16(0);
    f.End(astrf);
    if (extended) super_index(kSound, chunk_id(kSound, kKindSound), kSuperEntries);
    f.End(astrl);
  }
  if (extended) {
    const size_t odml = f.BeginList("odml");
    const size_t dmlh = f.Begin("dmlh");
    f.u32(frames_);
    f.zeros(kDmlhBytes - 4);
    f.End(dmlh);
    f.End(odml);
  }
  f.End(hdrl);

  // The rest of the reserved space, up to the "movi" list.
  const size_t junk = f.Begin("JUNK");
  // The "JUNK" chunk fills the reserved area exactly, so the headers end where the first "movi"
  // list begins.
  f.zeros(header_reserve_ - b.size());
  f.End(junk);
  out_.Patch(0, b.data(), b.size());
}

uint64_t AviWriter::Close() {
  if (!open_) return 0;
  // All queued sound goes into the last part before it closes; the headers need the final sound
  // count.
  FlushSound(UINT64_MAX);
  const bool extended = parts_.size() > 1;
  // Standard indexes are written only when more than one part exists.
  ClosePart(extended);
  WriteHeaders(extended);
  file_size_ = out_.position();
  // The size returned is the position at closing, even when a write failed.
  if (!out_.Finish()) Fail("error writing the AVI file");
  open_ = false;
  return file_size_;
}

}  // namespace mox::mediaio
