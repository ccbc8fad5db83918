/*
 * Parses an AVI file's RIFF structure into an AviFile. The top-level walk requires a first "RIFF"
 * "AVI " list. Its header list fills the main and stream headers, and an AviLayout records where
 * the first "movi" list, the "idx1" chunk and every "AVIX" part lie. Only after all parts are seen
 * does BuildAviIndex turn that layout into per-stream chunk lists. Every walk ORs clamped chunks
 * and early stops into the truncated flag, so damage is recorded without ending the parse.
 */
#include "mediaio/riff/avi.hpp"

#include <algorithm>
#include <numeric>

#include "foundation/endian.hpp"
#include "mediaio/riff/avi_layout.hpp"

namespace mox::riff {
namespace {

// Four-character codes that are matched against chunk ids and list form types.
constexpr uint32_t kFormAvi = FourCC("AVI ");
constexpr uint32_t kFormAvix = FourCC("AVIX");
constexpr uint32_t kFormHdrl = FourCC("hdrl");
constexpr uint32_t kFormStrl = FourCC("strl");
constexpr uint32_t kFormOdml = FourCC("odml");
constexpr uint32_t kFormMovi = FourCC("movi");
constexpr uint32_t kIdAvih = FourCC("avih");
constexpr uint32_t kIdStrh = FourCC("strh");
constexpr uint32_t kIdStrf = FourCC("strf");
constexpr uint32_t kIdIndx = FourCC("indx");
constexpr uint32_t kIdDmlh = FourCC("dmlh");
constexpr uint32_t kIdIdx1 = FourCC("idx1");

// Sets the message only when a destination is given and always returns false, so callers can fail
// in a single return statement.
bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// Reads the first `n` bytes of a chunk's data; bytes the chunk does not hold read as 0.
template <size_t N>
void read_fixed(const RiffReader& reader, const RiffChunk& c, uint8_t (&out)[N]) {
  std::fill(out, out + N, uint8_t{0});
  reader.read_at(c.data_offset, out, static_cast<size_t>(std::min<uint64_t>(N, c.size)));
}

AviMainHeader read_main_header(const RiffReader& reader, const RiffChunk& c) {
  uint8_t b[56];
  read_fixed(reader, c, b);
  AviMainHeader h;
  h.present = true;
  h.micro_sec_per_frame = load_le32(b);
  h.max_bytes_per_sec = load_le32(b + 4);
  h.padding_granularity = load_le32(b + 8);
  h.flags = load_le32(b + 12);
  h.total_frames = load_le32(b + 16);
  h.initial_frames = load_le32(b + 20);
  h.streams = load_le32(b + 24);
  h.suggested_buffer = load_le32(b + 28);
  h.width = load_le32(b + 32);
  h.height = load_le32(b + 36);
  return h;
}

AviStreamHeader read_stream_header(const RiffReader& reader, const RiffChunk& c) {
  uint8_t b[56];
  read_fixed(reader, c, b);
  AviStreamHeader h;
  // A stream header counts as present only when its type field could be read. A shorter chunk
  // still yields zeros for the fields it lacks.
  h.present = c.size >= 4;
  h.type = load_le32(b);
  h.handler = load_le32(b + 4);
  h.flags = load_le32(b + 8);
  h.priority = static_cast<uint16_t>(load_le16(b + 12));
  h.language = static_cast<uint16_t>(load_le16(b + 14));
  h.initial_frames = load_le32(b + 16);
  h.scale = load_le32(b + 20);
  h.rate = load_le32(b + 24);
  h.start = load_le32(b + 28);
  h.length = load_le32(b + 32);
  h.suggested_buffer = load_le32(b + 36);
  h.quality = load_le32(b + 40);
  h.sample_size = load_le32(b + 44);
  for (int i = 0; i < 4; ++i) h.frame[i] = static_cast<int16_t>(load_le16(b + 48 + 2 * i));
  return h;
}

AviBitmapInfo read_bitmap_info(const std::vector<uint8_t>& f) {
  const uint8_t* b = f.data();
  AviBitmapInfo i;
  i.header_size = load_le32(b);
  i.width = static_cast<int32_t>(load_le32(b + 4));
  i.height = static_cast<int32_t>(load_le32(b + 8));
  i.planes = static_cast<uint16_t>(load_le16(b + 12));
  i.bit_count = static_cast<uint16_t>(load_le16(b + 14));
  i.compression = load_le32(b + 16);
  i.size_image = load_le32(b + 20);
  i.x_pels_per_meter = static_cast<int32_t>(load_le32(b + 24));
  i.y_pels_per_meter = static_cast<int32_t>(load_le32(b + 28));
  i.colors_used = load_le32(b + 32);
  i.colors_important = load_le32(b + 36);
  return i;
}

AviStream read_stream_list(const RiffReader& reader, const RiffChunk& strl, uint32_t number, RiffChunk* indx,
                           bool* truncated) {
  AviStream s;
  s.number = number;
  bool have_strh = false, have_strf = false, have_indx = false;
  RiffWalker walk = RiffWalker::Children(reader, strl);
  RiffChunk c;
  while (walk.next(&c)) {
    *truncated |= c.clamped;
    // For each of strh, strf and indx, the first chunk wins and later duplicates are skipped.
    if (c.id == kIdStrh && !have_strh) {
      s.header = read_stream_header(reader, c);
      have_strh = true;
    } else if (c.id == kIdStrf && !have_strf) {
      // The record is capped at kMaxAviFormatBytes and then shrunk to the bytes actually read. A
      // chunk cut off by the file's end keeps what exists and is flagged as truncated.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(c.size, kMaxAviFormatBytes));
      s.format.resize(n);
      s.format.resize(reader.read_at(c.data_offset, s.format.data(), n));
      s.format_truncated = c.size > kMaxAviFormatBytes || s.format.size() < n;
      have_strf = true;
    } else if (c.id == kIdIndx && !have_indx) {
      *indx = c;
      have_indx = true;
    }
  }
  *truncated |= walk.stopped_short();

  // A sound format is read from 16 bytes on (18 with the extra-size field is as common).
  if (s.is_audio() && s.format.size() >= 16) s.has_wave_format = ParseWaveFormat(s.format, &s.wave, nullptr);
  // read_bitmap_info reads a fixed 40 bytes, so only records that hold the full bitmap header are
  // parsed.
  if (s.is_video() && s.format.size() >= 40) {
    s.bitmap = read_bitmap_info(s.format);
    s.has_bitmap_info = true;
  }
  return s;
}

void read_header_list(const RiffReader& reader, const RiffChunk& hdrl, AviFile* avi, AviLayout* layout) {
  RiffWalker walk = RiffWalker::Children(reader, hdrl);
  RiffChunk c;
  while (walk.next(&c)) {
    avi->truncated |= c.clamped;
    if (c.id == kIdAvih && !avi->main.present) {
      avi->main = read_main_header(reader, c);
    } else if (c.id == kIdList && c.list && c.form == kFormStrl && avi->streams.size() < kMaxAviStreams) {
      // One entry is pushed per stream list, whether or not an indx was found, so layout->indx[i]
      // belongs to streams[i]. Stream lists beyond kMaxAviStreams are ignored.
      RiffChunk indx;
      avi->streams.push_back(
          read_stream_list(reader, c, static_cast<uint32_t>(avi->streams.size()), &indx, &avi->truncated));
      layout->indx.push_back(indx);
    } else if (c.id == kIdList && c.list && c.form == kFormOdml) {
      RiffWalker odml = RiffWalker::Children(reader, c);
      RiffChunk d;
      while (odml.next(&d)) {
        if (d.id == kIdDmlh && d.size >= 4 && !avi->has_odml_header) {
          uint8_t b[4];
          read_fixed(reader, d, b);
          avi->odml_total_frames = load_le32(b);
          avi->has_odml_header = true;
        }
      }
    }
  }
  avi->truncated |= walk.stopped_short();
}

// The chunks inside a "movi" list; a list whose size was left at 0 reaches to `parent_end`.
AviMoviRange movi_range(const RiffChunk& movi, uint64_t parent_end) {
  AviMoviRange r;
  // The 4 bytes skipped are the list's form type. Clamping begin to end turns a list too short to
  // hold them into an empty range rather than an inverted one.
  r.begin = movi.data_offset + 4;
  r.end = movi.declared == 0 ? parent_end : movi.end();
  r.begin = std::min(r.begin, r.end);
  r.depth = movi.depth + 1;
  return r;
}

bool is_movi(const RiffChunk& c) {
  // A chunk whose declared size is 0 counts as a "movi" list even when it is not marked as a list;
  // movi_range then extends it to its parent's end.
  return c.id == kIdList && c.form == kFormMovi && (c.list || c.declared == 0);
}

// An "AVIX" part: its "movi" lists.
void read_extension_part(const RiffReader& reader, const RiffChunk& part, AviFile* avi, AviLayout* layout) {
  ++avi->parts;
  avi->truncated |= part.clamped;
  RiffWalker walk = RiffWalker::Children(reader, part);
  RiffChunk c;
  while (walk.next(&c)) {
    avi->truncated |= c.clamped;
    if (is_movi(c)) {
      const AviMoviRange r = movi_range(c, part.end());
      layout->movi.push_back(r);
      layout->avix_movi.push_back(r);
      // A "movi" list with no declared size covers the rest of the part, so the walk stops there.
      if (c.declared == 0) break;
    }
  }
  avi->truncated |= walk.stopped_short();
}

}  // namespace

int AviFile::audio_stream(uint32_t n) const {
  // n counts down past each sound stream. With streams video, audio, audio, n = 1 returns 2.
  for (size_t i = 0; i < streams.size(); ++i)
    if (streams[i].is_audio() && n-- == 0) return static_cast<int>(i);
  return -1;
}

int AviFile::first_video_stream() const {
  for (size_t i = 0; i < streams.size(); ++i)
    if (streams[i].is_video()) return static_cast<int>(i);
  return -1;
}

bool ParseAvi(const RiffReader& reader, AviFile* avi, std::string* error) {
  *avi = AviFile();
  RiffWalker top(reader, 0, reader.size());
  RiffChunk riff;
  if (!top.next(&riff) || riff.id != kIdRiff || !riff.list || riff.form != kFormAvi)
    return fail(error, "not an AVI file");

  // The result is built in a local and moved into *avi only on success. The earlier reset leaves a
  // default AviFile after any failure.
  AviFile a;
  AviLayout layout;
  a.parts = 1;
  a.truncated = riff.clamped;
  bool have_hdrl = false;
  RiffWalker walk = RiffWalker::Children(reader, riff);
  RiffChunk c;
  while (walk.next(&c)) {
    a.truncated |= c.clamped;
    if (c.id == kIdList && c.list && c.form == kFormHdrl && !have_hdrl) {
      read_header_list(reader, c, &a, &layout);
      have_hdrl = true;
    } else if (is_movi(c) && !layout.have_movi) {
      layout.have_movi = true;
      layout.movi_form_offset = c.data_offset;
      layout.movi.push_back(movi_range(c, riff.end()));
      if (c.declared == 0) break;  // everything after it belongs to it
    } else if (c.id == kIdIdx1 && !layout.have_idx1) {
      layout.have_idx1 = true;
      layout.idx1 = c;
    } else if (c.id == kIdRiff && c.list && c.form == kFormAvix) {
      // Inside a first part whose size was never filled in.
      read_extension_part(reader, c, &a, &layout);
    }
  }
  a.truncated |= walk.stopped_short();
  if (!have_hdrl) return fail(error, "no header list in the AVI file");
  if (a.streams.empty()) return fail(error, "no stream headers in the AVI file");

  // The same top-level walker continues past the first RIFF list and collects the "AVIX" parts
  // that follow it.
  while (top.next(&c)) {
    a.truncated |= c.clamped;
    if (c.id == kIdRiff && c.list && c.form == kFormAvix) read_extension_part(reader, c, &a, &layout);
  }
  a.truncated |= top.stopped_short();

  // This runs only after every part is read, because the "AVIX" movi ranges feed the index.
  BuildAviIndex(reader, layout, &a);
  *avi = std::move(a);
  return true;
}

uint64_t AviFramePeriod::milliseconds(uint64_t frames) const {
  if (!usable || rate == 0) return 0;
  // 128-bit arithmetic keeps frames x 1000 x scale exact. With scale 1001 and rate 30000, 30
  // frames give 1001 ms.
  const unsigned __int128 ms = static_cast<unsigned __int128>(frames) * 1000u * scale / rate;
  return ms > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ms);
}

AviFramePeriod VideoFramePeriod(const AviFile& avi) {
  AviFramePeriod p;
  const int v = avi.first_video_stream();
  if (v < 0) return p;
  const AviStreamHeader& h = avi.streams[static_cast<size_t>(v)].header;
  if (h.rate != 0 && h.scale != 0) {
    p.scale = h.scale;
    p.rate = h.rate;
    p.source = AviFramePeriod::Source::kStreamHeader;
  } else if (avi.main.present && avi.main.micro_sec_per_frame != 0) {
    // Microseconds per frame over 1000000. For example, 40000 reduces to scale 1 and rate 25.
    p.scale = avi.main.micro_sec_per_frame;
    p.rate = 1000000;
    p.source = AviFramePeriod::Source::kMainHeader;
  } else {
    return p;
  }
  // Both values are nonzero here, so the gcd is at least 1 and the division is defined.
  const uint32_t g = std::gcd(p.scale, p.rate);
  p.scale /= g;
  p.rate /= g;
  p.usable = true;
  return p;
}

}  // namespace mox::riff
