// The converter's settings and how they are read from its command text: the input and output
// names, then the switches the launcher's converter dialog writes (any order, "/-X" cancels an
// earlier "/X"; a trailing "/#" window number is accepted and ignored).
//
// Graphics (as GFileCommandLine reads them):
//   /s /e frames, /x /y /w /h window, /( /) scaled size, /f input rate, /a output rate,
//   /z palette mode (1 existing, 2 new, 3 new on changes) + 100 linear or 200 box scaling,
//   /; fields (1 even, 2 odd, +8 blended), /[ brightness %, /] gamma, /} black clamp, /{ contrast
//   (the limit of the frame adjustments), /: smoothing %, /~1 de-noise (median),
//   /q palette entries, /i first entry, /$ entries to rotate (alternating halves), /u frames per
//   palette, /& palette file, /d1 /d2 system colours always / never, /t1 /t2 halftoning always / never.
//   /v: no video (sound only; the output is then a WAV file).
// Sound: /n track (-1: no sound; bare /n: the first track), /j /k start and end in ms, /r rate,
//   /b bits, /c channels, /l1../l4 read the input as raw 8-bit mono .. 16-bit stereo PCM at /g Hz
//   (11025) from byte /m.
// Other: /o overwrite existing outputs without asking.
#pragma once

#include <cstdint>
#include <string>

namespace mox::quabconv {

struct Settings {
  std::string input, output;
  bool overwrite = false;

  // Graphics.
  bool video = true;
  int32_t start = 0, end = 0;
  int32_t window_x = 0, window_y = 0, window_width = 0, window_height = 0;
  int32_t scaled_width = 0, scaled_height = 0;
  int32_t input_num = 0, output_num = 0;
  uint32_t input_den = 0, output_den = 0;
  uint32_t flags = 0;  // GFileOpen flags
  int32_t colours = 256, palette_first = 0, frames_per_palette = 65536, rotate = 0;
  int32_t palette_mode = 0, palette_source_mode = 0;  // /d and /t
  std::string palette_file;
  int32_t brightness = 100;
  float gamma = 1.0f;
  int32_t denoise = 0, smooth = 0, contrast = 0, black = 0;

  // Sound.
  bool sound = true;   // /n-1 turns it off
  bool sound_asked = false;  // a track, a raw layout or a sound format was named
  int32_t track = 0;
  int32_t sound_start = 0, sound_end = 0;  // ms; 0: follow the frame range (or the whole sound)
  int32_t rate = 0, bits = 0, channels = 0;
  int32_t raw_layout = 0, raw_rate = 11025;
  int64_t raw_offset = 0;

  bool EightBit() const;         // 8-bit frames with a palette
  int32_t RawFormat() const;     // SFileOpen's raw format word, 0 for self-describing input
  uint32_t Soften() const;       // GFileGet's soften word from the smoothing percentage
};

// Reads command text ("input" "output" /switches). False with a reason on a usage error.
bool ParseSettings(const std::string& text, Settings* settings, std::string* error);

// Output kinds the converter writes, by the name's extension.
enum class OutputKind { kUnknown, kAvi, kFlic, kStill, kWav };
OutputKind KindOfOutput(const std::string& name);
// Still kinds that hold only 8-bit pictures (Flic too): the frames are reduced to a palette.
bool NeedsPalette(const std::string& name);

}  // namespace mox::quabconv
