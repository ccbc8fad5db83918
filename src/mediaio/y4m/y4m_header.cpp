/*
 * Reads the single text header line of a YUV4MPEG2 stream into a Y4mHeader and recognises frame
 * lines. ParseY4mHeader splits the text after the magic at spaces and sends each field, by its
 * first letter, to helpers that parse decimals, ratios and colour-space names. The header is
 * accepted only when width and height are present and in range. chroma_width, chroma_height and
 * frame_bytes then give the plane sizes a reader needs to step from frame to frame.
 */
#include "mediaio/y4m/y4m_header.hpp"

#include "mediaio/picture/picture.hpp"

namespace mox::y4m {
namespace {

// A decimal number of the whole text, below 2^32.
bool parse_u32(std::string_view s, uint32_t* out) {
  // Ten digits is the most a 32-bit value needs, and it keeps v well inside 64 bits until the
  // range check below; "4294967296" passes here and is refused there.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + uint64_t(ch - '0');
  }
  if (v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool parse_ratio(std::string_view s, uint32_t* num, uint32_t* den) {
  const size_t colon = s.find(':');
  // The numerator is the text before the first colon and the denominator everything after it, so
  // "30000:1001" gives 30000 and 1001.
  return colon != std::string_view::npos && parse_u32(s.substr(0, colon), num) && parse_u32(s.substr(colon + 1), den);
}

bool parse_chroma(std::string_view s, Chroma* out) {
  if (s == "420jpeg" || s == "420paldv" || s == "420mpeg2" || s == "420") {
    *out = Chroma::k420;
  } else if (s == "422") {
    *out = Chroma::k422;
  } else if (s == "444") {
    *out = Chroma::k444;
  } else if (s == "mono") {
    *out = Chroma::kMono;
  } else {
    return false;
  }
  return true;
}

}  // namespace

uint32_t Y4mHeader::chroma_width() const {
  switch (chroma) {
    case Chroma::k420:
    case Chroma::k422:
      // Rounds up so that an odd width keeps a chroma sample for its last pixel: width 5 gives 3.
      return (width + 1) / 2;
    case Chroma::k444:
      return width;
    case Chroma::kMono:
      return 0;
  }
  return 0;
}

uint32_t Y4mHeader::chroma_height() const {
  switch (chroma) {
    case Chroma::k420:
      return (height + 1) / 2;
    case Chroma::k422:
    case Chroma::k444:
      return height;
    case Chroma::kMono:
      return 0;
  }
  return 0;
}

uint64_t Y4mHeader::frame_bytes() const {
  // Computed in 64 bits; for 4:2:0 at 5 x 3 this is 15 + 2 * 3 * 2 = 27 bytes.
  return uint64_t{width} * height + 2 * uint64_t{chroma_width()} * chroma_height();
}

bool ParseY4mHeader(std::string_view line, Y4mHeader* out) {
  if (line.substr(0, kMagic.size()) != kMagic) return false;
  std::string_view rest = line.substr(kMagic.size());
  // The magic must be followed by a space or end the line, so "YUV4MPEG2X" is refused.
  if (!rest.empty() && rest[0] != ' ') return false;
  Y4mHeader h;
  bool have_w = false, have_h = false;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest = rest.substr(start);
    const size_t end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // field has at least one character, since it starts at a non-space, so field[0] exists; value
    // is the text after the tag letter.
    const std::string_view value = field.substr(1);
    switch (field[0]) {
      case 'W':
        if (!parse_u32(value, &h.width)) return false;
        have_w = true;
        break;
      case 'H':
        if (!parse_u32(value, &h.height)) return false;
        have_h = true;
        break;
      case 'F':
        if (!parse_ratio(value, &h.rate_num, &h.rate_den)) return false;
        break;
      case 'A':
        if (!parse_ratio(value, &h.aspect_num, &h.aspect_den)) return false;
        break;
      case 'I':
        if (value.size() != 1) return false;
        h.interlace = value[0];
        break;
      case 'C':
        if (!parse_chroma(value, &h.chroma)) return false;
        break;
      default:  // 'X' comments and fields of later revisions
        break;
    }
  }
  // Fields may come in any order, and a repeated field overwrites the earlier one. out is written
  // only when the whole line is accepted.
  if (!have_w || !have_h || h.width == 0 || h.height == 0 || h.width > mediaio::kMaxPictureSide ||
      h.height > mediaio::kMaxPictureSide)
    return false;
  *out = h;
  return true;
}

bool IsFrameLine(std::string_view line) {
  // The byte after the magic must be a space or the end, so "FRAMES" is not a frame line.
  return line.substr(0, kFrameMagic.size()) == kFrameMagic &&
         (line.size() == kFrameMagic.size() || line[kFrameMagic.size()] == ' ');
}

}  // namespace mox::y4m
