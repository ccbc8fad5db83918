// The null sound driver: plays nothing, but consumes each track's ring at the track's playback
// byte rate against clock_ms(), like a sound device would. Its position is therefore a real-time
// clock that stops while the ring is empty (a device that ran dry does not advance either), and it
// reports underruns the same way a device does.
//
// It runs entirely in the caller's thread: bytes move only when the library calls service() or
// position().
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "kivo/sound/clock.hpp"
#include "kivo/sound/sound_driver.hpp"

namespace mox::kivo {
namespace {

struct NullTrack {
  bool playing = false;
  uint32_t stretch_start_ms = 0;  // when the current continuous stretch began
  uint64_t stretch_base = 0;      // bytes played before it
  uint64_t played = 0;            // bytes played in total
};

std::vector<SoundTrack*>& tracks() {
  static std::vector<SoundTrack*> list;
  return list;
}

NullTrack& state(SoundTrack* t) { return *static_cast<NullTrack*>(t->driver_data); }

uint32_t frame_bytes(const SoundTrack* t) { return std::max<uint32_t>(1, t->channels * t->bytes_per_sample); }

void service_track(SoundTrack* t) {
  NullTrack& s = state(t);
  if (!s.playing) return;
  const uint32_t now = clock_ms();
  const uint64_t rate = uint64_t(t->play_rate) * frame_bytes(t);
  uint64_t due = s.stretch_base + uint64_t(now - s.stretch_start_ms) * rate / 1000;
  due -= due % frame_bytes(t);
  if (due <= s.played) return;
  const uint64_t want = due - s.played;
  const uint32_t held = t->bytes_held.load(std::memory_order_acquire);
  const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(want, held));
  if (take > 0 && t->ring_size > 0) {
    uint32_t rp = t->read_pos.load(std::memory_order_relaxed);
    rp = static_cast<uint32_t>((uint64_t(rp) + take) % t->ring_size);
    t->read_pos.store(rp, std::memory_order_relaxed);
    t->bytes_held.fetch_sub(take, std::memory_order_acq_rel);
    s.played += take;
  }
  if (take < want) {
    // Ran dry: the device stops counting until bytes arrive again.
    t->underrun.store(true, std::memory_order_release);
    s.stretch_base = s.played;
    s.stretch_start_ms = now;
  }
}

void null_service() {
  for (SoundTrack* t : tracks()) service_track(t);
}

void restart_stretch(SoundTrack* t) {
  NullTrack& s = state(t);
  s.stretch_base = s.played;
  s.stretch_start_ms = clock_ms();
}

bool null_open(SoundTrack* t, uint32_t) {
  auto s = std::make_unique<NullTrack>();
  s->playing = true;
  t->driver_data = s.release();
  restart_stretch(t);
  tracks().push_back(t);
  return true;
}

void null_close(SoundTrack* t) {
  if (!t->driver_data) return;
  auto& list = tracks();
  list.erase(std::remove(list.begin(), list.end(), t), list.end());
  delete static_cast<NullTrack*>(t->driver_data);
  t->driver_data = nullptr;
}

uint32_t null_position(SoundTrack* t) {
  if (!t->driver_data) return 0;
  service_track(t);
  return static_cast<uint32_t>(state(t).played);
}

void null_reset(SoundTrack* t) {
  if (!t->driver_data) return;
  NullTrack& s = state(t);
  s.played = 0;
  restart_stretch(t);
}

void null_stop(SoundTrack* t) {
  if (!t->driver_data) return;
  service_track(t);
  state(t).playing = false;
}

bool null_start(SoundTrack* t) {
  if (!t->driver_data) return false;
  NullTrack& s = state(t);
  if (!s.playing) {
    s.playing = true;
    restart_stretch(t);
  }
  return true;
}

void null_volume_pan(SoundTrack*, uint32_t, uint32_t) {}

const SoundDriver kNullDriver{null_service, null_open,  null_close,  null_position,
                              null_reset,   null_stop,  null_start,  null_volume_pan};

}  // namespace

const SoundDriver& null_sound_driver() { return kNullDriver; }

}  // namespace mox::kivo
