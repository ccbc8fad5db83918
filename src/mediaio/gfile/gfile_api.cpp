/*
 * Provides the C entry points that open a graphics input and parse its command-line switches.
 * GFileOpen copies its arguments into one GraphicsRequest for OpenGraphics, and turns running out
 * of memory into an error message and a null record. GFileCommandLine reads each switch and writes
 * it only through the output pointers that are non-null. RateSwitch and SizeSwitch turn the signed
 * fractions of some switches into rates and sizes.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <string>

#include "mediaio/gfile/gfile_state.hpp"
#include "moxtools/gfile.h"
#include "moxtools/switches.h"

using namespace mox::mediaio;

GFile* GFileOpen(const char* name, uint32_t flags, uint32_t input_num, uint32_t input_den, uint32_t output_num,
                 uint32_t output_den, int32_t requested_width, int32_t requested_height, int32_t window_x,
                 int32_t window_y, int32_t window_width, int32_t window_height, int32_t start, int32_t end,
                 uint32_t frames_per_palette, int32_t palette_first, int32_t palette_count, int32_t palette_reserved,
                 int32_t palette_mode, int32_t palette_source_mode, const char* palette_file, const char* title,
                 MOXMessageFn message) {
  if (!name) return nullptr;
  GraphicsRequest r;
  r.name = name;
  r.flags = flags;
  r.input = {input_num, input_den};
  r.output = {output_num, output_den};
  r.requested_width = requested_width;
  r.requested_height = requested_height;
  r.window_x = window_x;
  r.window_y = window_y;
  r.window_width = window_width;
  r.window_height = window_height;
  r.start = start;
  r.end = end;
  r.frames_per_palette = frames_per_palette;
  r.palette_first = palette_first;
  r.palette_count = palette_count;
  r.palette_reserved = palette_reserved;
  r.palette_mode = palette_mode;
  r.palette_source_mode = palette_source_mode;
  // Null palette file and title become empty strings, since building a std::string from a null
  // pointer is undefined.
  r.palette_file = palette_file ? palette_file : "";
  r.title = title ? title : "";
  r.message = message;
  // Only std::bad_alloc is caught here; it is reported when a callback exists and yields a null
  // record.
  try {
    return OpenGraphics(r);
  } catch (const std::bad_alloc&) {
    if (message) message("Out of memory.", MOX_MESSAGE_ERROR);
    return nullptr;
  }
}

namespace {

// A rate switch: positive n / d a rate; below -1500 a period in 1/100000 s, otherwise negative a
// period in ms. 0 / 0 when absent or unusable.
void RateSwitch(char* line, char letter, int32_t* num, uint32_t* den) {
  // An absent switch or a zero part leaves rn and rd at 0, so the outputs become 0 / 0.
  int32_t n = 0;
  uint32_t d = 1;
  int64_t rn = 0, rd = 0;
  if (GetSwitchFractional(line, letter, &n, &d, 0, 1) && n != 0 && d != 0) {
    if (n > 0) {
      rn = n;
      rd = d;
    } else if (static_cast<double>(n) / d < -1500) {
      rn = int64_t{100000} * d;
      rd = -int64_t{n};
    } else {
      rn = int64_t{1000} * d;
      rd = -int64_t{n};
    }
    const int64_t g = std::gcd(rn, rd);
    rn /= g;
    rd /= g;
    // Values still too large for the outputs after reduction by the gcd, such as those from a huge
    // denominator, become 0 / 0.
    if (rn > INT32_MAX || rd > UINT32_MAX) rn = rd = 0;
  }
  if (num) *num = static_cast<int32_t>(rn);
  if (den) *den = static_cast<uint32_t>(rd);
}

// A size switch: a fraction, with a negative part a scale in thousandths (n * 1000 / d - 1000).
int32_t SizeSwitch(char* line, char letter) {
  int32_t n = 0;
  uint32_t d = 1;
  if (!GetSwitchFractional(line, letter, &n, &d, 0, 1) || n == 0 || d == 0) return 0;
  // Example: (-2 gives -2 * 1000 / 1 - 1000 = -3000; exactly -d, such as -1 / 1, skips this line
  // and divides to -1.
  if (n < 0 && int64_t{n} + d != 0) return static_cast<int32_t>(std::max<int64_t>(int64_t{n} * 1000 / d - 1000, INT32_MIN));
  return static_cast<int32_t>(n / static_cast<int64_t>(d));
}

}  // namespace

void GFileCommandLine(char* line, int32_t* start, int32_t* end, int32_t* window_x, int32_t* window_y,
                      int32_t* window_width, int32_t* window_height, int32_t* requested_width,
                      int32_t* requested_height, int32_t* input_num, uint32_t* input_den, int32_t* output_num,
                      uint32_t* output_den, uint32_t* flags, int32_t* colour_count, int32_t* palette_first,
                      int32_t* frames_per_palette, int32_t* brightness, float* gamma, int32_t* tilde, int32_t* colon,
                      int32_t* brace_open, int32_t* brace_close, int32_t* dollar, uint8_t* d_value, uint8_t* t_value,
                      char* palette_file) {
  if (!line) return;
  // Casts to the pointee's type, so the uint8_t outputs keep only the low byte of the value.
  auto put = [](auto* out, auto value) {
    if (out) *out = static_cast<std::remove_pointer_t<decltype(out)>>(value);
  };
  put(start, GetSwitchNum(line, 'S', 0));
  put(end, GetSwitchNum(line, 'E', 0));
  put(window_x, GetSwitchNum(line, 'X', 0));
  put(window_y, GetSwitchNum(line, 'Y', 0));
  put(window_width, GetSwitchNum(line, 'W', 0));
  put(window_height, GetSwitchNum(line, 'H', 0));
  put(requested_width, SizeSwitch(line, '('));
  put(requested_height, SizeSwitch(line, ')'));
  RateSwitch(line, 'F', input_num, input_den);
  RateSwitch(line, 'A', output_num, output_den);

  // Example: Z1205 sets GFILE_QUICKTIME_FIRST and leaves 205, then sets GFILE_FILTER_BOX and
  // leaves 5, which is masked into the analysis bits; Z150 sets GFILE_FILTER_LINEAR and leaves 50.
  int64_t z = GetSwitchNum(line, 'Z', 0);
  uint32_t f = 0;
  if (z >= 1000) {
    f |= GFILE_QUICKTIME_FIRST;
    z %= 1000;
  }
  if (z >= 200) {
    f |= GFILE_FILTER_BOX;
    z %= 200;
  } else if (z >= 100) {
    f |= GFILE_FILTER_LINEAR;
    z -= 100;
  }
  f |= static_cast<uint32_t>(z) & GFILE_ANALYSIS_MASK;
  const int32_t fields = GetSwitchNum(line, ';', 0);
  // The low three bits pick field 1 or 2, and any other value picks neither; bit 8 adds blending,
  // so ;9 gives field 1 blended.
  if ((fields & 7) == 1) f |= GFILE_FIELD_1;
  if ((fields & 7) == 2) f |= GFILE_FIELD_2;
  if (fields & 8) f |= GFILE_FIELD_BLEND;
  put(flags, f);

  int32_t q = GetSwitchNum(line, 'Q', 256);
  if (q <= 0 || q > 256) q = 256;
  put(colour_count, q);
  const int32_t first = GetSwitchNum(line, 'I', (256 - q) / 2);
  put(palette_first, std::clamp(first, 0, 256 - q));
  int32_t u = GetSwitchNum(line, 'U', 65536);
  if (u <= 0 || u > 65536) u = 65536;
  put(frames_per_palette, u);
  put(brightness, GetSwitchNum(line, '[', 100));
  int32_t gn = 1;
  uint32_t gd = 1;
  GetSwitchFractional(line, ']', &gn, &gd, 1, 1);
  // A zero denominator yields a gamma of 1.0 instead of dividing by zero.
  put(gamma, gd ? static_cast<float>(gn) / static_cast<float>(gd) : 1.0f);
  put(tilde, GetSwitchNum(line, '~', 0));
  put(colon, GetSwitchNum(line, ':', 0));
  put(brace_open, GetSwitchNum(line, '{', 0));
  put(brace_close, GetSwitchNum(line, '}', 0));
  put(dollar, GetSwitchNum(line, '$', 0));
  put(d_value, GetSwitchNum(line, 'D', 0));
  put(t_value, GetSwitchNum(line, 'T', 0));
  // The buffer is sized to the whole line, so any & value fits; palette_file receives at most
  // MOX_MAX_PATH bytes, the terminator included.
  std::string text(std::strlen(line) + 1, '\0');
  GetSwitchStr(line, '&', text.data(), "");
  if (palette_file) std::snprintf(palette_file, MOX_MAX_PATH, "%s", text.c_str());
}
