/*
 * Reads the converter's command text into Settings: the two names first, then the switches, which
 * the switch functions remove from a C string as they read them, so any text left at the end is
 * unknown and an error. Sound switches are read before GFileCommandLine takes the graphics ones,
 * then ranges and the output kind are checked. KindOfOutput and NeedsPalette judge a name by its
 * lowercased extension alone, and the Settings methods turn fields into the words the graphics and
 * sound libraries take.
 */
#include "tools/quabconv/core/settings.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "moxtools/gfile.h"
#include "moxtools/switches.h"
#include "tools/common/tool.hpp"

namespace mox::quabconv {
namespace {

// A dot before the last slash belongs to a directory, so "dir.v1/movie" has no extension;
// "Clip.AVI" gives "avi".
std::string Extension(const std::string& name) {
  const size_t slash = name.rfind('/'), dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Takes the next name off the front of the line: a quoted word, or a bare word that is not a switch.
bool TakeName(std::string* line, std::string* name) {
  std::string first, rest;
  const size_t at = line->find_first_not_of(" \t");
  if (at == std::string::npos || (*line)[at] == '/') return false;
  tool::SplitFirst(*line, &first, &rest);
  *name = first;
  *line = rest;
  return true;
}

}  // namespace

// True when any analysis bit of the GFileOpen flags is set.
bool Settings::EightBit() const { return (flags & GFILE_ANALYSIS_MASK) != 0; }

// Example: 11025 Hz read as 16-bit stereo (/l4) gives 11025 * 8 + 3 = 88203; without a raw layout
// the word is 0.
int32_t Settings::RawFormat() const {
  if (raw_layout < 1 || raw_layout > 4 || raw_rate <= 0) return 0;
  return raw_rate * 8 + (raw_layout - 1);
}

// Example: /:10 gives 2560 (10% of 25600) in each 16-bit half, 0x0A000A00; values outside 0 to 99
// are clamped first.
uint32_t Settings::Soften() const {
  // A percentage of the frame size, both directions alike (GFileGet counts in 1/25600).
  const uint32_t amount = static_cast<uint32_t>(std::clamp(smooth, 0, 99)) * 256u;
  return amount | (amount << 16);
}

OutputKind KindOfOutput(const std::string& name) {
  const std::string ext = Extension(name);
  if (ext == "avi") return OutputKind::kAvi;
  if (ext == "flc") return OutputKind::kFlic;
  if (ext == "wav") return OutputKind::kWav;
  static const char* const kStills[] = {"bmp", "jpg", "jpeg", "tga", "tif", "tiff", "pcx", "gif", "png"};
  for (const char* s : kStills)
    if (ext == s) return OutputKind::kStill;
  return OutputKind::kUnknown;
}

bool NeedsPalette(const std::string& name) {
  const std::string ext = Extension(name);
  return ext == "flc" || ext == "gif" || ext == "pcx";
}

bool ParseSettings(const std::string& text, Settings* s, std::string* error) {
  *s = Settings{};
  std::string line = text;
  if (!TakeName(&line, &s->input) || s->input.empty()) {
    *error = "no input file named";
    return false;
  }
  if (!TakeName(&line, &s->output) || s->output.empty()) {
    *error = "no output file named";
    return false;
  }
  std::string more;
  // Any third name is an error rather than being ignored.
  if (TakeName(&line, &more)) {
    *error = "one input and one output only (\"" + more + "\" is a third name)";
    return false;
  }

  // A NUL-terminated mutable copy for the C switch functions, which edit the text in place.
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  char* l = buf.data();
  RemoveMinusSwitches(l);
  GetSwitchNum(l, '#', 0);  // the launcher's window
  s->overwrite = GetSwitch(l, 'O') != 0;
  s->video = GetSwitch(l, 'V') == 0;

  // Sound switches first: GFileCommandLine would take none of them, but reading them here keeps
  // every letter the converter knows in one place.
  const int32_t track = GetSwitchNum(l, 'N', -2);
  if (track == -2) {
    if (GetSwitch(l, 'N')) s->sound_asked = true;
  } else if (track < 0) {
    s->sound = false;
  } else {
    s->track = track;
    s->sound_asked = true;
  }
  s->sound_start = GetSwitchNum(l, 'J', 0);
  s->sound_end = GetSwitchNum(l, 'K', 0);
  // A negative /m is treated as 0.
  s->raw_offset = std::max<int32_t>(0, GetSwitchNum(l, 'M', 0));
  s->rate = GetSwitchNum(l, 'R', 0);
  s->bits = GetSwitchNum(l, 'B', 0);
  s->channels = GetSwitchNum(l, 'C', 0);
  s->raw_rate = GetSwitchNum(l, 'G', 11025);
  s->raw_layout = GetSwitchNum(l, 'L', 0);
  if (s->sound_start < 0 || s->sound_end < 0) {
    *error = "/j and /k are times in milliseconds and cannot be negative";
    return false;
  }
  if (s->rate < 0 || s->rate > 192000 || (s->bits && s->bits != 8 && s->bits != 16) ||
      (s->channels && s->channels != 1 && s->channels != 2)) {
    *error = "sound format: /r is a rate up to 192000, /b 8 or 16, /c 1 or 2";
    return false;
  }
  if (s->raw_layout && (s->raw_layout < 1 || s->raw_layout > 4 || s->raw_rate <= 0 || s->raw_rate > 192000)) {
    *error = "raw sound: /l is 1 to 4 and /g a rate from 1 to 192000";
    return false;
  }
  // Naming any raw layout or sound format counts as asking for sound, so outputs that hold none
  // warn.
  if (s->raw_layout || s->rate || s->bits || s->channels) s->sound_asked = true;

  // Room for a palette file name of up to MOX_MAX_PATH characters.
  std::vector<char> palette(MOX_MAX_PATH, '\0');
  uint8_t d = 0, t = 0;
  GFileCommandLine(l, &s->start, &s->end, &s->window_x, &s->window_y, &s->window_width, &s->window_height,
                   &s->scaled_width, &s->scaled_height, &s->input_num, &s->input_den, &s->output_num,
                   &s->output_den, &s->flags, &s->colours, &s->palette_first, &s->frames_per_palette,
                   &s->brightness, &s->gamma, &s->denoise, &s->smooth, &s->contrast, &s->black, &s->rotate, &d,
                   &t, palette.data());
  s->palette_mode = d;
  s->palette_source_mode = t;
  s->palette_file = palette.data();
  GetSwitch(l, 'Z');  // a bare /z (the dialog's empty setting) means nothing

  std::string rest = l;
  Trim(rest.data());
  // Trim edits in place, so the string is cut at its new terminator before checking for leftovers.
  rest.resize(std::char_traits<char>::length(rest.c_str()));
  if (!rest.empty()) {
    *error = "unknown switch or text: " + rest;
    return false;
  }
  if (s->start < 0 || s->end < 0) {
    *error = "/s and /e are frame numbers from 1";
    return false;
  }
  if (s->window_width < 0 || s->window_height < 0) {
    *error = "/w and /h cannot be negative";
    return false;
  }
  if (s->brightness < 0 || !(s->gamma > 0.0f) || s->black < 0 || s->black > 255) {
    *error = "/[ brightness and /] gamma must be positive, /} a level from 0 to 255";
    return false;
  }
  // 0, the default, is accepted alongside 1 and 2.
  if (s->palette_mode > 2 || s->palette_source_mode > 2) {
    *error = "/d and /t are 1 or 2";
    return false;
  }

  // A name without an extension gets ".avi": "clip" becomes "clip.avi".
  if (HasExtension(s->output.c_str()) == nullptr) s->output += ".avi";
  const OutputKind kind = KindOfOutput(s->output);
  if (kind == OutputKind::kUnknown) {
    *error = s->output + ": unknown output type (avi, flc, wav, or a series of bmp, jpg, tga, tif, pcx, gif, png)";
    return false;
  }
  // A WAV output forces sound only; every other kind must have video.
  if (kind == OutputKind::kWav) {
    s->video = false;
    if (!s->sound) {
      *error = s->output + ": a WAV output needs the sound (drop /n-1)";
      return false;
    }
  } else if (!s->video) {
    *error = s->output + ": /v (no video) needs a WAV output";
    return false;
  }
  // Flic, GIF and PCX outputs get flag 1 unless an analysis bit is already set.
  if (NeedsPalette(s->output) && !s->EightBit()) s->flags |= 1;  // 8-bit frames, palette made as needed
  return true;
}

}  // namespace mox::quabconv
