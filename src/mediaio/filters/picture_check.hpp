// The one test every filter makes of its input: a 32-bit picture whose pixels match its size.
#pragma once

#include <cstddef>  // picture.hpp uses size_t without including it

#include "mediaio/picture/picture.hpp"

namespace mox::mediaio {

inline bool IsBgraPicture(const Picture& p) {
  return !p.indexed && p.width != 0 && p.height != 0 && p.pixels.size() == size_t(p.width) * p.height * 4;
}

// A picture of the same size and description as `p`, pixels not filled in.
inline Picture SameShape(const Picture& p) {
  Picture q;
  q.width = p.width;
  q.height = p.height;
  q.source_bits = p.source_bits;
  q.has_alpha = p.has_alpha;
  q.pixels.resize(p.pixels.size());
  return q;
}

}  // namespace mox::mediaio
