/*
 * Builds RIFF-based test files in a RiffImage, a sparse image made of byte pieces at offsets plus
 * skipped ranges that take no memory. RiffBuilder appends chunk and list headers and keeps a stack
 * of open list starts whose size fields end_list patches after the contents are written, so lists
 * close in reverse order of opening. build_wav lays out WAV and RF64 files and build_avi AVI files
 * with idx1 or OpenDML indexes, where the spec can override size fields; avi_pattern_frame and
 * sound_pattern supply repeatable payloads.
 */
#include "riff_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mox::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "riff_writer: %s\n", what);
    std::abort();
  }
}

void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put_id(std::vector<uint8_t>& v, const char* id) {
  v.insert(v.end(), id, id + 4);
}

// Two decimal digits of the stream number then the two-letter kind, e.g. stream 3 with "wb" gives
// "03wb"; only numbers up to 99 fit, which the stream count check in build_avi enforces.
std::string stream_id(uint32_t stream, const char* kind) {
  std::string s = {static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10), kind[0],
                   kind[1]};
  return s;
}

}  // namespace

// Samples are interleaved frame by frame, channel by channel. Float samples map x mod 20001 onto
// -1 to 1 in steps of 1/10000 and are stored as little-endian doubles for 64 bits, floats
// otherwise.
std::vector<uint8_t> sound_pattern(uint16_t bits, uint16_t channels, uint32_t frames, uint32_t seed,
                                   bool is_float) {
  std::vector<uint8_t> out;
  out.reserve(size_t{frames} * channels * (bits / 8));
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      // A different value for every frame, channel and seed, spread over the whole range.
      const uint32_t x = (f + 1) * 2654435761u ^ (c + 1) * 40503u ^ seed * 2246822519u;
      if (is_float) {
        const double v = (static_cast<double>(x % 20001u) - 10000.0) / 10000.0;
        if (bits == 64) {
          uint64_t u;
          std::memcpy(&u, &v, 8);
          for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
        } else {
          const float fv = static_cast<float>(v);
          uint32_t u;
          std::memcpy(&u, &fv, 4);
          put32(out, u);
        }
        continue;
      }
      // Integer samples take little-endian bytes of x, repeating its four bytes past 32 bits; e.g.
      // 24-bit samples keep its low three bytes.
      for (uint32_t i = 0; i < bits / 8u; ++i) out.push_back(static_cast<uint8_t>(x >> (8 * (i % 4))));
    }
  }
  return out;
}

// ---- RiffImage

bool RiffImage::has_holes() const {
  // Pieces must sit back to back from offset 0 and reach size_; a skipped range before, between or
  // after them counts as a hole.
  uint64_t at = 0;
  for (const Piece& p : pieces_) {
    if (p.offset != at) return true;
    at += p.bytes.size();
  }
  return at != size_;
}

void RiffImage::append(const void* data, size_t n) {
  if (n == 0) return;
  // A new piece starts whenever the last one does not end at size_, i.e. after skip(); otherwise
  // the bytes extend the last piece. The zero-length return above keeps empty pieces from being
  // created.
  if (pieces_.empty() || pieces_.back().offset + pieces_.back().bytes.size() != size_)
    pieces_.push_back({size_, {}});
  const uint8_t* p = static_cast<const uint8_t*>(data);
  pieces_.back().bytes.insert(pieces_.back().bytes.end(), p, p + n);
  size_ += n;
}

void RiffImage::append_le16(uint32_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  append(b, 2);
}
void RiffImage::append_le32(uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  append(b, 4);
}
void RiffImage::append_le64(uint64_t v) {
  append_le32(static_cast<uint32_t>(v));
  append_le32(static_cast<uint32_t>(v >> 32));
}
void RiffImage::append_id(const char* id) {
  append(id, 4);
}
void RiffImage::skip(uint64_t n) {
  // Only the size moves; the skipped range holds no bytes, reads as zeros in dense() and is left
  // unwritten by write_file, whose ftruncate sets the length.
  size_ += n;
}

void RiffImage::patch(uint64_t at, const uint8_t* src, size_t n) {
  // The patched range must fit inside a single piece, otherwise the program aborts; since
  // neighbouring pieces always have a skipped range between them, a range crossing pieces also
  // touches unwritten bytes.
  for (Piece& p : pieces_) {
    if (at >= p.offset && at + n <= p.offset + p.bytes.size()) {
      std::memcpy(p.bytes.data() + (at - p.offset), src, n);
      return;
    }
  }
  check(false, "patch outside the written bytes");
}

void RiffImage::patch_le32(uint64_t at, uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  patch(at, b, 4);
}
void RiffImage::patch_le64(uint64_t at, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  patch(at, b, 8);
}

std::vector<uint8_t> RiffImage::dense() const {
  // dense() materialises skipped ranges as zeros, so the whole image must be under 2 GiB.
  check(size_ < (uint64_t{1} << 31), "image too large to hold in memory");
  std::vector<uint8_t> out(static_cast<size_t>(size_), 0);
  for (const Piece& p : pieces_)
    std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + static_cast<long>(p.offset));
  return out;
}

bool RiffImage::write_file(const std::string& path) const {
  // Writes each piece at its own offset with pwrite, looping over short writes; a zero or failed
  // write stops all further writing, and the result is false if open, a write, the truncation or
  // close fails.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (const Piece& p : pieces_) {
    size_t done = 0;
    while (ok && done < p.bytes.size()) {
      const ssize_t n =
          ::pwrite(fd, p.bytes.data() + done, p.bytes.size() - done, static_cast<off_t>(p.offset + done));
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  ok = ok && ::ftruncate(fd, static_cast<off_t>(size_)) == 0;
  return ::close(fd) == 0 && ok;
}

// ---- RiffBuilder

uint64_t RiffBuilder::begin_list(const char* id, const char* form) {
  // Writes the id, a zero size placeholder and the form type, and returns the list header's
  // offset.
  const uint64_t at = position();
  image_.append_id(id);
  image_.append_le32(0);
  image_.append_id(form);
  open_.push_back(at);
  return at;
}

void RiffBuilder::end_list(std::optional<uint32_t> size_field) {
  check(!open_.empty(), "end_list without a list");
  const uint64_t at = open_.back();
  open_.pop_back();
  // The size covers everything after the 8-byte id and size, form type included, so an empty list
  // gives 4. A given size_field replaces it and lifts the 4 GiB check.
  const uint64_t size = position() - at - 8;
  check(size_field || size <= 0xFFFFFFFFu, "list larger than 4 GiB");
  image_.patch_le32(at + 4, size_field.value_or(static_cast<uint32_t>(size)));
}

uint64_t RiffBuilder::chunk(const char* id, const std::vector<uint8_t>& data,
                            std::optional<uint32_t> size_field) {
  // The size field holds the data length unless overridden, but padding follows the real length:
  // odd data gets one zero byte so the next chunk starts at an even offset. Returns the chunk
  // header's offset.
  const uint64_t at = position();
  image_.append_id(id);
  image_.append_le32(size_field.value_or(static_cast<uint32_t>(data.size())));
  image_.append(data);
  pad(data.size());
  return at;
}

// Writes only the header; the caller appends the body and any padding.
uint64_t RiffBuilder::chunk_header(const char* id, uint32_t bytes) {
  const uint64_t at = position();
  image_.append_id(id);
  image_.append_le32(bytes);
  return at;
}

void RiffBuilder::pad(uint64_t bytes) {
  if (bytes & 1) {
    const uint8_t zero = 0;
    image_.append(&zero, 1);
  }
}

// ---- WAV

std::vector<uint8_t> build_wav(const WavSpec& s) {
  std::vector<uint8_t> fmt;
  // Block align defaults to channels * bits / 8, e.g. 2 channels of 16 bits give 4; the byte-rate
  // field is rate * align.
  const uint32_t align = s.block_align.value_or(static_cast<uint16_t>(s.channels * s.bits / 8));
  put16(fmt, s.extensible ? 0xFFFE : s.format_tag);
  put16(fmt, s.channels);
  put32(fmt, s.rate);
  put32(fmt, s.rate * align);
  put16(fmt, align);
  // The extensible record writes tag 0xFFFE, then bits, an extension size of 22, valid bits
  // (default: bits), channel mask 0x4 for mono or 0x3 otherwise, and format_tag followed by a
  // fixed 14-byte tail as the sub-format.
  if (s.extensible) {
    put16(fmt, s.bits);
    put16(fmt, 22);
    put16(fmt, s.valid_bits ? s.valid_bits : s.bits);
    put32(fmt, s.channels == 1 ? 0x4 : 0x3);
    put16(fmt, s.format_tag);
    static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), kTail, kTail + 14);
  } else {
    // fmt_bytes sets how much of the plain record exists: below 16 the bits field is left out, 16
    // adds it, 18 or more add an extra-size field of fmt_bytes - 18 and zero fill; the record is
    // never shorter than 14 bytes.
    if (s.fmt_bytes >= 16) put16(fmt, s.bits);
    if (s.fmt_bytes >= 18) put16(fmt, static_cast<uint32_t>(s.fmt_bytes - 18));
    fmt.resize(std::max<size_t>(s.fmt_bytes, 14), 0);
  }

  RiffBuilder b;
  b.begin_list(s.wide ? "RF64" : "RIFF", "WAVE");
  if (s.wide) {
    // RF64 puts a 28-byte ds64 chunk first, zeroed here and patched at the end; its body starts at
    // byte 20 (12 for the RIFF header, 8 for the chunk header), which is ds64_at.
    std::vector<uint8_t> ds64(28, 0);
    b.chunk("ds64", ds64);
  }
  const uint64_t ds64_at = 20;
  auto extras = [&](const std::vector<RiffChunkSpec>& list) {
    for (const RiffChunkSpec& c : list) b.chunk(c.id.c_str(), c.data, c.size_field);
  };
  // In RF64 the data size field is 0xFFFFFFFF with the real size in ds64; otherwise
  // data_size_field can override it, and omit_data writes no data chunk at all.
  auto write_data = [&] {
    if (s.omit_data) return;
    const uint32_t field =
        s.wide ? 0xFFFFFFFFu : s.data_size_field.value_or(static_cast<uint32_t>(s.data.size()));
    b.chunk("data", s.data, field);
  };
  extras(s.before_fmt);
  if (s.data_before_fmt) write_data();
  if (!s.omit_fmt) b.chunk("fmt ", fmt);
  extras(s.after_fmt);
  if (!s.data_before_fmt) write_data();
  extras(s.after_data);
  // The RIFF size is taken before end_list because in RF64 the header field gets 0xFFFFFFFF and
  // the true size goes into ds64.
  const uint64_t riff_size = b.position() - 8;
  b.end_list(s.wide ? std::optional<uint32_t>(0xFFFFFFFFu) : s.riff_size_field);
  if (s.wide) {
    b.image().patch_le64(ds64_at, riff_size);
    // ds64 gets the RIFF size, the data size (data_size_field if given) and the sample count, data
    // bytes / block align with align at least 1 so it cannot divide by zero.
    b.image().patch_le64(ds64_at + 8, s.data_size_field.value_or(static_cast<uint32_t>(s.data.size())));
    const uint32_t block = std::max<uint32_t>(align, 1);
    b.image().patch_le64(ds64_at + 16, s.data.size() / block);
  }
  return b.image().dense();
}

// ---- AVI

std::vector<uint8_t> avi_pattern_frame(const AviVideoSpec& v, uint32_t index) {
  // Rows are padded to 4 bytes, e.g. width 5 at 24 bits is 15 bytes, stored as 16; byte i is i * 7
  // + index * 31 + 1 mod 256, so frames differ from each other.
  const uint32_t stride = (v.width * v.bits / 8 + 3) & ~3u;
  std::vector<uint8_t> f(size_t{stride} * v.height);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + index * 31 + 1);
  return f;
}

namespace {

// One chunk to place in movi; time in seconds orders the chunks across streams.
struct Item {
  uint32_t stream;  // stream number
  bool video;
  uint32_t index;  // frame or chunk number within its stream
  std::vector<uint8_t> data;
  bool key;
  double time;
};

// One movi list: the first part goes into the RIFF "AVI " list, each later one into its own "AVIX"
// list.
struct Part {
  std::vector<std::vector<size_t>> groups;  // items, grouped ("rec " lists when asked)
};

// Bytes per sample frame, at least 1 so sizes below 8 bits still give a nonzero divisor.
uint32_t block_of(const AviSoundSpec& a) {
  return std::max<uint32_t>(1, a.channels * a.bits / 8u);
}

// A record of 18 or more bytes gets an extra-size field of format_bytes - 18; the record is
// zero-filled to at least 16 bytes.
std::vector<uint8_t> wave_record(const AviSoundSpec& a) {
  std::vector<uint8_t> f;
  put16(f, a.format_tag);
  put16(f, a.channels);
  put32(f, a.rate);
  put32(f, a.rate * block_of(a));
  put16(f, block_of(a));
  put16(f, a.bits);
  if (a.format_bytes >= 18) put16(f, static_cast<uint32_t>(a.format_bytes - 18));
  f.resize(std::max<size_t>(a.format_bytes, 16), 0);
  return f;
}

// 8-bit video gets a 256-entry grey colour table (entry i has i in blue, green and red) and
// colours used 256; the image size field is stride * height.
std::vector<uint8_t> bitmap_record(const AviVideoSpec& v) {
  std::vector<uint8_t> f;
  const uint32_t stride = (v.width * v.bits / 8 + 3) & ~3u;
  put32(f, 40);
  put32(f, v.width);
  put32(f, v.height);
  put16(f, 1);
  put16(f, v.bits);
  put32(f, 0);
  put32(f, stride * v.height);
  put32(f, 0);
  put32(f, 0);
  put32(f, v.bits == 8 ? 256 : 0);
  put32(f, 0);
  if (v.bits == 8)
    for (uint32_t i = 0; i < 256; ++i) put32(f, i * 0x010101u);
  return f;
}

// Same field order as a standard stream header, with the frame rectangle's right and bottom set to
// w and h.
std::vector<uint8_t> stream_header(const char* type, uint32_t scale, uint32_t rate, uint32_t length,
                                   uint32_t suggested, uint32_t sample_size, uint32_t w, uint32_t h) {
  std::vector<uint8_t> s;
  put_id(s, type);
  put32(s, 0);  // handler
  put32(s, 0);  // flags
  put16(s, 0);
  put16(s, 0);
  put32(s, 0);  // initial frames
  put32(s, scale);
  put32(s, rate);
  put32(s, 0);  // start
  put32(s, length);
  put32(s, suggested);
  put32(s, 0xFFFFFFFFu);
  put32(s, sample_size);
  put16(s, 0);
  put16(s, 0);
  put16(s, w);
  put16(s, h);
  return s;
}

}  // namespace

AviWritten build_avi(const AviSpec& spec) {
  const bool extended = spec.index == AviIndexKind::kExtended || spec.index == AviIndexKind::kExtendedAndIdx1;
  const bool idx1 = spec.index == AviIndexKind::kIdx1Relative || spec.index == AviIndexKind::kIdx1Absolute ||
                    spec.index == AviIndexKind::kExtendedAndIdx1;
  // gap_bytes is allowed only with an extended index.
  check(extended || spec.gap_bytes == 0, "a gap needs the extended index");
  const uint32_t streams = static_cast<uint32_t>(spec.sound.size() + (spec.video ? 1 : 0));
  check(streams > 0 && streams <= 99, "stream count");
  // The video stream is number 0 unless sound_first puts it after every sound stream; sound i is
  // number i, or i + 1 when video comes first.
  const uint32_t video_number = spec.sound_first ? static_cast<uint32_t>(spec.sound.size()) : 0;
  auto sound_number = [&](size_t i) {
    return static_cast<uint32_t>(spec.sound_first || !spec.video ? i : i + 1);
  };

  // The chunks of every stream with their times, then in time order.
  std::vector<Item> items;
  const AviVideoSpec* v = spec.video ? &*spec.video : nullptr;
  // frame_data, when given, sets the frame count and contents; otherwise v->frames pattern frames
  // are made.
  const uint32_t frames =
      v ? (v->frame_data.empty() ? v->frames : static_cast<uint32_t>(v->frame_data.size())) : 0;
  // Seconds per frame is scale / rate, or 1/15 s without video or with rate 0.
  const double frame_seconds = v && v->rate ? double(v->scale) / v->rate : 1.0 / 15;
  for (uint32_t i = 0; v && i < frames; ++i) {
    // Every key_interval-th frame from frame 0 is a key frame; 0 counts as 1.
    const uint32_t key_every = std::max<uint32_t>(1, v->key_interval);
    items.push_back({video_number, true, i,
                     v->frame_data.empty() ? avi_pattern_frame(*v, i) : v->frame_data[i], i % key_every == 0,
                     i * frame_seconds});
  }
  for (size_t si = 0; si < spec.sound.size(); ++si) {
    const AviSoundSpec& a = spec.sound[si];
    const uint32_t block = block_of(a);
    uint32_t per_frame = 4096;
    // Sound is cut into one video frame's worth of whole blocks, e.g. 22050 Hz 16-bit stereo at
    // 1/15 s gives 1470 * 4 = 5880 bytes, or 4096 without video. chunk_bytes overrides this, its
    // last entry repeating; a size of 0 becomes 1 and the last chunk takes what remains.
    if (v) per_frame = static_cast<uint32_t>(std::max(1.0, std::floor(a.rate * frame_seconds))) * block;
    size_t at = 0;
    for (uint32_t j = 0; at < a.data.size(); ++j) {
      uint32_t n = per_frame;
      if (!a.chunk_bytes.empty()) n = a.chunk_bytes[std::min<size_t>(j, a.chunk_bytes.size() - 1)];
      n = static_cast<uint32_t>(std::min<size_t>(std::max<uint32_t>(n, 1), a.data.size() - at));
      // Sound chunks are always key; their time is byte offset / byte rate, so they line up with
      // the video frames of the same moment.
      items.push_back({sound_number(si), false, j,
                       std::vector<uint8_t>(a.data.begin() + static_cast<long>(at),
                                            a.data.begin() + static_cast<long>(at + n)),
                       true, double(at) / (double(a.rate) * block)});
      at += n;
    }
  }
  // Ordered by time, video before sound at equal times; stable_sort keeps each stream's own order.
  std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
    if (x.time != y.time) return x.time < y.time;
    return x.video && !y.video;
  });

  // Groups ("rec " lists: a video frame and the sound after it) and parts.
  std::vector<std::vector<size_t>> groups;
  // With rec_lists each video item opens a group that takes the sound items after it, and sound
  // ahead of the first video forms its own group; without them every item is its own group.
  for (size_t i = 0; i < items.size(); ++i) {
    if (groups.empty() || !spec.rec_lists || items[i].video) groups.emplace_back();
    groups.back().push_back(i);
  }
  std::vector<Part> parts(1);
  uint64_t part_fill = 0;
  for (const auto& g : groups) {
    // A group costs 12 bytes for its rec list header, plus 8 per chunk and its data padded to
    // even. With an extended index a new part starts when the group would push a non-empty part
    // past part_bytes, so an oversized group still fills one part alone; otherwise all stays in
    // part 0.
    uint64_t bytes = spec.rec_lists ? 12 : 0;
    for (size_t i : g) bytes += 8 + items[i].data.size() + (items[i].data.size() & 1);
    if (extended && part_fill > 0 && part_fill + bytes > spec.part_bytes) {
      parts.emplace_back();
      part_fill = 0;
    }
    parts.back().groups.push_back(g);
    part_fill += bytes;
  }

  // Standard indexes per stream and part.
  const uint32_t ix_entries = std::max<uint32_t>(1, spec.ix_entries);
  std::vector<uint32_t> ix_count(streams, 0);
  if (extended)
    for (const Part& p : parts) {
      std::vector<uint32_t> n(streams, 0);
      for (const auto& g : p.groups)
        for (size_t i : g) ++n[items[i].stream];
      for (uint32_t s = 0; s < streams; ++s) ix_count[s] += (n[s] + ix_entries - 1) / ix_entries;
    }

  AviWritten out;
  out.chunks.resize(streams);
  RiffBuilder b;
  b.begin_list("RIFF", "AVI ");
  b.begin_list("LIST", "hdrl");
  {
    std::vector<uint8_t> avih;
    // Uses micro_sec_per_frame if given, else scale * 1000000 / rate; 0 without video or with rate
    // 0.
    const uint32_t usec = v ? v->micro_sec_per_frame.value_or(
                                  v->rate ? static_cast<uint32_t>(uint64_t{v->scale} * 1000000 / v->rate) : 0)
                            : 0;
    put32(avih, usec);
    put32(avih, 0);
    put32(avih, 0);
    // 0x10 marks an idx1 index; 0x100 is always set.
    put32(avih, (idx1 ? 0x10u : 0u) | 0x100u);
    put32(avih, frames);
    put32(avih, 0);
    put32(avih, streams);
    put32(avih, 0x10000);
    put32(avih, v ? v->width : 0);
    put32(avih, v ? v->height : 0);
    avih.resize(56, 0);
    b.chunk("avih", avih);
  }
  std::vector<uint64_t> indx_at(streams, 0);
  for (uint32_t s = 0; s < streams; ++s) {
    b.begin_list("LIST", "strl");
    const bool is_video = v && s == video_number;
    if (is_video) {
      // The suggested buffer is a pattern frame's size even when frame_data gives frames of other
      // sizes.
      const uint32_t frame_bytes = static_cast<uint32_t>(avi_pattern_frame(*v, 0).size());
      b.chunk("strh", stream_header("vids", v->scale, v->rate, frames, frame_bytes, 0, v->width, v->height));
      b.chunk("strf", bitmap_record(*v));
    } else {
      const size_t si = spec.sound_first || !v ? s : s - 1;
      const AviSoundSpec& a = spec.sound[si];
      // The sound length defaults to the number of whole blocks in the data.
      const uint32_t length = a.length_field.value_or(static_cast<uint32_t>(a.data.size() / block_of(a)));
      b.chunk("strh", stream_header("auds", 1, a.rate, length, 0x4000, block_of(a), 0, 0));
      b.chunk("strf", wave_record(a));
    }
    if (extended) {
      // Reserves the super index: a 24-byte header (entry size 4 words, sub-type 0, type 0, entry
      // count, the stream's chunk id, three zero words) and 16 zero bytes per entry, patched once
      // every part is written, since the ix chunks they point to come later.
      indx_at[s] = b.chunk_header("indx", 24 + 16 * ix_count[s]);
      b.image().append_le16(4);
      b.image().append_le16(0);  // sub-type 0, type 0: an index of indexes
      b.image().append_le32(ix_count[s]);
      b.image().append_id(stream_id(s, is_video ? "db" : "wb").c_str());
      for (int i = 0; i < 3; ++i) b.image().append_le32(0);
      for (uint32_t i = 0; i < ix_count[s] * 4; ++i) b.image().append_le32(0);
    }
    // 3 bytes, so this JUNK chunk's padding byte is written too.
    if (spec.junk) b.chunk("JUNK", std::vector<uint8_t>(3, 0));
    b.end_list();
  }
  if (extended) {
    b.begin_list("LIST", "odml");
    std::vector<uint8_t> dmlh;
    put32(dmlh, frames);
    dmlh.resize(248, 0);
    // The OpenDML header holds the total frame count in a 248-byte body.
    b.chunk("dmlh", dmlh);
    b.end_list();
  }
  b.end_list();
  if (spec.junk) b.chunk("JUNK", std::vector<uint8_t>(5, 0xEE));

  struct Placed {
    size_t item;
    uint64_t header;
  };
  struct IdxEntry {
    std::string id;
    uint32_t flags;
    uint64_t header;
    uint32_t size;
  };
  std::vector<IdxEntry> idx1_entries;
  std::vector<std::vector<uint8_t>> super(streams);  // super index entries per stream
  std::vector<uint32_t> super_count(streams, 0);

  // Writes one part: the first goes into the still-open "AVI " list and closes it, later ones get
  // their own "AVIX" list. Only the first part's chunks enter idx1, and only it takes the
  // overridden movi and RIFF size fields.
  auto write_part = [&](const Part& part, bool first) {
    if (!first) b.begin_list("RIFF", "AVIX");
    const uint64_t movi_at = b.begin_list("LIST", "movi");
    // Offsets in ix chunks, and relative idx1 offsets, count from the "movi" form type, 8 bytes
    // after the list header.
    const uint64_t movi_form = movi_at + 8;
    std::vector<Placed> placed;
    size_t junk_every = 0;
    for (const auto& g : part.groups) {
      if (spec.rec_lists) {
        const uint64_t rec = b.begin_list("LIST", "rec ");
        // A rec list's idx1 entry has flag 0x1; its size is filled in once the group is written.
        if (first) idx1_entries.push_back({"rec ", 0x1, rec, 0});
      }
      for (size_t i : g) {
        const Item& it = items[i];
        const std::string id = stream_id(it.stream, it.video ? "db" : "wb");
        const uint64_t at = b.chunk(id.c_str(), it.data);
        placed.push_back({i, at});
        // Records each chunk's data offset (header + 8) and size per stream.
        out.chunks[it.stream].push_back({at + 8, static_cast<uint32_t>(it.data.size())});
        if (first)
          idx1_entries.push_back({id, it.key ? 0x10u : 0u, at, static_cast<uint32_t>(it.data.size())});
        // With junk on, a 1-byte JUNK chunk follows every third chunk in the part.
        if (spec.junk && ++junk_every % 3 == 0) b.chunk("JUNK", std::vector<uint8_t>(1, 0));
      }
      if (spec.rec_lists) {
        if (first) {
          // Finds the newest "rec " entry from the back and sets its size to the list's bytes
          // after its 8-byte header, form type included, measured before end_list.
          for (auto it = idx1_entries.rbegin(); it != idx1_entries.rend(); ++it)
            if (it->id == "rec ") {
              it->size = static_cast<uint32_t>(b.position() - it->header - 8);
              break;
            }
        }
        b.end_list();
      }
    }
    if (extended) {
      for (uint32_t s = 0; s < streams; ++s) {
        std::vector<Placed> mine;
        for (const Placed& p : placed)
          if (items[p.item].stream == s) mine.push_back(p);
        // Each stream's chunks in this part are indexed ix_entries at a time by ix chunks written
        // inside this movi list after its contents. Entries give data offsets from movi_form and
        // sizes with bit 31 set for non-key chunks. Each ix chunk adds a super index entry: its
        // 64-bit offset, its size including the 8-byte header, and its duration, a frame count for
        // video or a byte count for sound.
        for (size_t from = 0; from < mine.size(); from += ix_entries) {
          const size_t n = std::min<size_t>(ix_entries, mine.size() - from);
          const bool is_video = v && s == video_number;
          // "ix" plus the two stream digits, e.g. "ix01".
          const std::string ix_id = "ix" + stream_id(s, "ix").substr(0, 2);
          const uint64_t ix = b.chunk_header(ix_id.c_str(), static_cast<uint32_t>(24 + 8 * n));
          b.image().append_le16(2);
          b.image().append_le16(0x0100);  // sub-type 0, type 1: an index of chunks
          b.image().append_le32(static_cast<uint32_t>(n));
          b.image().append_id(stream_id(s, is_video ? "db" : "wb").c_str());
          b.image().append_le64(movi_form);
          b.image().append_le32(0);
          uint32_t duration = 0;
          for (size_t k = from; k < from + n; ++k) {
            const Item& it = items[mine[k].item];
            b.image().append_le32(static_cast<uint32_t>(mine[k].header + 8 - movi_form));
            b.image().append_le32(static_cast<uint32_t>(it.data.size()) | (it.key ? 0 : 0x80000000u));
            duration += is_video ? 1 : static_cast<uint32_t>(it.data.size());
          }
          std::vector<uint8_t>& e = super[s];
          for (int i = 0; i < 8; ++i) e.push_back(static_cast<uint8_t>(ix >> (8 * i)));
          put32(e, static_cast<uint32_t>(8 + 24 + 8 * n));
          put32(e, duration);
          ++super_count[s];
        }
      }
    }
    b.end_list(first ? spec.movi_size_field : std::nullopt);
    if (first && idx1) {
      std::vector<uint8_t> idx;
      // kIdx1Absolute stores file offsets; the other kinds count from the first movi form type.
      const uint64_t base = spec.index == AviIndexKind::kIdx1Absolute ? 0 : movi_form;
      for (const IdxEntry& e : idx1_entries) {
        put_id(idx, e.id.c_str());
        put32(idx, e.flags);
        put32(idx, static_cast<uint32_t>(e.header - base));
        put32(idx, e.size);
      }
      b.chunk("idx1", idx);
    }
    b.end_list(first ? spec.riff_size_field : std::nullopt);
  };

  write_part(parts[0], true);
  // The gap becomes AVIX lists each holding a JUNK chunk of at most 0xF0000000 bytes whose body is
  // skipped, not stored, e.g. a 5 GiB gap gives two lists.
  for (uint64_t gap = spec.gap_bytes; gap > 0;) {
    const uint64_t n = std::min<uint64_t>(gap, 0xF0000000u);
    b.begin_list("RIFF", "AVIX");
    b.chunk_header("JUNK", static_cast<uint32_t>(n));
    b.image().skip(n);
    b.pad(n);
    b.end_list();
    gap -= n;
  }
  for (size_t p = 1; p < parts.size(); ++p) write_part(parts[p], false);

  for (uint32_t s = 0; s < streams; ++s) {
    if (!extended) break;
    check(super_count[s] == ix_count[s], "standard index count");
    // Copies each stream's super entries in word by word, starting 8 + 24 bytes past the indx
    // chunk header, where the reserved entries begin.
    for (size_t i = 0; i + 4 <= super[s].size(); i += 4) {
      uint32_t w = 0;
      for (int k = 0; k < 4; ++k) w |= uint32_t{super[s][i + k]} << (8 * k);
      b.image().patch_le32(indx_at[s] + 8 + 24 + i, w);
    }
  }
  // The image is returned sparse; dense() holds only images under 2 GiB, so files with a large gap
  // must go through write_file.
  out.image = std::move(b.image());
  return out;
}

}  // namespace mox::test
