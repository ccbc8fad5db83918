// What one run of the Quab compressor is asked to do, read from its command text: names first
// (input, output, then any separate sound files), switches after them.
//
// ParseQuabCommand is the whole reading of a command line; it does not look at any file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mox::tool::quab {

struct QuabSettings {
  std::string input;                // a picture, movie, numbered sequence or list
  std::string output;               // the Quab file (named from the input when not given)
  std::vector<std::string> sounds;  // separate sound files, one track each (replace the input's sound)

  // Data rate: /d above 200 is bytes per second, 200 or less a percentage of the uncompressed
  // 24-bit picture data; /m up to 10 is the largest frame as a multiple of the average frame, above
  // 10 a peak rate in bytes per second.
  int32_t data_rate = 400000;
  int32_t peak_num = 3;
  uint32_t peak_den = 1;
  bool overwrite = false;           // /o
  int32_t audio_level = 4;          // /l: -1 no sound; 0-99 and 100-199 the two codec variants
  int32_t lookahead = 8;            // /p: frames weighed together for the budgets (2-64)
  int32_t key_change_percent = 0;   // /j: a key frame when at least this % of the picture changed
  int32_t key_interval = 0;         // /k: a key frame at least every that many frames
  int32_t cpus = 0;                 // /n: worker threads (0: every processor this process may use)

  // Pictures.
  int32_t scale_mode = 0;           // /i rest: 0 none, 1/2 height doubled/interlaced, 3 width doubled,
                                    // 4/5 width and height doubled / interlaced
  bool grayscale = false;           // /i + 100
  int32_t filter = 0;               // /z rest: 0 cubic, 1 linear, 2 box
  bool alpha = false;               // /z + 1000
  uint32_t field_flags = 0;         // /; as graphics input flags (fields, blend)
  int32_t start = 0, end = 0;       // /s /e: 1-based frames, 0 first / last
  int32_t window_x = 0, window_y = 0, window_width = 0, window_height = 0;  // /x /y /w /h
  int32_t width = 0, height = 0;    // /( /): requested size (graphics input size rules)
  int32_t input_num = 0;            // /f: input rate (0 / 0: the file's)
  uint32_t input_den = 0;
  int32_t output_num = 0;           // /a: output rate (0 / 0: the input's)
  uint32_t output_den = 0;
  int32_t brightness = 100;         // /[ percent
  float gamma = 1.0f;               // /]
  int32_t contrast = 0;             // /{ handed to graphics input as its limit
  int32_t black = 0;                // /}: pixels at or below this become black
  int32_t smooth_percent = 0;       // /: softening, percent of the frame size
  bool denoise = false;             // /~1: 3x3 median

  // Sound.
  int32_t sound_rate = 0;           // /r (0: the source's)
  int32_t sound_bits = 0;           // /b (8 or 16; else the source's)
  int32_t sound_channels = 0;       // /c (1 or 2; else the source's)
  int32_t sound_track = 0;          // /t: track of the input's own sound (0: the first)

  // Launcher additions: /@"*file" hint file (a leading * marks a temporary file to delete), /# window.
  std::string hint_file;
  bool hint_is_temporary = false;

  // Derived values for graphics input and the encoder.
  uint32_t GFileFlags() const;      // filter, alpha loading, halving for the scale mode, fields
  int32_t EncoderOptions() const;   // scale mode + 100 grayscale + 1000 alpha
  uint32_t Soften() const;          // the smoothing as graphics input's two 16-bit amounts
};

// Reads a command text (names, then switches). False with a reason in *error for wrong usage.
bool ParseQuabCommand(const std::string& text, QuabSettings* out, std::string* error);

// The output name made from an input: the extension becomes ".qab", "?" are removed, and when that
// gives the input's own name "New_" goes in front of the last component.
std::string DefaultOutputName(const std::string& input);

}  // namespace mox::tool::quab
