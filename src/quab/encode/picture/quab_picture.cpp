/*
 * Derives every plane size from the picture size and allocates zero-filled planes; the Y buffer is
 * twice the chroma buffer, so its pitch is a multiple of 16.
 */
#include "quab/encode/picture/quab_picture.hpp"

namespace mox {

QuabPictureGeometry QuabPictureGeometry::For(uint32_t width, uint32_t height) {
  QuabPictureGeometry g;
  g.width = width;
  g.height = height;
  // Width 100: chroma 50 rounds up to 56, so y_width is 112 while y_code_width is 104.
  g.c_code_width = ((width + 1) / 2 + 7) & ~7u;
  g.c_code_height = ((height + 1) / 2 + 7) & ~7u;
  g.c_width = g.c_code_width;
  g.c_height = g.c_code_height;
  g.y_width = 2 * g.c_width;
  g.y_height = 2 * g.c_height;
  g.y_code_width = (width + 7) & ~7u;
  g.y_code_height = (height + 7) & ~7u;
  return g;
}

QuabPicture::QuabPicture(const QuabPictureGeometry& g, bool alpha) : geometry(g) {
  plane[kQuabY].assign(g.y_bytes(), 0);
  plane[kQuabCr].assign(g.c_bytes(), 0);
  plane[kQuabCb].assign(g.c_bytes(), 0);
  if (alpha) plane[kQuabAlpha].assign(g.y_bytes(), 0);
}

}  // namespace mox
