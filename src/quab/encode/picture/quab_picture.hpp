// A picture as the coder and the decoder hold it: the Y plane, the two chroma planes (Cr first) and
// an optional alpha plane, in the decoder's buffer layout. The Y and alpha planes are y_width
// samples apart (a multiple of 16), the chroma planes half that; the planes are coded over their
// decoding size, which may be narrower than the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mox {

enum QuabPictureFlag : uint32_t {
  kQuabPictureGrayscale = 0x20000,  // no chroma planes are coded
  kQuabPictureAlpha = 0x100000,     // an alpha plane is coded
};

struct QuabPictureGeometry {
  uint32_t width = 0, height = 0;            // picture size
  uint32_t y_width = 0, y_height = 0;        // Y and alpha buffers (pitch = y_width)
  uint32_t c_width = 0, c_height = 0;        // chroma buffers (pitch = c_width = y_width / 2)
  uint32_t y_code_width = 0, y_code_height = 0;  // decoding size of Y and alpha: multiples of 8
  uint32_t c_code_width = 0, c_code_height = 0;  // decoding size of chroma (= the chroma buffer)

  static QuabPictureGeometry For(uint32_t width, uint32_t height);
  size_t y_bytes() const { return size_t{y_width} * y_height; }
  size_t c_bytes() const { return size_t{c_width} * c_height; }
};

// The plane kinds in the order the coder works on them.
enum QuabPlaneIndex : int { kQuabY, kQuabCr, kQuabCb, kQuabAlpha, kQuabPlanes };

struct QuabPicture {
  QuabPictureGeometry geometry;
  std::vector<uint8_t> plane[kQuabPlanes];  // alpha is empty unless the picture has one

  QuabPicture() = default;
  QuabPicture(const QuabPictureGeometry& g, bool alpha);

  // Buffer pitch, decoding width and height of a plane.
  uint32_t pitch(int p) const { return p == kQuabCr || p == kQuabCb ? geometry.c_width : geometry.y_width; }
  uint32_t code_width(int p) const {
    return p == kQuabCr || p == kQuabCb ? geometry.c_code_width : geometry.y_code_width;
  }
  uint32_t code_height(int p) const {
    return p == kQuabCr || p == kQuabCb ? geometry.c_code_height : geometry.y_code_height;
  }
};

}  // namespace mox
