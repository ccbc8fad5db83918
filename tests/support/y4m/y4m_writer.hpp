// Test writer for YUV4MPEG2 streams.
//   Y4mSpec: size, colour space text ("420jpeg", "422", "444", "mono", ... or empty for none),
//   rate and aspect texts (empty: not written), interlacing letter (0: none), extra header text
//   (comments, unknown fields), frames as their planes, per-frame extra text after "FRAME".
//   y4m_planes(spec, seed) -> one frame's planes of a deterministic pattern for the spec's size.
//   plane sizes: y4m_chroma_size(spec, &cw, &ch).
//   build_y4m(spec) -> the stream's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mox::test {

struct Y4mSpec {
  uint32_t width = 6, height = 4;
  std::string colour = "420jpeg";
  std::string rate = "30000:1001";
  std::string aspect = "1:1";
  char interlace = 'p';
  std::string extra;  // appended to the header line, e.g. " XYSCSS=420JPEG"
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::string> frame_extra;  // per frame, e.g. " Ixyz"
};

void y4m_chroma_size(const Y4mSpec& spec, uint32_t* cw, uint32_t* ch);
std::vector<uint8_t> y4m_planes(const Y4mSpec& spec, uint32_t seed);
std::vector<uint8_t> build_y4m(const Y4mSpec& spec);

}  // namespace mox::test
