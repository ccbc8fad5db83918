/*
 * Manages up to seven audio tracks that feed a sound driver through rings shared with it. open
 * sizes each ring from the track's byte rate and the frame duration and opens the driver.
 * decode_frame then writes each track's chunk into its ring as raw, DPCM or transform-decoded PCM,
 * and advances the atomic bytes_held the driver reads. The first opened track is the clock: its
 * expected and late_mark byte counts, scaled by 1024, plus base, are compared with the driver
 * position by should_wait and late. pause, resume and restart reposition the rings and the driver.
 */
#include "kivo/audio/tracks.hpp"

#include <algorithm>
#include <cstring>

#include "foundation/endian.hpp"
#include "kivo/audio/dpcm.hpp"

namespace mox::kivo {
namespace {

constexpr uint32_t kFormatTransformDct = 1u << 26;
constexpr uint32_t kFormatTransformRdft = 1u << 27;
constexpr uint32_t kFormatStereo = 1u << 28;
constexpr uint32_t kFormat16Bit = 1u << 29;
constexpr uint32_t kFormatCompressed = 1u << 31;


uint64_t round_up(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }

}  // namespace

uint32_t TrackSet::open(const TrackSetup& setup, MemoryMeter* meter) {
  close();
  duration_ = setup.duration;
  uint32_t opened = 0;
  const SoundDriver& driver = sound_driver();
  for (int n = 0; n < 7; ++n) {
    // Track n is selected by bit 0x2000 shifted left by n, and the same bit is set in the returned
    // mask.
    if (!(setup.open_flags & (0x2000u << n))) continue;
    const uint32_t f = setup.formats[n];
    if (!track_exists(f)) continue;
    auto t = std::make_unique<AudioTrack>();
    t->index = n;
    const uint32_t rate = f & 0xFFFFFFu;
    if (rate > kMaxTrackRate) continue;
    const uint32_t channels = (f & kFormatStereo) ? 2 : 1;
    const uint32_t bytes = (f & kFormat16Bit) ? 2 : 1;
    const uint64_t r = uint64_t(rate) * channels * bytes;
    t->bytes_per_second = static_cast<uint32_t>(r);
    // 128-bit: hostile rates and durations would overflow; such tracks fail the ring limit below.
    const unsigned __int128 bpf = static_cast<unsigned __int128>(r) * 1024 * setup.duration / 100000;
    if (bpf > (uint64_t{1} << 50)) continue;
    t->bytes_per_frame_1024 = static_cast<uint64_t>(bpf);
    t->compressed = (f & kFormatCompressed) != 0;
    t->transform = (f & (kFormatTransformDct | kFormatTransformRdft)) != 0;
    if (t->transform) {
      t->decoder = make_packet_decoder(rate, channels, (f & kFormatTransformDct) != 0);
      if (!t->decoder) continue;
    }
    // For that example the ring is 2 * 3528 + 88200 = 95256, rounded up to 98304.
    const uint64_t ring = std::max<uint64_t>(round_up(2 * (t->bytes_per_frame_1024 / 1024) + r, 4096), 8192);
    if (ring > kMaxTrackRing) continue;
    if (!t->ring.allocate(ring, meter)) continue;
    // The ring starts as silence of the sample width, so unplayed bytes are quiet.
    std::memset(t->ring.data(), bytes == 1 ? 0x80 : 0x00, ring);
    t->sound.ring = t->ring.data();
    t->sound.ring_size = static_cast<uint32_t>(ring);
    t->sound.channels = channels;
    t->sound.bytes_per_sample = bytes;
    t->sound.bytes_per_second = t->bytes_per_second;
    uint64_t play_rate = rate;
    // When the duration differs from the file's, the play rate is scaled by their ratio.
    if (setup.file_duration && setup.duration) play_rate = uint64_t(rate) * setup.file_duration / setup.duration;
    t->sound.play_rate = static_cast<uint32_t>(std::min<uint64_t>(play_rate, 0xFFFFFFFFu));
    // late_mark starts half a second of sound, scaled by 1024, ahead of expected.
    t->late_mark = r * 512;
    // Have a second and a frame of sound buffered before (re)starting, but no more than the ring
    // or the whole track holds.
    const uint64_t second_and_frame = round_up(r + r * setup.duration / 100000, 4);
    const uint64_t whole = static_cast<uint64_t>(std::min<unsigned __int128>(
        static_cast<unsigned __int128>(r) * setup.duration * setup.frame_count / 100000 + 3, uint64_t{1} << 60)) & ~uint64_t{3};
    // For the example with 100 frames, the preroll is the smallest of 98304, 91728 and 352800,
    // which is 91728.
    t->preroll = static_cast<uint32_t>(std::min<uint64_t>({ring, second_and_frame, whole}));
    if (!driver.open(&t->sound, setup.open_flags)) {
      if (t->sound.driver_data) driver.close(&t->sound);
      continue;
    }
    t->driver_open = true;
    ++open_track_count();
    opened |= 0x2000u << n;
    // The lowest-numbered opened track becomes the clock.
    if (!clock_) clock_ = t.get();
    tracks_[n] = std::move(t);
  }
  return opened;
}

void TrackSet::close() {
  const bool any_open = std::any_of(tracks_.begin(), tracks_.end(), [](const auto& t) { return t != nullptr; });
  if (!any_open) return;
  const SoundDriver& driver = sound_driver();
  for (auto& t : tracks_) {
    if (!t) continue;
    if (t->driver_open) {
      driver.close(&t->sound);
      --open_track_count();
    }
    t.reset();
  }
  clock_ = nullptr;
}

void TrackSet::service() const {
  if (any()) sound_driver().service();
}

void TrackSet::advance(AudioTrack& t, uint32_t n) {
  t.write_pos = static_cast<uint32_t>((uint64_t(t.write_pos) + n) % t.sound.ring_size);
  t.sound.bytes_held.fetch_add(n, std::memory_order_acq_rel);
  t.queued += n;
}

// Writes silence with wrapping but leaves write_pos; callers advance it separately.
void TrackSet::write_silence(AudioTrack& t, uint32_t n) {
  const uint8_t s = t.sound.silence();
  uint32_t pos = t.write_pos;
  for (uint32_t left = n; left > 0;) {
    const uint32_t run = std::min(left, t.sound.ring_size - pos);
    std::memset(t.sound.ring + pos, s, run);
    left -= run;
    pos = (pos + run) % t.sound.ring_size;
  }
}

bool TrackSet::decode_chunk(AudioTrack& t, std::span<const uint8_t> chunk) {
  bool ok = true;
  uint32_t size = 0;
  // Compressed chunks give their output size in the second word; raw chunks are all bytes after
  // the first word. A non-empty chunk too short for its words is damaged, and an empty one simply
  // has no data.
  if (chunk.size() >= 4) {
    if (t.compressed) {
      if (chunk.size() >= 8) {
        size = load_le32(chunk.data() + 4);
      } else {
        ok = false;
      }
    } else {
      size = static_cast<uint32_t>(chunk.size() - 4);
    }
  } else if (!chunk.empty()) {
    ok = false;
  }
  // no_data lets late() ignore frames whose clock chunk carried no sound.
  t.no_data = size == 0;
  if (size == 0) return ok;

  uint32_t free = t.free_space();
  // Output beyond the free space is dropped and counted in overflows.
  if (size > free) {
    size = free;
    ++t.overflows;
  }

  // The first chunk after an underrun pads the ring with silence, and the next one clears the
  // flag.
  if (t.sound.underrun.load() && t.underrun_handled) {
    t.sound.underrun.store(false);
    t.underrun_handled = false;
  } else if (t.sound.underrun.load()) {
    t.underrun_handled = true;
    if (t.queued > 0 && size < t.preroll) {
      // Pad with silence so that the driver has a preroll's worth before it plays again.
      const uint32_t n = std::min(t.preroll - size, free - size);
      write_silence(t, n);
      ++t.sound_skips;
      // base absorbs the padding, so the silence does not shift the expected position.
      t.base += n;
      advance(t, n);
    }
  }

  if (t.transform) {
    std::span<const uint8_t> in = chunk.subspan(std::min<size_t>(8, chunk.size()));
    uint32_t produced = 0;
    while (produced < size) {
      const uint8_t* pcm = nullptr;
      size_t pcm_bytes = 0;
      bool truncated = false;
      const size_t used = in.empty() ? 0 : t.decoder->decode(in, &pcm, &pcm_bytes, &truncated);
      if (truncated) ok = false;
      if (used == 0 || used > in.size() || pcm_bytes == 0) {
        ok = false;
        break;
      }
      in = in.subspan(used);
      const uint32_t take = static_cast<uint32_t>(std::min<size_t>(pcm_bytes, size - produced));
      for (uint32_t done = 0; done < take;) {
        const uint32_t pos = static_cast<uint32_t>((uint64_t(t.write_pos) + produced + done) % t.sound.ring_size);
        const uint32_t run = std::min(take - done, t.sound.ring_size - pos);
        std::memcpy(t.sound.ring + pos, pcm + done, run);
        done += run;
      }
      produced += take;
    }
    // Shortfall silence goes after the produced bytes; write_pos is restored because advance moves
    // it by the full size.
    if (produced < size) {
      const uint32_t saved = t.write_pos;
      t.write_pos = static_cast<uint32_t>((uint64_t(saved) + produced) % t.sound.ring_size);
      write_silence(t, size - produced);
      t.write_pos = saved;
    }
  } else if (t.compressed) {
    // size is nonzero here only when the chunk had at least 8 bytes, so the subspan is in range.
    const DpcmResult r = dpcm_decode(chunk.subspan(8), t.sound.ring, t.sound.ring_size, t.write_pos, size);
    if (r.damaged) ok = false;
  } else {
    const uint8_t* src = chunk.data() + 4;
    uint32_t pos = t.write_pos;
    for (uint32_t left = size; left > 0;) {
      const uint32_t run = std::min(left, t.sound.ring_size - pos);
      std::memcpy(t.sound.ring + pos, src, run);
      src += run;
      left -= run;
      pos = (pos + run) % t.sound.ring_size;
    }
  }
  advance(t, size);
  return ok;
}

bool TrackSet::decode_frame(const std::array<std::span<const uint8_t>, 7>& chunks) {
  // Paused or trackless sets do nothing and report success.
  if (!any() || paused_) return true;
  if (duration_ != 0) pending_ = true;
  AudioTrack& c = *clock_;
  c.expected += c.bytes_per_frame_1024;
  c.late_mark += c.bytes_per_frame_1024;
  // Subtracting 262144000 from both counters and adding 256000, which is 262144000 / 1024, to base
  // leaves the byte targets unchanged while keeping the counters small.
  if (c.expected > 0xFA00000u && c.late_mark > 0x2000000u) {
    c.expected -= 262144000u;
    c.late_mark -= 262144000u;
    c.base += 256000u;
  }
  bool ok = true;
  for (int n = 0; n < 7; ++n) {
    if (tracks_[n] && !decode_chunk(*tracks_[n], chunks[n])) ok = false;
  }
  // The video ran ahead of the sound there is (frames without sound): follow the sound.
  if (c.queued < c.expected / 1024 + c.base) {
    // The target becomes the bytes actually queued, and late_mark keeps its lead over expected.
    c.base = c.queued;
    c.late_mark -= c.expected;
    c.expected = 0;
  }
  return ok;
}

bool TrackSet::should_wait() {
  if (!pending_ || paused_ || !clock_) return false;
  const uint64_t pos = sound_driver().position(&clock_->sound);
  // Waiting ends once the driver is within 8 bytes of the expected position; clearing pending_
  // keeps the answer false until the next decode_frame.
  if (pos + 8 >= clock_->expected / 1024 + clock_->base) {
    pending_ = false;
    return false;
  }
  return true;
}

bool TrackSet::late() {
  if (duration_ == 0 || !clock_ || paused_ || clock_->no_data) return false;
  const uint64_t pos = sound_driver().position(&clock_->sound);
  // Late means the driver has played past late_mark, half a second beyond the expected position as
  // opened.
  if (pos >= clock_->late_mark / 1024 + clock_->base) {
    pending_ = false;
    return true;
  }
  return false;
}

void TrackSet::pause(uint32_t frame) {
  if (!any() || paused_) return;
  paused_ = true;
  paused_frame_ = frame;
  const SoundDriver& driver = sound_driver();
  for (auto& t : tracks_)
    if (t) driver.stop(&t->sound);
}

// Returns true when there is nothing to resume. Resuming at frame 0 restarts the tracks. Otherwise
// the driver replays the last preroll bytes before write_pos, or silence in their place when the
// frame changed or on is negative. The result is false if any driver fails to start.
bool TrackSet::resume(int on, uint32_t frame) {
  if (!any() || !paused_) return true;
  paused_ = false;
  if (frame == 0) {
    restart();
  } else {
    for (auto& t : tracks_) {
      if (!t) continue;
      const uint32_t size = t->sound.ring_size;
      const uint32_t pre = std::min(t->preroll, size);
      const uint32_t start = static_cast<uint32_t>((uint64_t(t->write_pos) + size - pre) % size);
      if (frame != paused_frame_ || on < 0) {
        const uint32_t saved = t->write_pos;
        t->write_pos = start;
        write_silence(*t, pre);
        t->write_pos = saved;
      }
      t->sound.read_pos.store(start);
      t->sound.bytes_held.store(pre);
    }
  }
  bool ok = true;
  const SoundDriver& driver = sound_driver();
  for (auto& t : tracks_)
    if (t && !driver.start(&t->sound)) ok = false;
  return ok;
}

void TrackSet::restart() {
  const SoundDriver& driver = sound_driver();
  for (auto& t : tracks_) {
    if (!t) continue;
    driver.reset(&t->sound);
    // late_mark keeps its lead while expected returns to 0; reading restarts at write_pos with
    // nothing held.
    t->late_mark -= t->expected;
    t->expected = 0;
    t->base = 0;
    t->queued = 0;
    t->sound.bytes_held.store(0);
    t->sound.read_pos.store(t->write_pos);
  }
  pending_ = false;
}

}  // namespace mox::kivo
