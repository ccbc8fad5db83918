// The frame cycle: decode, advance (with looping through the ring frame), waiting until the next
// frame is due, sound pausing, statistics and closing.
#include <algorithm>
#include <cstring>

#include "kivo/api/handle.hpp"
#include "kivo/api/settings.hpp"
#include "kivo/blit/kivo_blit.hpp"
#include "kivo/sound/clock.hpp"

namespace mox::kivo {

// Adds one to damaged_frames only on the first mark of a frame; KivoDecodeFrame clears
// frame_damaged before each decode, so several marks on one frame still count once.
void HandleState::mark_damaged() {
  if (!pub->frame_damaged) ++pub->damaged_frames;
  pub->frame_damaged = 1;
}

// Records the physical index and clears frame before any check, so a failed load leaves an empty
// frame and read_error set. Preloaded data are viewed in place in all_frames; otherwise the bytes
// are read through the ring into frame_buffer.
bool HandleState::load_frame(uint32_t index) {
  physical_frame = index;
  frame = {};
  if (index >= tables.count()) {
    read_error = true;
    return false;
  }
  const uint64_t offset = tables.frame_offset(index);
  const uint32_t size = tables.frame_size(index);
  if (preloaded) {
    // Written as a subtraction so that a huge offset plus size cannot wrap around and pass the
    // check.
    if (offset > all_frames.size() || all_frames.size() - offset < size) {
      read_error = true;
      return false;
    }
    frame = all_frames.subspan(static_cast<size_t>(offset), size);
    return true;
  }
  if (size > frame_buffer_size) {
    read_error = true;  // larger than what the file holds
    return false;
  }
  // Seeking only when the ring is not already at the offset keeps the bytes it read ahead for
  // sequential frames.
  if (ring.position() != offset) ring.seek(offset, stats.read);
  if (!ring.read(frame_buffer.data(), size, stats.read)) {
    read_error = true;
    return false;
  }
  frame = std::span<const uint8_t>(frame_buffer.data(), size);
  return true;
}

// Clearing due_latch lets KivoShouldWait schedule this frame. After a read error chunks is left
// empty, so nothing is decoded from stale data.
void HandleState::parse_frame() {
  due_latch = false;
  pub->palette_changed = 0;
  parse_damaged = false;
  if (read_error) {
    chunks = FrameChunks{};
    return;
  }
  chunks = split_frame(frame, tables.types[physical_frame]);
  parse_damaged = chunks.damaged;
  if (chunks.has_palette) {
    Palette p;
    // The update works on a Palette copy that is then written back. colors_dirty is set on every
    // update, but palette_changed only when current_frame differs from last_palette_frame, which
    // KivoDecodeFrame records when it reports a change; parsing that same frame again reports
    // nothing.
    std::memcpy(p.data(), pub->palette, p.size());
    const PaletteUpdateResult r = apply_palette_update(chunks.palette, p);
    std::memcpy(pub->palette, p.data(), p.size());
    if (r.damaged) parse_damaged = true;
    colors_dirty = true;
    if (int64_t{pub->current_frame} != last_palette_frame) pub->palette_changed = 1;
  }
}

// Only index 0 zeroes the palette, marks the colours dirty and restarts the sound tracks; going to
// any other frame keeps all three.
void HandleState::go_to_frame(uint32_t index) {
  if (index == 0) {
    std::memset(pub->palette, 0, sizeof pub->palette);
    colors_dirty = true;
    tracks.restart();
  }
  pub->current_frame = index;
  load_frame(index);
  parse_frame();
}

// Returns the bytes loaded, or 0 when there is no ring, after a read error, or when the current
// frame is the last one.
uint32_t HandleState::background_step() {
  if (!ring_used || read_error) return 0;
  if (pub->current_frame + 1 >= header.frame_count) return 0;
  return ring.background_step(stats.read);
}

// A function-local static, created on first call and shared by every handle.
LibrarySettings& settings() {
  static LibrarySettings s;
  return s;
}

}  // namespace mox::kivo

using namespace mox::kivo;

namespace {

HandleState* state_of(KivoHandle* h) { return h ? static_cast<HandleState*>(h->internal) : nullptr; }

// Keeps the slowest and second-slowest frames by 1-based number. For example, frame 1 at 30 ms
// becomes slowest; frame 2 at 50 ms takes over and pushes frame 1 to second; frame 3 at 40 ms then
// replaces frame 1 as second. The frame-number checks stop one frame, decoded again after a loop,
// from holding both places.
void account_frame_time(HandleState& s) {
  if (!s.frame_timed) return;
  s.frame_timed = false;
  const uint32_t t = clock_ms() - s.frame_start;
  Stats& st = s.stats;
  const uint32_t number = s.pub->current_frame + 1;
  if (st.slowest_frame == 0 || t > st.slowest_time) {
    if (st.slowest_frame != number && st.slowest_frame != 0) {
      st.second_time = st.slowest_time;
      st.second_frame = st.slowest_frame;
    }
    st.slowest_time = t;
    st.slowest_frame = number;
  } else if ((st.second_frame == 0 || t > st.second_time) && number != st.slowest_frame) {
    st.second_time = t;
    st.second_frame = number;
  }
}

}  // namespace

// Returns 1 when the sound clock reports the video late and 0 otherwise, including for a null
// handle or after a read error. It starts the frame timer that KivoAdvanceFrame closes, and the
// first call starts the play clock.
extern "C" MOX_API int KivoDecodeFrame(KivoHandle* handle) {
  HandleState* sp = state_of(handle);
  if (!sp) return 0;
  HandleState& s = *sp;
  if (s.read_error) return 0;
  const uint32_t start = clock_ms();
  s.frame_start = start;
  s.frame_timed = true;
  if (!s.stats.started) {
    s.stats.started = true;
    s.stats.play_start = start;
  }
  handle->frame_damaged = 0;
  if (s.parse_damaged) s.mark_damaged();
  // Remembers which frame's palette change the caller was told of, for parse_frame's repeat check.
  if (handle->palette_changed) s.last_palette_frame = handle->current_frame;
  ++s.stats.frames_decoded;

  s.service_sound();
  if (!s.tracks.decode_frame(s.chunks.audio)) s.mark_damaged();
  // audio_time covers the sound service call and the audio decode, both measured from start.
  const uint32_t after_audio = clock_ms();
  s.stats.audio_time += after_audio - start;

  bool late = false;
  // Lateness is asked only of paced files whose sound is present and not paused.
  if (s.duration != 0 && s.tracks.any() && !s.tracks.paused()) late = s.tracks.late();

  if (s.out.set) {
    // With KIVO_OPEN_NO_SKIP a late frame is still decoded, but 1 is still returned.
    if (late && !(handle->flags & KIVO_OPEN_NO_SKIP)) {
      ++s.stats.frames_skipped;
      s.dirty.reset();  // nothing of this frame reaches the buffer
    } else {
      s.dirty.mark_pending();
      // The 16-bit colour table is rebuilt only when the palette changed or the packing differs
      // from the one the table was built for.
      if (s.out.pack != Pack16::kNone && (s.colors_dirty || s.out.color16_pack != s.out.pack)) {
        Palette p;
        std::memcpy(p.data(), handle->palette, p.size());
        build_color_table(p, s.out.pack == Pack16::k565 ? Packing16::k565 : Packing16::k555, s.out.color16);
        s.out.color16_pack = s.out.pack;
        s.colors_dirty = false;
      }
      OutputTarget t;
      t.buffer = std::span<uint8_t>(s.buffer.buffer, size_t(s.buffer.pitch) * size_t(s.buffer.lines));
      // origin is the byte offset of the output position inside the caller's buffer.
      t.origin = s.out.dest - s.buffer.buffer;
      t.line_step = s.out.line_step;
      t.blocks_per_row = static_cast<uint32_t>(s.out.blocks_per_row);
      t.block_rows = static_cast<uint32_t>(s.out.block_rows);
      t.bytes_per_pixel = static_cast<uint8_t>(s.out.bytes_per_pixel);
      t.doubled = s.out.doubled;
      t.colors16 = s.out.color16.data();
      t.change_map = s.out.change_map;
      // The library's own switch (KivoDisableMmx) also selects the plain bit reader.
      const BitReaderKind reader = simd_active() ? BitReaderKind::kWord64 : BitReaderKind::kWord32;
      const FrameResult r = decode_frame_with(reader, s.chunks.video, s.trees, s.header.variant, t);
      if (r.damaged) s.mark_damaged();
    }
  }
  // The time from here until KivoAdvanceFrame is charged to video_time; blit timing restarts as
  // off.
  s.video_timing = true;
  s.video_start = clock_ms();
  s.blit_timing = false;
  s.service_sound();
  return late ? 1 : 0;
}

// Closes the frame timer, then moves on. With frame_count 10 and no ring frame, frame 9 is
// followed by go_to_frame(0). With a ring frame, frame 9 is followed by physical frame 10, the
// ring frame, and then frame 1; frame 0 is skipped, so the palette and sound are not reset. After
// a read error only the counter moves.
extern "C" MOX_API void KivoAdvanceFrame(KivoHandle* handle) {
  HandleState* sp = state_of(handle);
  if (!sp) return;
  HandleState& s = *sp;
  if (s.read_error) {
    ++handle->current_frame;
    return;
  }
  s.service_sound();
  account_frame_time(s);
  const uint32_t now = clock_ms();
  if (s.video_timing) {
    s.stats.video_time += now - s.video_start;
    s.video_timing = false;
  }
  if (s.blit_timing) {
    s.stats.blit_time += now - s.blit_start;
    s.blit_timing = false;
  }
  const uint32_t next = handle->current_frame + 1;
  const uint32_t count = s.header.frame_count;
  if (next < count) {
    handle->current_frame = next;
    s.load_frame(next);
    s.parse_frame();
  } else if (!s.header.has_ring_frame()) {
    s.go_to_frame(0);
  } else if (next == count) {
    handle->current_frame = next;
    s.load_frame(next);
    s.parse_frame();
  } else {
    s.go_to_frame(1);
  }
  // Every frame advanced to after a read error counts as damaged.
  if (s.read_error) s.mark_damaged();
}

// Sound, when present, decides. Otherwise a timer does, in hundredths of a millisecond (clock_ms
// times 100). With duration 4000 and a first call at 1000 ms, due becomes 104000 and the caller
// waits. At 104500 due moves to 108000 and the latch returns 0 until the next parse_frame. Had the
// call come at 120000, due would become 124000.
extern "C" MOX_API int KivoShouldWait(KivoHandle* handle) {
  HandleState* sp = state_of(handle);
  if (!sp) return 0;
  HandleState& s = *sp;
  if (s.read_error) return 0;
  s.service_sound();
  bool wait;
  if (s.tracks.any()) {
    wait = s.tracks.should_wait();
  } else {
    // Unpaced files never wait.
    if (s.due_latch || s.duration == 0) return 0;
    const uint64_t now = uint64_t{clock_ms()} * 100;
    const uint64_t d = s.duration;
    if (!s.have_due) {
      s.have_due = true;
      s.due = now + d;
      wait = true;
    } else if (now >= s.due) {
      s.due += d;
      // Fell behind: move the schedule later instead of hurrying.
      if (now > s.due && now - s.due > d) s.due = now + d;
      s.due_latch = true;
      wait = false;
    } else {
      wait = true;
    }
  }
  // Time spent waiting is used to read one block ahead.
  if (wait) s.background_step();
  return wait ? 1 : 0;
}

// on 0 pauses the sound at the current frame. Any other value resumes it, and a negative value
// makes TrackSet::resume replace the replayed sound with silence.
extern "C" MOX_API int KivoPauseSound(KivoHandle* handle, int on) {
  HandleState* sp = state_of(handle);
  if (!sp) return 0;
  if (on == 0) {
    sp->tracks.pause(handle->current_frame);
    return 1;
  }
  return sp->tracks.resume(on, handle->current_frame) ? 1 : 0;
}

extern "C" MOX_API void KivoGetSummary(KivoHandle* handle, KivoSummary* out) {
  HandleState* sp = state_of(handle);
  if (!sp || !out) return;
  HandleState& s = *sp;
  const Stats& st = s.stats;
  // Sums kept in 64 bits are reported saturated at the largest 32-bit value.
  auto clamp = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
  KivoSummary r{};
  r.total_time = st.started ? clock_ms() - st.play_start : 0;
  r.frame_duration = s.duration;
  r.open_time = st.open_time;
  r.frames_decoded = st.frames_decoded;
  r.frames_skipped = st.frames_skipped;
  r.sound_skips = s.tracks.clock_sound_skips();
  r.blit_time = clamp(st.blit_time);
  r.read_time = clamp(st.read.fg_time);
  r.video_time = clamp(st.video_time);
  r.audio_time = clamp(st.audio_time);
  r.background_read_time = clamp(st.read.bg_time);
  const uint64_t read_ms = st.read.fg_time + st.read.bg_time;
  // Bytes per second over foreground and background reads together; for example, 2,000,000 bytes
  // in 500 ms gives 4,000,000.
  r.read_speed = read_ms ? clamp((st.read.fg_bytes + st.read.bg_bytes) * 1000 / read_ms) : 0;
  // 1000 is reported when no frame time has been recorded.
  r.slowest_time = st.slowest_time ? st.slowest_time : 1000;
  r.second_slowest_time = st.second_time ? st.second_time : 1000;
  r.slowest_frame = st.slowest_frame;
  r.second_slowest_frame = st.second_frame;
  r.average_frame_size = st.average_frame;
  r.peak_memory = clamp(s.meter.peak);
  r.ring_size = s.ring_used ? s.ring.capacity() : 0;
  r.ring_highest_fill = st.read.highest_fill;
  *out = r;
}

extern "C" MOX_API void KivoSetReadSpeed(uint32_t bytes_per_second) { settings().read_speed = bytes_per_second; }

extern "C" MOX_API void KivoSetFrameRateOverride(int32_t value) {
  // A positive value becomes the negated quotient 100000 / value, so 25 becomes -4000; zero and
  // negative values are stored unchanged.
  settings().rate_override = value > 0 ? -(100000 / value) : value;
}

// The handle is cleared before it is freed, so its fields no longer point at the deleted internal
// state.
extern "C" MOX_API void KivoClose(KivoHandle* handle) {
  if (!handle) return;
  debug("KivoClose: " + std::to_string(reinterpret_cast<uintptr_t>(handle)) + "\r\n");
  delete static_cast<KivoInternal*>(handle->internal);
  *handle = KivoHandle{};
  delete handle;
}
