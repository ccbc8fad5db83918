// The video stream of an AVI file as a frame source: the first video stream, decoded by our own
// code.
//
// Codings read:
//   - uncompressed bitmaps of 1, 4 and 8 bits (8-bit pictures with the stream's colour table as
//     palette), 16 bits (5-5-5, or bit fields such as 5-6-5), 24 and 32 bits, bottom-up (positive
//     height) or top-down (negative height);
//   - run-length coded 8- and 4-bit bitmaps, whose frames may change only parts of the previous
//     picture;
//   - motion JPEG ("MJPG"), frames with or without their Huffman tables.
// Palette-change chunks ("##pc") in the stream change the palette from the next frame on.
// A chunk of 0 bytes repeats the frame before it. Any other coding fails the open with
// AviVideoError::kUnsupportedCoding, so the caller can offer the file to another back-end.
//
// Frames are the stream's data chunks in stream order (a truncated file gives the frames it still
// holds). Reading them in order decodes each once; a jump backwards in a run-length coded stream
// decodes again from the nearest earlier frame that paints the whole picture.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mediaio/picture/picture.hpp"
#include "mediaio/riff/avi.hpp"

namespace mox::mediaio {

enum class AviVideoError : uint8_t {
  kNone,
  kCannotOpen,          // the file cannot be opened or read
  kNotAvi,              // not an AVI file, or its headers cannot be read
  kNoVideo,             // no video stream, or one without a bitmap header
  kUnsupportedCoding,   // a coding we do not decode (another back-end may)
  kBadFormat,           // a bitmap header that makes no sense (depth, bit fields, size 0)
  kTooLarge,            // a picture above kMaxPictureSide per side or kMaxPictureBytes
};

enum class AviVideoCoding : uint8_t { kBitmap, kBitFields, kRle8, kRle4, kMotionJpeg };

class AviVideoSource final : public FrameSource {
 public:
  // Opens the first video stream of a named file, or of bytes in memory that must outlive the
  // source. Null on failure, with the reason in `why` and a text in `error` (either may be null).
  static std::unique_ptr<AviVideoSource> Open(const std::string& name, AviVideoError* why, std::string* error);
  static std::unique_ptr<AviVideoSource> OpenMemory(std::span<const uint8_t> bytes, AviVideoError* why,
                                                    std::string* error);

  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  // 8 for pictures of 1, 4 and 8 bits (delivered as 8-bit pictures), else 16, 24 or 32.
  uint32_t source_bits() const override { return source_bits_; }
  uint32_t frame_count() const override { return static_cast<uint32_t>(frames_.size()); }
  FrameRate rate() const override { return rate_; }
  bool has_sound() const override { return has_sound_; }
  bool ReadFrame(uint32_t index, Picture* out) override;
  bool damaged() const override { return damaged_; }

  AviVideoCoding coding() const { return coding_; }
  uint32_t stored_bits() const { return stored_bits_; }  // the bitmap header's bits per pixel
  uint64_t file_bytes() const { return file_bytes_; }
  // Every frame the stream header counts was found (false for a truncated file or a cut-short
  // index: frames are missing at the end).
  bool all_frames_found() const { return all_frames_found_; }

  AviVideoSource(const AviVideoSource&) = delete;
  AviVideoSource& operator=(const AviVideoSource&) = delete;
  ~AviVideoSource() override;

 private:
  AviVideoSource();
  static std::unique_ptr<AviVideoSource> Start(std::unique_ptr<AviVideoSource> s, AviVideoError* why,
                                               std::string* error);
  bool Setup(const riff::AviFile& avi, AviVideoError* why, std::string* error);

  bool ReadChunk(uint32_t chunk, uint64_t cap);
  void PaletteAt(uint32_t chunk);  // the palette in force at chunk position `chunk`
  bool DecodeIntra(uint32_t index, Picture* out);
  bool DecodeRle(uint32_t index, Picture* out);
  bool RleStep(uint32_t frame, bool from_blank);
  void Blank(Picture* pic) const;

  riff::RiffReader reader_;
  riff::AviStream stream_;
  AviVideoCoding coding_ = AviVideoCoding::kBitmap;
  uint32_t width_ = 0, height_ = 0;
  bool top_down_ = false;
  uint32_t stored_bits_ = 0, source_bits_ = 0;
  uint32_t masks_[3] = {0, 0, 0};  // red, green, blue bit fields
  FrameRate rate_;
  bool has_sound_ = false;
  uint64_t file_bytes_ = 0;
  bool all_frames_found_ = true;
  bool damaged_ = false;

  std::vector<uint32_t> frames_;          // the chunk of every frame
  std::vector<uint32_t> palette_chunks_;  // the palette-change chunks, in stream order
  std::array<uint8_t, 768> base_palette_{};
  std::array<uint8_t, 768> palette_{};
  uint32_t palette_pos_ = 0;  // palette_ has every change before this chunk applied

  std::vector<uint8_t> data_;  // the chunk being decoded

  // Run-length coded streams: the last picture decoded (indexes only) and what is known of each
  // frame (0 not yet decoded, 1 paints every pixel, 2 leaves pixels of the picture before).
  Picture rle_;
  int64_t rle_frame_ = -1;
  std::vector<uint8_t> rle_whole_;
};

}  // namespace mox::mediaio
