// The sound driver table: how the Kivo library hands decoded audio to a sound system.
//
// Each open audio track owns a ring of PCM bytes. The library writes at its own write position and
// then adds to `bytes_held`; the driver plays from `read_pos`, advances it (wrapping at
// `ring_size`) and subtracts what it took from `bytes_held`. Those two counters are the only
// state both sides touch, which is why they are atomic: a driver may service its tracks from a
// thread of its own. Everything else in the track belongs to the library except `driver_data`.
//
// Exactly one driver is installed per process. The library installs the null driver when nothing
// else was installed before the first open; a player installs its own driver before that.
#pragma once

#include <atomic>
#include <cstdint>

namespace mox::kivo {

struct SoundTrack {
  uint8_t* ring = nullptr;  // ring_size bytes of PCM
  uint32_t ring_size = 0;
  std::atomic<uint32_t> read_pos{0};    // next byte the driver plays
  std::atomic<uint32_t> bytes_held{0};  // written by the library, not yet played
  uint32_t play_rate = 0;               // sample frames per second to play at
  uint32_t channels = 1;                // 1 or 2, interleaved left first
  uint32_t bytes_per_sample = 1;        // 1 (unsigned 8-bit) or 2 (signed 16-bit little-endian)
  uint32_t bytes_per_second = 0;        // at the file's rate (R)
  std::atomic<bool> underrun{false};    // set by the driver when it ran out of bytes
  void* driver_data = nullptr;          // owned by the driver between open and close

  uint8_t silence() const { return bytes_per_sample == 1 ? 0x80 : 0x00; }
};

struct SoundDriver {
  // Moves buffered bytes of every playing track to the output; flags underruns.
  void (*service)();
  // Prepares the track and starts playing it (silence at first); false refuses the track.
  bool (*open)(SoundTrack* track, uint32_t open_flags);
  // Stops and frees everything the driver holds for the track.
  void (*close)(SoundTrack* track);
  // Bytes of the track played so far (since open or the last reset).
  uint32_t (*position)(SoundTrack* track);
  // Drops what is queued and restarts the position at 0.
  void (*reset)(SoundTrack* track);
  // Stops output.
  void (*stop)(SoundTrack* track);
  // Starts output again; false when it cannot.
  bool (*start)(SoundTrack* track);
  // volume 0..65535, pan 0..65535 with 0x8000 centred.
  void (*volume_pan)(SoundTrack* track, uint32_t volume, uint32_t pan);
};

// Installs a driver for the rest of the process (the table is copied). Returns false when a
// driver with open tracks is installed already.
bool install_sound_driver(const SoundDriver& driver);

// The installed driver; installs the null driver first when none is.
const SoundDriver& sound_driver();

// True when some driver has been installed.
bool sound_driver_installed();

// A driver without output: each playing track consumes its ring at the track's byte rate in real
// time (by clock_ms()), so pacing against the sound works on machines without a sound device.
const SoundDriver& null_sound_driver();

// Open tracks of all handles, counted by the library.
int& open_track_count();

}  // namespace mox::kivo
