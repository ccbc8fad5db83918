// YUV4MPEG2 streams: a text header line, then frames, each a "FRAME" line and the planes.
//
// Header: "YUV4MPEG2" followed by space-separated fields, ending with '\n':
//   W<width> H<height> (required), F<num>:<den> frame rate, A<num>:<den> pixel aspect (0:0 unknown),
//   I<p|t|b|m|?> interlacing, C<colour space>, X<anything> (passed over), unknown fields passed over.
// Colour spaces read (8 bits per sample): 420jpeg, 420paldv, 420mpeg2, 420 (and no C field) as
// 4:2:0; 422; 444; mono. Every other one (more bits, alpha, 4:1:1) is refused. The 4:2:0 chroma
// sitings differ by a fraction of a pixel; all are converted with each chroma sample serving its
// 2 x 2 pixels.
// Planes: Y (width x height), then U and V of the chroma size: 4:2:0 ceil(w/2) x ceil(h/2),
// 4:2:2 ceil(w/2) x h, 4:4:4 w x h, mono none.
#pragma once

#include <cstdint>
#include <string_view>

namespace mox::y4m {

enum class Chroma : int { k420, k422, k444, kMono };

struct Y4mHeader {
  uint32_t width = 0, height = 0;
  uint32_t rate_num = 0, rate_den = 0;    // 0: not given
  uint32_t aspect_num = 0, aspect_den = 0;
  char interlace = '?';
  Chroma chroma = Chroma::k420;

  uint32_t chroma_width() const;
  uint32_t chroma_height() const;
  uint64_t frame_bytes() const;  // the planes of one frame
};

inline constexpr std::string_view kMagic = "YUV4MPEG2";
inline constexpr std::string_view kFrameMagic = "FRAME";
// The longest header line and "FRAME" line read (comments included).
inline constexpr uint32_t kMaxHeaderLine = 1u << 16;

// Parses the header line without its '\n'. False for another magic, a size outside 1..16384, a
// colour space not listed, or malformed numbers.
bool ParseY4mHeader(std::string_view line, Y4mHeader* out);

// True when `line` (without '\n') is a frame line: "FRAME" alone or followed by a space and fields.
bool IsFrameLine(std::string_view line);

}  // namespace mox::y4m
