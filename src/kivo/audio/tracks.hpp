// Audio tracks of an open Kivo file: each frame's chunks decoded into one PCM ring per track, and
// the positions that pace the video against the sound.
//
// Positions: E (expected) is where the clock track's play position should be at the end of the
// current frame, X (late mark) the same plus half a second; both in 1/1024 bytes, advanced by one
// frame of sound per decoded frame and kept small by moving whole multiples into the byte base B.
// The clock track is the lowest-numbered open track.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kivo/audio/buffer.hpp"
#include "kivo/sound/sound_driver.hpp"

namespace mox::kivo {

// Formats beyond these are not usable: no sound device plays them, and a hostile header could
// otherwise ask for rings of hundreds of megabytes. A track's ring holds a second and two frames of
// its sound, so it follows the sound format the way a picture buffer follows the picture size: these
// limits hold it, not the file's size (a chunk's sound may rightly be many times its coded bytes).
inline constexpr uint32_t kMaxTrackRate = 384000;
inline constexpr uint64_t kMaxTrackRing = 16u << 20;

// Decodes transform-coded packets (see transform_track.cpp).
class PacketDecoder {
 public:
  virtual ~PacketDecoder() = default;
  // Decodes one packet starting at `in` (never reading past it). Returns the bytes of input used
  // (0 when nothing could be decoded) and sets `pcm`/`pcm_bytes` to the decoded PCM, valid until
  // the next call; `truncated` tells that the packet ran past `in`.
  virtual size_t decode(std::span<const uint8_t> in, const uint8_t** pcm, size_t* pcm_bytes,
                        bool* truncated) = 0;
};

// Creates the transform decoder for a track; null when none is available.
std::unique_ptr<PacketDecoder> make_packet_decoder(uint32_t rate, uint32_t channels, bool dct);

struct AudioTrack {
  int index = 0;
  SoundTrack sound;
  CountedBuffer ring;
  bool driver_open = false;
  uint32_t write_pos = 0;
  bool compressed = false;
  bool transform = false;
  uint32_t bytes_per_second = 0;   // R, at the file's rate
  uint64_t bytes_per_frame_1024 = 0;
  uint64_t expected = 0;           // E
  uint64_t late_mark = 0;          // X
  uint64_t base = 0;               // B
  uint64_t queued = 0;
  uint32_t preroll = 0;
  uint32_t overflows = 0;
  uint32_t sound_skips = 0;
  bool no_data = true;
  bool underrun_handled = false;
  std::unique_ptr<PacketDecoder> decoder;

  uint32_t free_space() const { return sound.ring_size - sound.bytes_held.load(); }
};

struct TrackSetup {
  std::array<uint32_t, 7> formats{};
  uint32_t open_flags = 0;   // bit 13 + n requests track n
  uint32_t file_duration = 0;  // d0, hundredths of ms, the file's own
  uint32_t duration = 0;       // d, in force
  uint32_t frame_count = 0;
};

// True when format word `f` describes a track that exists.
inline bool track_exists(uint32_t f) { return (f & ((1u << 30) | (1u << 26))) && (f & 0xFFFFFFu); }

class TrackSet {
 public:
  TrackSet() = default;
  ~TrackSet() { close(); }
  TrackSet(const TrackSet&) = delete;
  TrackSet& operator=(const TrackSet&) = delete;

  // Opens the requested tracks that exist and that the driver accepts; returns their open-flag
  // bits (bit 13 + n).
  uint32_t open(const TrackSetup& setup, MemoryMeter* meter);
  void close();

  bool any() const { return clock_ != nullptr; }
  bool paused() const { return paused_; }
  bool audio_pending() const { return pending_; }
  const AudioTrack* track(int n) const { return tracks_[n].get(); }
  AudioTrack* track(int n) { return tracks_[n].get(); }
  const AudioTrack* clock() const { return clock_; }

  // Decodes one frame's chunks; chunks[n] is the whole chunk of track n (length word included),
  // already cut to the frame, or empty. Returns false when some chunk was damaged.
  bool decode_frame(const std::array<std::span<const uint8_t>, 7>& chunks);

  // Pacing: true while the clock track has not yet played up to the current frame (less 8 bytes).
  bool should_wait();
  // True when the frame just decoded is late (the sound already passed its late mark).
  bool late();

  void service() const;
  void pause(uint32_t frame);
  bool resume(int on, uint32_t frame);
  // Back to frame 0: drop everything queued and restart the positions.
  void restart();

  uint32_t clock_sound_skips() const { return clock_ ? clock_->sound_skips : 0; }

 private:
  bool decode_chunk(AudioTrack& t, std::span<const uint8_t> chunk);
  void write_silence(AudioTrack& t, uint32_t n);
  void advance(AudioTrack& t, uint32_t n);

  std::array<std::unique_ptr<AudioTrack>, 7> tracks_;
  AudioTrack* clock_ = nullptr;
  uint32_t duration_ = 0;
  bool pending_ = false;
  bool paused_ = false;
  uint32_t paused_frame_ = 0;
};

}  // namespace mox::kivo
