// AVI files: the header list (main header, one stream list per stream with its stream header and
// format), and where each stream's data chunks lie.
//
// Layout read:
//   "RIFF" "AVI " { "LIST" "hdrl" { "avih", "LIST" "strl" { "strh", "strf", ["indx"] }..., ["LIST" "odml"] },
//                   "LIST" "movi" { "##wb" / "##dc" / "##db" / "##pc" chunks, "LIST" "rec " groups, "ix##" },
//                   ["idx1"] }
//   then any number of "RIFF" "AVIX" { "LIST" "movi" { ... } } parts (files past 1-4 GB).
// Stream ## is the stream list's position, two decimal digits.
//
// Chunk lists come from, per stream and in this order of preference: the extended index ("indx"
// super index of "ix##" standard indexes, 64-bit offsets, covering every part); the legacy "idx1"
// (offsets relative to the "movi" list or absolute, told apart by looking at the chunks they name;
// "AVIX" parts are scanned beside it); a scan of the "movi" lists. An index that is damaged, that
// names nothing, or that the end of the file cuts short is passed over for the next source, so a
// truncated file gives every chunk it still holds. Chunks are clamped to the bytes the file holds.
// Bounded: at most kMaxAviStreams streams, and at most kMaxAviIndexEntries chunks in all (and no
// more than one per 8 bytes of file, which no real file exceeds).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mediaio/riff/riff_chunks.hpp"
#include "mediaio/riff/riff_reader.hpp"
#include "mediaio/riff/wave_format.hpp"

namespace mox::riff {

inline constexpr uint32_t kStreamAudio = FourCC("auds");
inline constexpr uint32_t kStreamVideo = FourCC("vids");

inline constexpr uint32_t kMaxAviStreams = 100;
inline constexpr uint64_t kMaxAviIndexEntries = 1u << 23;
// Stream format records are kept up to this size (a bitmap header with a palette needs 1064).
inline constexpr uint32_t kMaxAviFormatBytes = 1u << 16;

// Chunk kinds (AviChunk::kind): the last two characters of the chunk id.
constexpr uint16_t AviKind(const char (&s)[3]) {
  return static_cast<uint16_t>(uint8_t(s[0]) | (uint8_t(s[1]) << 8));
}
inline constexpr uint16_t kAviKindAudio = AviKind("wb");
inline constexpr uint16_t kAviKindCompressed = AviKind("dc");
inline constexpr uint16_t kAviKindUncompressed = AviKind("db");
inline constexpr uint16_t kAviKindPalette = AviKind("pc");

struct AviMainHeader {
  bool present = false;
  uint32_t micro_sec_per_frame = 0;
  uint32_t max_bytes_per_sec = 0;
  uint32_t padding_granularity = 0;
  uint32_t flags = 0;
  uint32_t total_frames = 0;  // of the first part only in files with "AVIX" parts
  uint32_t initial_frames = 0;
  uint32_t streams = 0;
  uint32_t suggested_buffer = 0;
  uint32_t width = 0, height = 0;
};

struct AviStreamHeader {
  bool present = false;
  uint32_t type = 0;  // kStreamAudio, kStreamVideo, "txts", "mids", ...
  uint32_t handler = 0;
  uint32_t flags = 0;
  uint16_t priority = 0, language = 0;
  uint32_t initial_frames = 0;
  uint32_t scale = 0, rate = 0;  // rate / scale samples (frames) per second
  uint32_t start = 0;            // first sample, in scale/rate units
  uint32_t length = 0;           // samples, in scale/rate units
  uint32_t suggested_buffer = 0;
  uint32_t quality = 0;
  uint32_t sample_size = 0;
  int16_t frame[4] = {0, 0, 0, 0};  // left, top, right, bottom
};

// The bitmap header that starts a video stream's format (40 bytes; a palette may follow).
struct AviBitmapInfo {
  uint32_t header_size = 0;
  int32_t width = 0, height = 0;  // height < 0: top-down rows
  uint16_t planes = 0, bit_count = 0;
  uint32_t compression = 0;  // 0 uncompressed, 1 RLE8, 2 RLE4, 3 bit fields, or a four-character code
  uint32_t size_image = 0;
  int32_t x_pels_per_meter = 0, y_pels_per_meter = 0;
  uint32_t colors_used = 0, colors_important = 0;
};

struct AviChunk {
  uint64_t offset = 0;  // of the chunk's data (past its 8-byte header)
  uint32_t size = 0;    // data bytes, clamped to the file
  uint16_t kind = 0;    // kAviKindAudio, ... (AviKind of the id's last two characters)
  bool key = true;      // a key frame, or not known otherwise (scanned chunks)
};

enum class AviIndexSource : uint8_t {
  kNone,          // no chunks found
  kOpenDml,       // "indx" super index with "ix##" standard indexes
  kIdx1Relative,  // "idx1", offsets from the "movi" list
  kIdx1Absolute,  // "idx1", offsets from the start of the file
  kScan,          // the "movi" lists walked chunk by chunk
};

struct AviStream {
  uint32_t number = 0;  // position among the stream lists; chunk ids carry it
  AviStreamHeader header;
  std::vector<uint8_t> format;  // the "strf" record as stored (up to kMaxAviFormatBytes)
  bool format_truncated = false;

  // Sound streams: the format record read (see ParseWaveFormat; accepted from 16 bytes on).
  bool has_wave_format = false;
  WaveFormat wave;
  // Video streams: the bitmap header (the palette stays in `format` after header_size bytes).
  bool has_bitmap_info = false;
  AviBitmapInfo bitmap;

  std::vector<AviChunk> chunks;  // in stream order (a video stream's palette changes among them)
  uint64_t chunk_bytes = 0;      // sum of the chunks' sizes
  AviIndexSource index_source = AviIndexSource::kNone;

  bool is_audio() const { return header.type == kStreamAudio; }
  bool is_video() const { return header.type == kStreamVideo; }
};

struct AviFile {
  AviMainHeader main;
  std::vector<AviStream> streams;
  bool has_odml_header = false;
  uint32_t odml_total_frames = 0;  // "dmlh": frames of the whole file
  uint32_t parts = 0;              // "RIFF" parts: 1 + the "AVIX" parts
  bool truncated = false;          // some list or chunk ran past the end of the file
  bool index_limited = false;      // kMaxAviIndexEntries was reached; later chunks are missing

  // The stream index of the n-th sound stream (n = 0 the first), or -1.
  int audio_stream(uint32_t n) const;
  // The stream index of the first video stream, or -1.
  int first_video_stream() const;
};

// Reads the headers and the chunk lists. False, with a reason in `error` (may be null), when the
// file is not an AVI file or has no readable stream header list. Streams whose chunks cannot be
// found come back with empty chunk lists.
bool ParseAvi(const RiffReader& reader, AviFile* avi, std::string* error);

// The frame period of the first video stream: scale / rate seconds, reduced. When the stream
// header's rate or scale is 0 the main header's microseconds per frame serve instead; when neither
// gives a period (or there is no video stream) `usable` is false and every conversion gives 0.
struct AviFramePeriod {
  enum class Source : uint8_t { kNone, kStreamHeader, kMainHeader };
  bool usable = false;
  Source source = Source::kNone;
  uint32_t scale = 0, rate = 0;

  // The time of `frames` frame periods in milliseconds, rounded down (the start of 0-based frame
  // `frames`, the end of 1-based frame `frames`); saturates at UINT64_MAX; 0 when not usable.
  uint64_t milliseconds(uint64_t frames) const;
};
AviFramePeriod VideoFramePeriod(const AviFile& avi);

// The bytes of a sound stream to deliver: its length in sample frames times the block alignment
// of its format, but never more than its chunks hold (and all they hold when the length is 0 or
// the format was not read). Byte 0 of the chunks is the stream's first sample ("start" in the
// stream header says where that sample sits in time).
uint64_t AviSoundBytes(const AviStream& stream);

// A sound stream's data chunks read as one byte stream. Holds a pointer to the reader, which must
// outlive it; keeps its own copy of the chunk positions.
class AviAudioReader {
 public:
  AviAudioReader() = default;
  AviAudioReader(const RiffReader& reader, const AviStream& stream) { open(reader, stream); }
  void open(const RiffReader& reader, const AviStream& stream);

  // Bytes of the stream (palette chunks and empty chunks take no part).
  uint64_t size() const { return total_; }
  // Copies up to `bytes` bytes of the stream from byte `position`, across chunk boundaries;
  // returns the bytes copied, fewer only at the end of the stream or after a read error.
  size_t read(uint64_t position, void* buffer, size_t bytes) const;

 private:
  struct Piece {
    uint64_t start;   // stream position of the piece's first byte
    uint64_t offset;  // its file offset
  };
  const RiffReader* reader_ = nullptr;
  std::vector<Piece> pieces_;
  uint64_t total_ = 0;
};

}  // namespace mox::riff
