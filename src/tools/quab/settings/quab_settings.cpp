/*
 * Turns one command text into a QuabSettings. Names come off the front with TakeNames. The switch
 * readers then take their switches out of one shared writable buffer, and anything left over is
 * refused as unknown. Range checks follow, and *out is written only when all of them pass. The
 * QuabSettings methods here turn the settings into graphics input flags, encoder options and
 * softening amounts for Compress.
 */
#include "tools/quab/settings/quab_settings.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "moxtools/gfile.h"
#include "moxtools/sfile.h"
#include "moxtools/switches.h"
#include "tools/common/tool.hpp"

namespace mox::tool::quab {
namespace {

// Always returns false, so a check can end with return Fail(...).
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The switch text as a zero-terminated buffer the switch readers work on.
struct Line {
  std::vector<char> text;
  // Gives the switch readers a writable, zero-terminated copy of the switch text.
  explicit Line(const std::string& s) : text(s.begin(), s.end()) { text.push_back('\0'); }
  char* data() { return text.data(); }
};

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

uint32_t QuabSettings::GFileFlags() const {
  uint32_t flags = field_flags;
  if (filter == 1) flags |= GFILE_FILTER_LINEAR;
  if (filter == 2) flags |= GFILE_FILTER_BOX;
  if (alpha) flags |= GFILE_QUICKTIME_FIRST;  // also loads the alpha of stills
  // Modes 1, 2, 4 and 5 halve the height, and modes 3, 4 and 5 halve the width; mode 4 therefore
  // halves both.
  if (scale_mode == 1 || scale_mode == 2 || scale_mode == 4 || scale_mode == 5) flags |= GFILE_HALVE_HEIGHT;
  if (scale_mode == 3 || scale_mode == 4 || scale_mode == 5) flags |= GFILE_HALVE_WIDTH;
  return flags;
}

int32_t QuabSettings::EncoderOptions() const {
  // Scale mode 2 with grayscale and alpha gives 2 + 100 + 1000 = 1102.
  return scale_mode + (grayscale ? 100 : 0) + (alpha ? 1000 : 0);
}

uint32_t QuabSettings::Soften() const {
  const uint32_t amount = static_cast<uint32_t>(std::clamp(smooth_percent, 0, 100)) * 256u;
  // /:25 gives 25 * 256 = 6400, or 0x1900, in both halves: 0x19001900. The clamp keeps each amount
  // within 16 bits.
  return amount | amount << 16;
}

std::string DefaultOutputName(const std::string& input) {
  std::vector<char> name(input.begin(), input.end());
  name.push_back('\0');
  std::string out;
  if (char* dot = HasExtension(name.data())) {
    out.assign(name.data(), dot);
  } else {
    out = name.data();
  }
  out += ".qab";
  out.erase(std::remove(out.begin(), out.end(), '?'), out.end());
  // The comparison ignores case, so "dir/movie.QAB" becomes "dir/New_movie.QAB".
  if (strcasecmp(out.c_str(), input.c_str()) == 0) {
    const size_t slash = input.rfind('/');
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    out = input.substr(0, at) + "New_" + input.substr(at);
  }
  return out;
}

bool ParseQuabCommand(const std::string& text, QuabSettings* out, std::string* error) {
  QuabSettings s;
  // Names come first; the first switch ends them.
  std::string rest = text;
  bool empty_name = false;
  const std::vector<std::string> names = TakeNames(&rest, &empty_name);
  if (empty_name) return Fail(error, "an empty file name");
  if (names.empty()) return Fail(error, "no input file named");
  s.input = names[0];
  s.output = names.size() > 1 ? names[1] : DefaultOutputName(s.input);
  // With one or two names the range is empty, so there are no sound files.
  s.sounds.assign(names.begin() + std::min<ptrdiff_t>(2, static_cast<ptrdiff_t>(names.size())), names.end());

  Line line(rest);
  char* l = line.data();
  RemoveMinusSwitches(l);

  // The compressor's own switches first: graphics input would take /d, /i, /t and /z otherwise.
  s.data_rate = GetSwitchNum(l, 'D', 400000);
  GetSwitchFractional(l, 'M', &s.peak_num, &s.peak_den, 3, 1);
  s.overwrite = GetSwitch(l, 'O') != 0;
  s.audio_level = GetSwitchNum(l, 'L', 4);
  s.lookahead = GetSwitchNum(l, 'P', 8);
  s.key_change_percent = GetSwitchNum(l, 'J', 0);
  s.key_interval = GetSwitchNum(l, 'K', 0);
  s.cpus = GetSwitchNum(l, 'N', 0);
  s.sound_track = GetSwitchNum(l, 'T', 0);
  const int32_t z = GetSwitchNum(l, 'Z', 0);
  const int32_t i = GetSwitchNum(l, 'I', 0);
  {
    // The buffer is as long as the whole switch text, so any string taken from it fits.
    std::vector<char> hint(std::strlen(l) + 1);
    if (GetSwitchStr(l, '@', hint.data(), nullptr)) {
      s.hint_file = hint.data();
      if (!s.hint_file.empty() && s.hint_file[0] == '*') {
        s.hint_is_temporary = true;
        s.hint_file.erase(0, 1);
      }
    }
  }
  // Read only so that /# is taken out and not refused below as unknown text.
  GetSwitchNum(l, '#', 0);  // the launcher's window: nothing is reported back to it

  // Graphics input: frame range, crop, size, rates, fields and picture adjustments.
  uint32_t gflags = 0;
  int32_t tilde = 0, colon = 0, brace_open = 0, brace_close = 0, dollar = 0;
  std::vector<char> palette_file(MOX_MAX_PATH);
  GFileCommandLine(l, &s.start, &s.end, &s.window_x, &s.window_y, &s.window_width, &s.window_height, &s.width,
                   &s.height, &s.input_num, &s.input_den, &s.output_num, &s.output_den, &gflags, nullptr, nullptr,
                   nullptr, &s.brightness, &s.gamma, &tilde, &colon, &brace_open, &brace_close, &dollar, nullptr,
                   nullptr, palette_file.data());
  // Only the field bits are kept from the graphics flags; GFileFlags adds the others from the
  // other switches.
  s.field_flags = gflags & (GFILE_FIELD_1 | GFILE_FIELD_2 | GFILE_FIELD_BLEND);
  s.denoise = tilde != 0;
  s.smooth_percent = colon;
  s.contrast = brace_open;
  s.black = brace_close;

  // Sound format.
  SFileCommandLine(l, &s.sound_rate, &s.sound_bits, &s.sound_channels, nullptr, nullptr, nullptr, nullptr, nullptr);

  Trim(l);
  if (*l) {
    std::string why = std::string("unknown switch text: ") + l;
    // By the suite's rule an argument starting with "/" whose folder does not exist is switch text.
    if (std::strchr(l + 1, '/') && l[0] == '/' && std::strchr(l, ' ') == nullptr)
      why += " (a name whose folder does not exist is read as switches)";
    return Fail(error, why);
  }

  // Values.
  if (s.data_rate <= 0) return Fail(error, "/d needs a data rate above 0 (bytes per second, or 1-200 percent)");
  if (s.peak_num <= 0 || s.peak_den == 0) return Fail(error, "/m needs a multiple or a peak rate above 0");
  if (s.audio_level != -1 && !InRange(s.audio_level, 0, 199))
    return Fail(error, "/l needs a level from 0 to 199, or -1 for no sound");
  if (!InRange(s.lookahead, 1, 64)) return Fail(error, "/p needs a number of frames from 2 to 64");
  // /p1 passes the range check and is raised to 2.
  s.lookahead = std::max(s.lookahead, 2);
  if (!InRange(s.key_change_percent, 0, 100)) return Fail(error, "/j needs a percentage from 0 to 100");
  if (s.key_interval < 0) return Fail(error, "/k needs a frame count of 0 or more");
  if (!InRange(s.cpus, 0, 32)) return Fail(error, "/n needs a processor count from 1 to 32 (0: all)");
  if (s.sound_track < 0) return Fail(error, "/t needs a track number of 0 or more");
  if (z < 0 || i < 0) return Fail(error, "/z and /i take values of 0 or more");
  s.alpha = z >= 1000;
  const int32_t type = z % 1000;
  // /z1100 gives alpha and the linear filter (100); /z250 gives the box filter.
  s.filter = type >= 200 ? 2 : type >= 100 ? 1 : 0;
  s.grayscale = i >= 100;
  // /i105 gives grayscale with mode 5; a remainder above 5, as in /i7, falls back to 0.
  s.scale_mode = i % 100 > 5 ? 0 : i % 100;
  if (s.brightness < 0) return Fail(error, "/[ needs a brightness of 0 or more percent");
  // The negated test also refuses a gamma that is NaN.
  if (!(s.gamma > 0.0f) || s.gamma > 100.0f) return Fail(error, "/] needs a gamma above 0");
  if (!InRange(s.smooth_percent, 0, 100)) return Fail(error, "/: needs a percentage from 0 to 100");
  if (!InRange(s.black, 0, 255)) return Fail(error, "/} needs a level from 0 to 255");
  if (!InRange(s.contrast, 0, 255)) return Fail(error, "/{ needs a value from 0 to 255");
  if (s.sound_bits != 0 && s.sound_bits != 8 && s.sound_bits != 16) return Fail(error, "/b needs 8 or 16 bits");
  if (s.sound_channels != 0 && s.sound_channels != 1 && s.sound_channels != 2)
    return Fail(error, "/c needs 1 or 2 channels");
  if (!InRange(s.sound_rate, 0, 65535)) return Fail(error, "/r needs a sample rate up to 65535");
  if (s.start < 0 || s.end < 0) return Fail(error, "/s and /e need frame numbers of 1 or more");
  *out = std::move(s);
  return true;
}

}  // namespace mox::tool::quab
