/*
 * Turns the first video stream of a parsed AVI file into decoded pictures. Open or OpenMemory
 * attaches a reader. Start parses the file, and Setup checks the bitmap header, picks a coding,
 * fixes size, depth, bit fields and palette, and lists the frame and palette-change chunks in
 * stream order. ReadFrame then sends run-length streams to DecodeRle, which keeps the last decoded
 * picture in rle_ and steps forward frame by frame, and every other coding to DecodeIntra, which
 * decodes each chunk on its own. Both get their palette from PaletteAt, which remembers in
 * palette_pos_ how far it has applied changes.
 */
#include "mediaio/avi_video/avi_video_source.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/endian.hpp"
#include "mediaio/avi_video/bitmap_rows.hpp"
#include "mediaio/avi_video/motion_jpeg.hpp"
#include "mediaio/avi_video/rle_frame.hpp"

namespace mox::mediaio {
namespace {

using riff::FourCC;

// Values of the bitmap header's compression field; Setup maps some four-character codes to these
// same codings.
constexpr uint32_t kCompressionRgb = 0, kCompressionRle8 = 1, kCompressionRle4 = 2, kCompressionBitFields = 3;
// Upper bound on the bytes read from one palette-change chunk, so a corrupt chunk size cannot make
// PaletteAt allocate without limit.
constexpr uint32_t kPaletteChangeCap = 1u << 16;

// Reports an open failure through whichever of `why` and `error` are non-null, and yields the null
// source that Open, OpenMemory and Start return.
std::unique_ptr<AviVideoSource> refuse(AviVideoError* why, std::string* error, AviVideoError e,
                                       const std::string& text) {
  if (why) *why = e;
  if (error) *error = text;
  return nullptr;
}

// Names a compression value for error texts: its four bytes, lowest first, in quotes when all are
// printable ASCII, else the value in decimal. Sixteen bytes hold either form, which is at most ten
// digits or six characters plus the terminator.
std::string coding_name(uint32_t c) {
  char text[16];
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    const unsigned ch = (c >> (8 * i)) & 0xFF;
    printable = printable && ch >= 0x20 && ch <= 0x7E;
  }
  if (printable)
    std::snprintf(text, sizeof text, "'%c%c%c%c'", int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF),
                  int(c >> 24));
  else
    std::snprintf(text, sizeof text, "%u", c);
  return text;
}

}  // namespace

AviVideoSource::AviVideoSource() = default;
AviVideoSource::~AviVideoSource() = default;

std::unique_ptr<AviVideoSource> AviVideoSource::Open(const std::string& name, AviVideoError* why,
                                                     std::string* error) {
  std::unique_ptr<AviVideoSource> s(new AviVideoSource());
  if (!s->reader_.open(name.c_str()))
    return refuse(why, error, AviVideoError::kCannotOpen, "cannot open " + name);
  return Start(std::move(s), why, error);
}

std::unique_ptr<AviVideoSource> AviVideoSource::OpenMemory(std::span<const uint8_t> bytes, AviVideoError* why,
                                                           std::string* error) {
  std::unique_ptr<AviVideoSource> s(new AviVideoSource());
  s->reader_.attach_memory(bytes);
  return Start(std::move(s), why, error);
}

std::unique_ptr<AviVideoSource> AviVideoSource::Start(std::unique_ptr<AviVideoSource> s, AviVideoError* why,
                                                      std::string* error) {
  riff::AviFile avi;
  std::string text;
  if (!riff::ParseAvi(s->reader_, &avi, &text)) return refuse(why, error, AviVideoError::kNotAvi, text);
  AviVideoError e = AviVideoError::kNone;
  // Setup's fail lambda writes through `&e` and `&text`, so inside Setup these pointers are never
  // null even when the caller's are.
  if (!s->Setup(avi, &e, &text)) return refuse(why, error, e, text);
  if (why) *why = AviVideoError::kNone;
  return s;
}

bool AviVideoSource::Setup(const riff::AviFile& avi, AviVideoError* why, std::string* error) {
  auto fail = [&](AviVideoError e, std::string text) {
    *why = e;
    *error = std::move(text);
    return false;
  };
  file_bytes_ = reader_.size();
  const int v = avi.first_video_stream();
  if (v < 0) return fail(AviVideoError::kNoVideo, "no video stream in the AVI file");
  // A copy, so the chunk list and format bytes stay valid after `avi` goes out of scope in Start.
  stream_ = avi.streams[static_cast<size_t>(v)];
  if (!stream_.has_bitmap_info) return fail(AviVideoError::kNoVideo, "the AVI video stream has no bitmap header");
  const riff::AviBitmapInfo& bm = stream_.bitmap;

  const uint32_t c = bm.compression;
  // Uncompressed data may be marked by 0 or by several four-character codes. Any compression not
  // listed here fails with kUnsupportedCoding.
  if (c == kCompressionRgb || c == FourCC("DIB ") || c == FourCC("RGB ") || c == FourCC("RAW "))
    coding_ = AviVideoCoding::kBitmap;
  else if (c == kCompressionBitFields)
    coding_ = AviVideoCoding::kBitFields;
  else if (c == kCompressionRle8)
    coding_ = AviVideoCoding::kRle8;
  else if (c == kCompressionRle4)
    coding_ = AviVideoCoding::kRle4;
  else if (c == FourCC("MJPG") || c == FourCC("mjpg"))
    coding_ = AviVideoCoding::kMotionJpeg;
  else
    return fail(AviVideoError::kUnsupportedCoding, "unsupported AVI video coding " + coding_name(c));

  // A negative height marks top-down rows. Widening to 64 bits before the negation keeps the most
  // negative 32-bit value from overflowing.
  const int64_t h = bm.height < 0 ? -int64_t{bm.height} : int64_t{bm.height};
  if (bm.width <= 0 || h == 0) return fail(AviVideoError::kBadFormat, "the AVI video frames have no size");
  // The byte limit counts 4 bytes per pixel, the size of a 32-bit picture, whatever the stored
  // depth; the products are done in 64 bits.
  if (bm.width > int64_t{kMaxPictureSide} || h > int64_t{kMaxPictureSide} ||
      uint64_t(bm.width) * uint64_t(h) * 4 > kMaxPictureBytes)
    return fail(AviVideoError::kTooLarge, "the AVI video frames are too large");
  width_ = static_cast<uint32_t>(bm.width);
  height_ = static_cast<uint32_t>(h);
  // JPEG rows always come out top to bottom, so the height's sign plays no part for Motion JPEG.
  top_down_ = bm.height < 0 && coding_ != AviVideoCoding::kMotionJpeg;
  stored_bits_ = bm.bit_count;

  const uint32_t b = stored_bits_;
  bool bits_ok = false;
  switch (coding_) {
    case AviVideoCoding::kBitmap: bits_ok = b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32; break;
    case AviVideoCoding::kBitFields: bits_ok = b == 16 || b == 32; break;
    case AviVideoCoding::kRle8: bits_ok = b == 8; break;
    case AviVideoCoding::kRle4: bits_ok = b == 4; break;
    case AviVideoCoding::kMotionJpeg: bits_ok = true; break;
  }
  if (!bits_ok)
    return fail(AviVideoError::kBadFormat, "unsupported AVI video depth of " + std::to_string(b) + " bits");
  // Depths of 8 bits or fewer are all delivered as 8-bit indexes, and Motion JPEG always as 24,
  // whatever bit_count says.
  source_bits_ = coding_ == AviVideoCoding::kMotionJpeg ? 24 : (b <= 8 ? 8 : b);

  // Bit fields: after a 40-byte header, or inside a longer one.
  const std::vector<uint8_t>& f = stream_.format;
  // A header size below 40 or beyond the format's length is not trusted, and 40 is assumed.
  const size_t header = bm.header_size >= 40 && bm.header_size <= f.size() ? bm.header_size : 40;
  if (coding_ == AviVideoCoding::kBitFields) {
    // Example: header_size 40 reads the masks from bytes 40 to 51, just after the header;
    // header_size 108 reads them from the same bytes, inside the header.
    const size_t at = header >= 52 ? 40 : header;
    if (f.size() < at + 12) return fail(AviVideoError::kBadFormat, "the AVI bit fields are missing");
    for (int i = 0; i < 3; ++i) masks_[i] = load_le32(f.data() + at + 4 * i);
    if (!ValidBitFields(masks_, b)) return fail(AviVideoError::kBadFormat, "unusable AVI bit fields");
  } else if (b == 16) {
    // Without bit fields, 16-bit pixels are 5-5-5 and 32-bit ones 8-8-8 in the low 24 bits.
    masks_[0] = 0x7C00, masks_[1] = 0x03E0, masks_[2] = 0x001F;
  } else if (b == 32) {
    masks_[0] = 0xFF0000, masks_[1] = 0xFF00, masks_[2] = 0xFF;
  }

  // The colour table of pictures of 8 bits or fewer (a grey ramp when the stream has none).
  if (b <= 8 && coding_ != AviVideoCoding::kMotionJpeg) {
    const size_t table_at = header + (coding_ == AviVideoCoding::kBitFields && header < 52 ? 12 : 0);
    // A colors_used of 0 means the full 2^bits entries, and any value is capped at 256. `n` is cut
    // further to the entries the format bytes really hold, so entries past `n` stay 0.
    const uint32_t wanted = bm.colors_used != 0 ? std::min<uint32_t>(bm.colors_used, 256) : (1u << b);
    const size_t held = f.size() > table_at ? (f.size() - table_at) / 4 : 0;
    const size_t n = std::min<size_t>(wanted, held);
    for (size_t i = 0; i < n; ++i) {
      // Stored entries are blue, green, red, reserved; the palette keeps red, green, blue triples.
      base_palette_[3 * i] = f[table_at + 4 * i + 2];
      base_palette_[3 * i + 1] = f[table_at + 4 * i + 1];
      base_palette_[3 * i + 2] = f[table_at + 4 * i];
    }
    if (n == 0) {
      const uint32_t levels = 1u << b;
      for (uint32_t i = 0; i < levels; ++i) {
        // Evenly spaced greys from 0 to 255: 4 bits gives 16 levels 0, 17, 34 and so on; 1 bit
        // gives 0 and 255; 8 bits gives i itself.
        const uint8_t g = static_cast<uint8_t>(i * 255 / (levels - 1));
        base_palette_[3 * i] = base_palette_[3 * i + 1] = base_palette_[3 * i + 2] = g;
      }
    }
  }
  // palette_pos_ is 0 here, matching this unchanged copy of the base palette.
  palette_ = base_palette_;

  // Chunk indexes are pushed in stream order, which keeps palette_chunks_ sorted for PaletteAt's
  // binary search.
  for (uint32_t k = 0; k < stream_.chunks.size(); ++k) {
    const uint16_t kind = stream_.chunks[k].kind;
    if (kind == riff::kAviKindPalette)
      palette_chunks_.push_back(k);
    else if (kind == riff::kAviKindUncompressed || kind == riff::kAviKindCompressed)
      frames_.push_back(k);
  }
  // Fewer frames than the stream header's length, or an index the parser cut short, marks frames
  // missing at the end.
  all_frames_found_ = !avi.index_limited && frames_.size() >= stream_.header.length;

  const riff::AviFramePeriod period = riff::VideoFramePeriod(avi);
  if (period.usable) rate_ = FrameRate{period.rate, period.scale};
  has_sound_ = avi.audio_stream(0) >= 0;

  if (coding_ == AviVideoCoding::kRle8 || coding_ == AviVideoCoding::kRle4) {
    // rle_ is the one indexed picture that holds the decoded state across calls; rle_whole_ starts
    // with every frame unknown (0).
    if (!rle_.Resize(width_, height_, true)) return fail(AviVideoError::kTooLarge, "the AVI video frames are too large");
    rle_whole_.assign(frames_.size(), 0);
  }
  return true;
}

bool AviVideoSource::ReadChunk(uint32_t chunk, uint64_t cap) {
  const riff::AviChunk& c = stream_.chunks[chunk];
  // `cap` bounds the buffer against an oversized chunk size; read_exact's result is passed on as
  // the success of the read.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(c.size, cap));
  data_.resize(n);
  return reader_.read_exact(c.offset, data_.data(), n);
}

void AviVideoSource::PaletteAt(uint32_t chunk) {
  // Changes only apply forward, so going back before palette_pos_ restarts from the base palette.
  if (chunk < palette_pos_) {
    palette_ = base_palette_;
    palette_pos_ = 0;
  }
  // Skips the palette changes before palette_pos_, which palette_ already holds.
  auto it = std::lower_bound(palette_chunks_.begin(), palette_chunks_.end(), palette_pos_);
  std::vector<uint8_t> d;
  for (; it != palette_chunks_.end() && *it < chunk; ++it) {
    const riff::AviChunk& c = stream_.chunks[*it];
    d.resize(std::min<uint32_t>(c.size, kPaletteChangeCap));
    // Trimmed to the bytes actually read, so a chunk cut short is parsed only as far as it goes.
    d.resize(reader_.read_at(c.offset, d.data(), d.size()));
    // Records of: first entry, entry count (0: 256), flags (16 bits), then red, green, blue, flags
    // per entry.
    size_t i = 0;
    while (i + 4 <= d.size()) {
      // Example: the record 10, 2, 0, 0 followed by two 4-byte entries sets palette entries 10 and
      // 11. Entries that would fall past 255 are skipped rather than written.
      const uint32_t first = d[i], count = d[i + 1] ? d[i + 1] : 256;
      i += 4;
      for (uint32_t e = 0; e < count && i + 4 <= d.size(); ++e, i += 4) {
        const uint32_t at = first + e;
        if (at > 255) continue;
        palette_[3 * at] = d[i];
        palette_[3 * at + 1] = d[i + 1];
        palette_[3 * at + 2] = d[i + 2];
      }
    }
  }
  // Every change in a chunk before `chunk` is now applied, so a later call at or after this chunk
  // reads only the changes in between.
  palette_pos_ = chunk;
}

void AviVideoSource::Blank(Picture* pic) const {
  // Indexed pictures become all index 0; 32-bit ones become black with alpha 0xFF.
  std::fill(pic->pixels.begin(), pic->pixels.end(), 0);
  if (!pic->indexed)
    for (size_t i = 3; i < pic->pixels.size(); i += 4) pic->pixels[i] = 0xFF;
}

bool AviVideoSource::ReadFrame(uint32_t index, Picture* out) {
  // Cleared on every call, so damaged() describes only the latest read.
  damaged_ = false;
  if (index >= frames_.size()) return false;
  if (coding_ == AviVideoCoding::kRle8 || coding_ == AviVideoCoding::kRle4) return DecodeRle(index, out);
  return DecodeIntra(index, out);
}

bool AviVideoSource::DecodeIntra(uint32_t index, Picture* out) {
  const bool indexed = source_bits_ == 8;
  if (!out->Resize(width_, height_, indexed)) return false;
  out->source_bits = source_bits_;
  out->has_alpha = false;
  if (indexed) {
    // The palette is the one in force at the requested frame's chunk, even when a zero-byte chunk
    // makes an earlier frame's data stand in.
    PaletteAt(frames_[index]);
    out->palette = palette_;
  }
  // A chunk of 0 bytes repeats the frame before it.
  int64_t j = index;
  while (j >= 0 && stream_.chunks[frames_[static_cast<size_t>(j)]].size == 0) --j;
  // Every frame up to `index` is empty, so the picture is blank and the read still succeeds.
  if (j < 0) {
    Blank(out);
    return true;
  }
  const uint32_t chunk = frames_[static_cast<size_t>(j)];
  const uint64_t size = stream_.chunks[chunk].size;

  if (coding_ == AviVideoCoding::kMotionJpeg) {
    // Example: 640 x 480 caps the read at 640 x 480 x 8 + 1 MiB = 3,506,176 bytes.
    const uint64_t cap = uint64_t{width_} * height_ * 8 + (1u << 20);
    if (!ReadChunk(chunk, cap) || !DecodeMotionJpeg(data_, out)) {
      damaged_ = true;
      return false;
    }
    return true;
  }

  // Rows padded to 4 bytes as stored; rows without padding are accepted from a chunk too short for
  // the padded ones but exactly right for unpadded ones.
  uint64_t stride = BitmapStride(width_, stored_bits_);
  const uint64_t tight = (uint64_t{width_} * stored_bits_ + 7) / 8;
  // Example: 10 pixels of 24 bits give a padded stride of 32 and a tight one of 30. A chunk of
  // exactly 30 x height bytes is then read with stride 30.
  if (size < stride * height_ && size == tight * height_) stride = tight;
  // Only stride x height bytes are read, so extra bytes in the chunk are ignored; a shorter chunk
  // marks the frame damaged.
  if (size < stride * height_ || !ReadChunk(chunk, stride * height_)) {
    damaged_ = true;
    return false;
  }
  BitmapLayout l;
  l.width = width_;
  l.height = height_;
  l.bits = stored_bits_;
  l.top_down = top_down_;
  std::copy(std::begin(masks_), std::end(masks_), l.masks);
  ConvertBitmap(data_, stride, l, out);
  return true;
}

bool AviVideoSource::RleStep(uint32_t frame, bool from_blank) {
  // Starting from blank means pixels a frame skips are left as index 0.
  if (from_blank) std::fill(rle_.pixels.begin(), rle_.pixels.end(), 0);
  const uint32_t chunk = frames_[frame];
  const uint64_t cap = uint64_t{width_} * height_ * 4 + uint64_t{height_} * 4 + 1024;
  uint64_t painted = 0;
  bool ok = true;
  if (stream_.chunks[chunk].size > 0) {
    ok = ReadChunk(chunk, cap);
    if (ok) painted = ApplyRleFrame(data_, coding_ == AviVideoCoding::kRle4, top_down_, &rle_);
  }
  // A frame is marked whole (1) only when it paints every pixel. An empty or unreadable frame
  // paints nothing and is marked 2.
  rle_whole_[frame] = painted == uint64_t{width_} * height_ ? 1 : 2;
  rle_frame_ = frame;
  return ok;
}

bool AviVideoSource::DecodeRle(uint32_t target, Picture* out) {
  bool ok = true;
  // The decoded state is past the target, or nothing is decoded yet, so decoding restarts from a
  // whole frame at or before the target.
  if (rle_frame_ < 0 || rle_frame_ > int64_t{target}) {
    // Back to a frame that paints the whole picture (or to the first): candidates are tried from a
    // blank picture, nearest first; those the index marks as key frames are likely ones.
    for (uint32_t k = target;; --k) {
      const uint8_t known = rle_whole_[k];
      // A frame already known to be partial (2) is never a candidate. Frame 0 is always tried, so
      // the loop ends there at the latest.
      const bool candidate = known == 1 || (known == 0 && stream_.chunks[frames_[k]].key);
      if (k == 0 || candidate) {
        ok = RleStep(k, true);
        // A candidate that proves partial does not end the search; the next earlier candidate is
        // decoded from blank instead.
        if (k == 0 || rle_whole_[k] == 1) break;
      }
    }
  } else if (rle_frame_ < int64_t{target}) {
    // When moving forward, the latest frame after rle_frame_ + 1 that is known to paint everything
    // lets the frames before it be skipped. Frames only guessed to be whole are not used here.
    for (uint32_t k = target; int64_t{k} > rle_frame_ + 1; --k)
      if (rle_whole_[k] == 1) {
        ok = RleStep(k, true);
        break;
      }
  }
  while (rle_frame_ < int64_t{target}) ok = RleStep(static_cast<uint32_t>(rle_frame_ + 1), false);
  if (!ok) {
    damaged_ = true;
    return false;
  }
  // The palette follows the target frame, not the frame where decoding started, so palette changes
  // in between apply.
  PaletteAt(frames_[target]);
  out->width = width_;
  out->height = height_;
  out->indexed = true;
  out->source_bits = 8;
  out->has_alpha = false;
  out->palette = palette_;
  // A copy of the indexes, because rle_ must keep the decoded state for the next call.
  out->pixels = rle_.pixels;
  return true;
}

}  // namespace mox::mediaio
