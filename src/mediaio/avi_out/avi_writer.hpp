// Writes AVI files: one video stream of 8- or 24-bit frames and an optional PCM sound stream.
//
// Video codings:
//   - kDib: uncompressed bitmaps, rows bottom to top padded to 4 bytes ("##db" chunks);
//   - kRle8: run-length coded 8-bit bitmaps ("##dc"), every frame coded whole (no move codes), so
//     every frame is a key frame;
//   - kMotionJpeg: one JPEG image per frame ("##dc", "MJPG"), always colour; 8-bit pictures are
//     expanded through their palette.
// The bitmap header is 40 bytes with 1 plane; 8-bit streams carry a 256-entry colour table, the
// palette of the first frame. A later frame whose palette differs from the one in force is preceded
// by a palette-change chunk ("##pc": first entry, entry count (0 meaning 256), 16 flag bits, then red,
// green, blue and a flag byte per entry) covering the entries from the first to the last that changed.
//
// Sound: SetSoundFormat adds a PCM stream. Sound is kept ahead of the video by a pre-roll of
// (rate x 3 / 4 + 3) sample frames rounded down to a multiple of 4 (about 0.75 s, recorded as the
// initial frames of the stream and the file); PutSound queues sound and the writer interleaves it
// with the frames in time order: before frame n it writes the sound up to the pre-roll plus n frame
// periods, and the rest at Close. SoundOwed tells a caller who feeds sound as the frames go how much
// is due (see there).
//
// Layout: the headers sit in a space reserved at the start (filled out at Close, the rest a "JUNK"
// chunk), then the "movi" list and the legacy "idx1" index. A file that outgrows the part limit
// (1 GiB by default) continues in "AVIX" parts; such a file also gets the extended index: a super
// index per stream in its header list pointing at "ix##" standard indexes at the end of every part's
// "movi" list, plus the "odml" list with the total frame count. In the extended index a stream's
// chunks of one part are listed by runs of one chunk kind (one standard index per run), so palette
// changes keep their place among the frames; the super index of an 8-bit stream has room for 2048
// such runs, of others for 256. When an 8-bit stream runs short of them, later parts list their
// frames only. The file is full (further frames refused) when a stream has no super index entry left
// for another part, past 256 parts.
//
// Failures: any failed write or refused frame sets failed() for good and later calls do nothing; the
// file is still closed properly by Close as far as it got.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mediaio/avi_out/avi_out_file.hpp"
#include "mediaio/avi_out/jpeg_frame.hpp"
#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

enum class AviCoding : uint8_t { kDib, kRle8, kMotionJpeg };

struct AviVideoCodingChoice {
  AviCoding coding = AviCoding::kDib;
  int quality = 90;  // motion JPEG, 1 to 100
};

struct AviWriterLimits {
  // A RIFF part is closed before it would grow past this many bytes (at least 64 KiB, at most
  // 2 GiB); the first part's legacy index counts against it.
  uint64_t part_bytes = uint64_t{1} << 30;
};

class AviWriter {
 public:
  AviWriter() = default;
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Creates the file (one per writer). `bits` is 8 or 24 (kRle8 needs 8; kMotionJpeg stores colour whatever it is).
  // False with a reason in `error` (may be null) when the arguments are refused (no size, a size
  // above kMaxPictureSide, an unusable rate) or the file cannot be created.
  bool Create(const std::string& name, uint32_t width, uint32_t height, FrameRate rate, uint32_t bits,
              AviVideoCodingChoice coding, std::string* error, AviWriterLimits limits = {});

  // Writes the next frame, a picture of the file's size: 8-bit pictures with their palette (into
  // 8-bit files as they are, into 24-bit ones through the palette), 32-bit ones into 24-bit files
  // (their alpha dropped); 32-bit pictures into 8-bit files are refused. False (and failed()) on
  // a refusal or a write failure.
  bool PutFrame(const Picture& picture);

  // Adds the sound stream: PCM of 8 or 16 bits, 1 or 2 channels, 1000 to 384000 sample frames per
  // second. Once only; false (and failed()) when refused.
  bool SetSoundFormat(uint32_t rate, uint32_t bits, uint32_t channels);
  bool has_sound() const { return sound_rate_ != 0; }
  uint32_t sound_block() const { return sound_block_; }          // bytes per sample frame
  uint32_t preroll_samples() const { return preroll_samples_; }  // sample frames
  uint64_t preroll_bytes() const { return uint64_t{preroll_samples_} * sound_block_; }

  // The sound bytes that belong to `frames` frame periods: bytes per second x frames / frame rate,
  // rounded down to whole sample frames (0 without sound).
  uint64_t SoundBytesForFrames(uint64_t frames) const;
  // The sound bytes to hand over now: the bytes owed once `frames_written` frames are out (those of
  // their frame periods plus the pre-roll) less those already handed over, but no more than are
  // still missing from `total_expected` (all the sound the caller has; for example
  // SoundBytesForFrames(frame count)). Whole sample frames; 0 without sound.
  uint64_t SoundOwed(uint64_t frames_written, uint64_t total_expected) const;
  // Queues PCM bytes (whole sample frames; a trailing partial one waits for the rest). False (and
  // failed()) without a sound stream or after a failure.
  bool PutSound(const uint8_t* data, size_t bytes);
  uint64_t sound_bytes_received() const { return sound_received_; }

  // Writes the remaining sound, the indexes and the headers, and closes the file. Returns its size
  // (also when failed(), as far as it got); 0 when nothing was created or on a second call.
  uint64_t Close();

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  uint32_t frames_written() const { return frames_; }
  uint32_t parts() const { return static_cast<uint32_t>(parts_.size()); }

 private:
  struct Entry {
    uint64_t offset;  // of the chunk header
    uint32_t size;    // data bytes
    uint8_t stream;
    uint16_t kind;    // the chunk id's last two characters
  };
  struct SuperEntry {
    uint64_t offset;  // of the "ix##" chunk header
    uint32_t size;    // of the whole chunk
    uint32_t duration;
  };
  struct Part {
    uint64_t riff_offset;  // of the "RIFF" header
    uint64_t movi_offset;  // of the "LIST" header of its "movi" list
  };

  bool Fail(std::string text);
  bool FrameMatches(const Picture& p);
  bool WritePaletteChange(const std::array<uint8_t, 768>& palette);
  bool WriteChunk(uint8_t stream, uint16_t kind, const uint8_t* data, size_t size);
  bool StartChunk(uint8_t stream, uint16_t kind, size_t size);
  void EndChunk(size_t size);
  bool MakeRoom(size_t size);
  bool CanAddPart() const;
  size_t VideoRuns(bool with_palettes) const;
  void OpenPart();
  void ClosePart(bool with_index);
  void WriteStandardIndexes();
  void WriteLegacyIndex();
  void WriteHeaders(bool extended);
  void FlushSound(uint64_t up_to);
  uint64_t SoundDue() const;
  uint32_t HeaderReserve() const;
  bool CheckOutput();

  AviOutFile out_;
  bool open_ = false;
  bool failed_ = false;
  std::string error_;
  uint32_t width_ = 0, height_ = 0;
  FrameRate rate_;
  uint32_t bits_ = 24;
  AviVideoCodingChoice coding_;
  AviWriterLimits limits_;
  uint32_t video_super_entries_ = 256;
  uint32_t header_reserve_ = 0;

  // Video.
  uint32_t frames_ = 0;
  uint32_t first_part_frames_ = 0;
  uint32_t max_chunk_ = 0;
  bool palette_set_ = false;
  std::array<uint8_t, 768> first_palette_{};
  std::array<uint8_t, 768> palette_{};
  std::vector<uint8_t> scratch_;
  std::unique_ptr<JpegFrameEncoder> jpeg_;
  bool palette_runs_dropped_ = false;

  // Sound.
  uint32_t sound_rate_ = 0, sound_bits_ = 0, sound_channels_ = 0, sound_block_ = 0;
  uint32_t preroll_samples_ = 0;
  uint64_t sound_received_ = 0, sound_written_ = 0;
  std::vector<uint8_t> sound_queue_;  // received, not yet written
  size_t sound_queue_head_ = 0;

  // Parts and indexes.
  std::vector<Part> parts_;
  std::vector<Entry> part_;        // chunks of the current part
  uint64_t part_index_bytes_ = 0;  // its standard indexes as they stand
  uint16_t last_kind_[2] = {0, 0};
  std::vector<SuperEntry> super_[2];
  uint64_t first_part_end_ = 0;
  uint64_t file_size_ = 0;
};

}  // namespace mox::mediaio
