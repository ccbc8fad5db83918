// The private state behind a KivoHandle.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kivo/api/reader.hpp"
#include "kivo/audio/buffer.hpp"
#include "kivo/audio/tracks.hpp"
#include "kivo/blit/kivo_blit.hpp"
#include "kivo/format/kivo_format.hpp"
#include "kivo/palette/kivo_palette.hpp"
#include "kivo/video/kivo_video.hpp"
#include "moxtools/kivo.h"

namespace mox::kivo {

struct Stats {
  uint32_t open_time = 0;
  bool started = false;
  uint32_t play_start = 0;
  uint32_t frames_decoded = 0;
  uint32_t frames_skipped = 0;
  uint64_t video_time = 0, audio_time = 0, blit_time = 0;
  ReadStats read;
  uint32_t slowest_time = 0, second_time = 0;
  uint32_t slowest_frame = 0, second_frame = 0;  // 1-based, 0 = none
  uint32_t average_frame = 0;
};

struct HandleState {
  KivoHandle* pub = nullptr;
  MemoryMeter meter;

  ByteSource source;
  Header header;           // as read (stored height, frame_rate overridden)
  FrameTables tables;
  TreeSet trees;
  uint64_t frame_data_offset = 0;
  uint64_t frame_data_available = 0;  // bytes of frame data the source really holds
  uint32_t duration = 0;       // d, hundredths of ms, in force
  uint32_t file_duration = 0;  // d0
  uint32_t stored_frames = 0;

  // Frame data: all of it (preloaded, or the caller's image), or one frame at a time through the
  // ring into frame_buffer.
  bool preloaded = false;
  CountedBuffer frame_store;
  std::span<const uint8_t> all_frames;
  RingReader ring;
  bool ring_used = false;
  CountedBuffer frame_buffer;
  uint32_t frame_buffer_size = 0;  // usable bytes (without the spare)
  uint32_t physical_frame = 0;     // index in the tables of the frame held
  std::span<const uint8_t> frame;  // its bytes
  FrameChunks chunks;
  bool parse_damaged = false;
  int64_t last_palette_frame = -1;
  bool colors_dirty = true;        // the 16-bit table must be rebuilt

  // Pacing.
  bool have_due = false;
  uint64_t due = 0;  // hundredths of ms
  bool due_latch = false;
  TrackSet tracks;

  // Output.
  OutputDesc out;
  BufferSpec buffer;
  DirtyRects dirty;
  bool video_timing = false;   // between the audio part of a decode and the first rectangle call
  uint32_t video_start = 0;
  bool blit_timing = false;
  uint32_t blit_start = 0;
  bool frame_timed = false;
  uint32_t frame_start = 0;

  bool read_error = false;
  Stats stats;

  // Reading and frame movement (playback.cpp).
  bool load_frame(uint32_t index);  // reads frame `index` (sequentially or after a seek)
  void parse_frame();
  void go_to_frame(uint32_t index);
  uint32_t background_step();
  void service_sound() const { tracks.service(); }
  void mark_damaged();
};

}  // namespace mox::kivo

struct KivoInternal : mox::kivo::HandleState {};
