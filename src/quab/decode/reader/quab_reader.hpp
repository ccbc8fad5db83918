// The Quab reader of the media library: opens a Quab file, reads its frames one after the other,
// decodes their video into YUV plane sets, converts pictures to 32-bit pixels and hands out the
// decoded audio of one track at a time. Everything runs synchronously on the caller's thread.
//
// Internal to the media library (the graphics and sound inputs use it); not exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/decode/audio_decoder.hpp"
#include "quab/decode/format/quab_format.hpp"
#include "quab/decode/reader/quab_source.hpp"
#include "quab/decode/video/quab_video.hpp"

namespace mox::quab {

// Open flags (the callers pass combinations such as 0x08104000).
inline constexpr uint32_t kOpenNoBackgroundRead = 0x08000000;
inline constexpr uint32_t kOpenFileHandle = 0x00800000;
inline constexpr uint32_t kOpenNoInitialFill = 0x00200000;
inline constexpr uint32_t kOpenAlpha = 0x00100000;
inline constexpr uint32_t kOpenTrackList = 0x00004000;

// Conversion types of QuabConvertFrame (low 4 bits of its flags).
inline constexpr uint32_t kConvert32 = 3;
inline constexpr uint32_t kConvert32Alpha = 5;

// Messages left by a failed open.
inline constexpr const char* kErrorOpening = "Error opening file.";
inline constexpr const char* kErrorNotQuab = "Not a Quab file.";
inline constexpr const char* kErrorNoFrames = "The file doesn't contain any compressed frames yet.";
inline constexpr const char* kErrorNoMemory = "Out of memory.";
inline constexpr const char* kErrorBadIndex = "The frame index of this Quab file is damaged.";
inline constexpr const char* kErrorTooLarge = "The picture of this Quab file is too large.";

struct MoxFree {
  void operator()(void* p) const;
};
using MoxBlock = std::unique_ptr<uint8_t, MoxFree>;

struct QuabHandle {
  // What callers read.
  uint32_t width = 0, height = 0;    // reported size (scale mode applied)
  uint32_t frames = 0;               // F
  int64_t current_frame = -1;        // 1-based frame in the frame buffer; -1 before the first read
  int64_t last_decoded = -1;
  uint32_t rate_num = 0, rate_div = 0;
  bool read_error = false;
  bool damaged_frame = false;        // the last decoded frame's video was damaged
  uint32_t flags = 0;                // open flags plus the file's (see QuabReaderOpen)
  uint32_t video_flags = 0;
  uint32_t size_minus_8 = 0;         // as the header says, like largest_frame: sizes no buffer
  uint32_t largest_frame = 0, index_capacity = 0, tracks = 0;
  PeakRate peak;
  bool all_key_frames = false;
  char version = 0;

  // Pictures.
  uint32_t decode_width = 0, decode_height = 0;  // stored size
  QuabPlaneGeometry geometry;
  int plane_set = 0;                 // which set holds the most recent picture
  uint8_t* planes[2] = {};           // Y, first chroma, second chroma
  uint8_t* alpha[2] = {};
  bool video_on = true;

  // Tables.
  std::vector<uint32_t> index;       // N + 1 entries as stored
  std::vector<uint32_t> largest_packet, track_format, track_id;  // largest_packet: sizes no buffer

  // Reading.
  QuabFileSource source;
  MoxBlock picture_memory;
  MoxBlock preload;                  // the data from the first frame on, when preloaded
  uint64_t preload_from = 0;
  MoxBlock frame_memory;             // frame buffer when not preloaded
  const uint8_t* frame = nullptr;    // the current frame's bytes
  size_t frame_size = 0;
  std::vector<uint8_t> mask;         // change mask (+ a zero byte)
  std::unique_ptr<QuabVideoWork> work;
};

struct QuabHandleCloser {
  void operator()(QuabHandle* h) const;
};
using QuabHandlePtr = std::unique_ptr<QuabHandle, QuabHandleCloser>;

// Opens by name; with kOpenFileHandle in `flags`, use QuabReaderOpenFd instead. Returns null and
// leaves a message (QuabReaderError) on failure.
QuabHandle* QuabReaderOpen(const char* name, uint32_t flags);
// Opens from a descriptor positioned at the start of the Quab data; the descriptor stays the caller's.
QuabHandle* QuabReaderOpenFd(int fd, uint32_t flags);
void QuabReaderClose(QuabHandle* handle);
// The message of the last failed open on this thread ("" after a successful open).
const char* QuabReaderError();

// Decodes the current frame's video into the other plane set. 0 = done (also when already decoded),
// 1 = read error.
int QuabDecodeFrame(QuabHandle* handle);
void QuabAdvanceFrame(QuabHandle* handle);
void QuabRewind(QuabHandle* handle);
// Converts the current picture; `dst_height` rows are available at dst (a negative pitch: bottom-up).
// Returns 0; converts nothing when the picture would not fit the destination.
int QuabConvertFrame(QuabHandle* handle, uint8_t* dst, int32_t dst_pitch, uint32_t dst_height, uint32_t dst_x,
                     uint32_t dst_y, uint32_t flags);
int QuabEnableVideo(QuabHandle* handle, int on);
uint32_t QuabTrackFormat(const QuabHandle* handle, uint32_t track);
uint32_t QuabTrackId(const QuabHandle* handle, uint32_t track);

struct QuabTrackReader {
  uint32_t rate = 0;
  int bits = 16;
  int channels = 1;
  uint32_t largest_output = 0;  // the track's largest packet as the file says (output bytes); a call
                                // writes at most the capacity it is given, whatever this says
  QuabHandle* handle = nullptr;
  AudioDecoderPtr decoder;
  uint32_t track = 0;
};

QuabTrackReader* QuabTrackReaderOpen(QuabHandle* handle, uint32_t track);
// Decodes the current frame's packet of the track into dst, writing at most `capacity` bytes.
// Returns the bytes written.
uint32_t QuabTrackReaderGet(QuabTrackReader* reader, uint8_t* dst, size_t capacity);
void QuabTrackReaderClose(QuabTrackReader* reader);

}  // namespace mox::quab
