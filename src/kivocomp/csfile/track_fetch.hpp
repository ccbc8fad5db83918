// Fetching the PCM of a track: the lead of silence, the input (restarted when it should loop),
// silence to the track's end, and the whole track again when it repeats.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>

namespace mox::csfile {

// Where the PCM comes from (the sound input in the library, memory in tests): a type with
//   uint32_t read(uint8_t* dst, uint32_t bytes);  // whole sample frames; fewer at the end, 0 there
//   void restart();                               // back to the start of the input
template <typename T>
concept PcmSource = requires(T s, uint8_t* dst, uint32_t n) {
  { s.read(dst, n) } -> std::convertible_to<uint32_t>;
  s.restart();
};

// The track's position, carried from call to call. Sizes are bytes of delivered PCM, whole blocks.
struct TrackPosition {
  uint32_t lead_left = 0, lead = 0;    // leading silence still to deliver, and on repeat
  uint32_t track_left = 0, track = 0;  // the track (lead included) still to deliver, and on repeat
  uint32_t block = 1;                  // bytes of one sample of every channel
  uint8_t silence = 0;                 // 0x80 for 8-bit samples, 0 for 16-bit
  bool loop_input = false;
  bool repeat = false;
};

// Fills dst with up to `wanted` bytes of the track (rounded down to whole blocks) and returns how
// many it delivered. Silence (lead, the track's end) is written as the silence byte. Never reads
// past the track's end. An input that loops but gives nothing after a restart is not restarted
// again in this pass of the track: the rest of it is silence.
template <PcmSource Source>
uint32_t fetch_track(TrackPosition& pos, Source& source, uint8_t* dst, uint32_t wanted) {
  const uint32_t block = std::max(pos.block, 1u);
  wanted -= wanted % block;
  uint32_t delivered = 0;
  bool input_dead = false;  // a restarted input that gave nothing
  for (;;) {
    // The lead (never past the track's end).
    const uint32_t lead = std::min({pos.lead_left, wanted, pos.track_left});
    std::memset(dst + delivered, pos.silence, lead);
    pos.lead_left -= lead;
    pos.track_left -= lead;
    wanted -= lead;
    delivered += lead;

    // The input, restarted while it should loop.
    bool restarted = false;
    while (wanted > 0 && pos.track_left > 0 && !input_dead) {
      uint32_t pass = 0;
      for (;;) {
        const uint32_t ask = std::min(wanted, pos.track_left);
        const uint32_t asked = ask - ask % block;
        if (asked == 0) break;
        uint32_t got = static_cast<uint32_t>(source.read(dst + delivered, asked));
        got = std::min(got, asked);
        got -= got % block;
        if (got == 0) break;
        delivered += got;
        wanted -= got;
        pos.track_left -= got;
        pass += got;
      }
      if (restarted && pass == 0) input_dead = true;
      if (!pos.loop_input || wanted == 0 || pos.track_left == 0 || input_dead) break;
      source.restart();
      restarted = true;
    }

    // Silence to the track's end.
    const uint32_t rest = std::min(wanted, pos.track_left);
    std::memset(dst + delivered, pos.silence, rest);
    pos.track_left -= rest;
    wanted -= rest;
    delivered += rest;

    // The whole track again, asking for the rest but no more than one track.
    if (wanted == 0 || pos.track_left != 0 || !pos.repeat || pos.track == 0) break;
    source.restart();
    pos.lead_left = pos.lead;
    pos.track_left = pos.track;
    wanted = std::min(wanted, pos.track);
    input_dead = false;
  }
  return delivered;
}

}  // namespace mox::csfile
