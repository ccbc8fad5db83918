/*
 * Builds YUV4MPEG2 streams for tests. y4m_chroma_size derives the chroma plane size from the
 * colour text, and y4m_planes uses it to fill one frame (luma, then two chroma planes) from a
 * seeded generator. build_y4m writes a header holding only the fields that are set, then each
 * frame after its own FRAME line.
 */
#include "support/y4m/y4m_writer.hpp"

#include <random>

namespace mox::test {

void y4m_chroma_size(const Y4mSpec& s, uint32_t* cw, uint32_t* ch) {
  // Only "mono", "444" and "422" match exactly; empty text and every other value, "420jpeg"
  // included, halve both sides rounded up, so width 5 gives 3.
  const std::string c = s.colour.empty() ? "420" : s.colour;
  if (c == "mono") {
    *cw = *ch = 0;
  } else if (c == "444") {
    *cw = s.width;
    *ch = s.height;
  } else if (c == "422") {
    *cw = (s.width + 1) / 2;
    *ch = s.height;
  } else {
    *cw = (s.width + 1) / 2;
    *ch = (s.height + 1) / 2;
  }
}

std::vector<uint8_t> y4m_planes(const Y4mSpec& s, uint32_t seed) {
  uint32_t cw, ch;
  y4m_chroma_size(s, &cw, &ch);
  // For the default 6x4 at 4:2:0 this is 24 luma bytes plus 2*3*2 chroma bytes, 36 in all.
  std::vector<uint8_t> p(size_t(s.width) * s.height + 2 * size_t(cw) * ch);
  std::mt19937 rng(seed);
  for (auto& b : p) b = uint8_t(rng());  // every value, extremes included
  return p;
}

std::vector<uint8_t> build_y4m(const Y4mSpec& s) {
  std::string head = "YUV4MPEG2 W" + std::to_string(s.width) + " H" + std::to_string(s.height);
  if (!s.rate.empty()) head += " F" + s.rate;
  if (s.interlace) head += std::string(" I") + s.interlace;
  if (!s.aspect.empty()) head += " A" + s.aspect;
  if (!s.colour.empty()) head += " C" + s.colour;
  head += s.extra + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (size_t i = 0; i < s.frames.size(); ++i) {
    std::string f = "FRAME" + (i < s.frame_extra.size() ? s.frame_extra[i] : std::string()) + "\n";
    out.insert(out.end(), f.begin(), f.end());
    out.insert(out.end(), s.frames[i].begin(), s.frames[i].end());
  }
  return out;
}

}  // namespace mox::test
