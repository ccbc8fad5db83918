// Turns the decoder's change map into rectangles of the buffer worth copying to the screen.
//
// The map has one byte per group of 16 blocks in raster order. The walk yields strips one block row
// (4 stored lines) high: maximal runs of blocks in marked groups, cut at row ends (a marked group that
// runs over a row end simply continues the next strip at the start of the next row). Strips are then
// joined into rectangles (merge mode 0: while the joined bounding box stays within 5/4 of the strips'
// area; mode 1: everything into one box), scaled to output lines, aligned to 8 pixels, and listed,
// four at most at a time; a new rectangle that shares a whole edge with a listed one is merged into it.
#include <algorithm>

#include "kivo/blit/kivo_blit.hpp"

namespace mox::kivo {

void DirtyRects::reset() {
  pending_ = kNone;
  block_ = 0;
  have_current_ = false;
  current_ = Box{};
  current_weight_ = 0;
  list_count_ = 0;
}

bool DirtyRects::next_strip(const OutputDesc& out, Box* strip) {
  const int64_t per_row = out.blocks_per_row;
  const int64_t total = per_row * out.block_rows;
  // Never read past the map, whatever size it has.
  const int64_t groups = std::min<int64_t>(out.change_groups(), int64_t(out.change_map.size()));
  const int64_t limit = std::min(total, groups * 16);
  const uint8_t* map = out.change_map.data();
  while (block_ < limit) {
    const int64_t group = block_ / 16;
    if (map[group] == 0) {
      block_ = (group + 1) * 16;
      continue;
    }
    const int64_t row = block_ / per_row;
    const int64_t row_end = std::min((row + 1) * per_row, limit);
    const int64_t start = block_;
    int64_t end = block_;
    while (end < row_end && map[end / 16] != 0) end = std::min((end / 16 + 1) * 16, row_end);
    block_ = end;
    strip->l = static_cast<int32_t>((start - row * per_row) * 4);
    strip->r = static_cast<int32_t>((end - row * per_row) * 4);
    strip->t = static_cast<int32_t>(row * 4);
    strip->b = strip->t + 4;
    return true;
  }
  block_ = std::max(block_, limit);
  return false;
}

namespace {
bool shares_edge(const auto& a, const auto& b) {
  if (a.l == b.l && a.r == b.r && (a.b == b.t || b.b == a.t)) return true;
  if (a.t == b.t && a.b == b.b && (a.r == b.l || b.r == a.l)) return true;
  return false;
}
}  // namespace

void DirtyRects::emit(const OutputDesc& out, Box box) {
  if (out.interlaced || out.doubled) {
    box.t *= 2;
    box.b *= 2;
  }
  // To buffer coordinates, then align: the left edge moves left to a multiple of 8 unless that
  // crosses the picture's left edge; the width grows to a multiple of 8 unless that leaves the
  // picture.
  Box r{box.l + out.x, box.t + out.y, box.r + out.x, box.b + out.y};
  const int32_t aligned = r.l & ~7;
  if (aligned >= out.x) r.l = aligned;
  const int32_t width = r.r - r.l;
  const int32_t rounded = (width + 7) & ~7;
  if (r.l + rounded <= out.x + out.width) r.r = r.l + rounded;

  int cur = -1;
  for (int i = 0; i < list_count_; ++i) {
    if (shares_edge(list_[i], r)) {
      cur = i;
      break;
    }
  }
  if (cur < 0) {
    list_[list_count_++] = r;
    return;
  }
  auto join = [](Box& into, const Box& from) {
    into.l = std::min(into.l, from.l);
    into.t = std::min(into.t, from.t);
    into.r = std::max(into.r, from.r);
    into.b = std::max(into.b, from.b);
  };
  join(list_[cur], r);
  // The grown rectangle may now share an edge with another listed one: keep merging, the earlier
  // entry keeping its place in the queue.
  for (bool merged = true; merged;) {
    merged = false;
    for (int j = 0; j < list_count_; ++j) {
      if (j == cur || !shares_edge(list_[cur], list_[j])) continue;
      const int keep = std::min(cur, j), drop = std::max(cur, j);
      join(list_[keep], list_[drop]);
      for (int k = drop; k + 1 < list_count_; ++k) list_[k] = list_[k + 1];
      --list_count_;
      cur = keep;
      merged = true;
      break;
    }
  }
}

void DirtyRects::collect(const OutputDesc& out, int merge_mode) {
  Box strip;
  while (list_count_ < 4) {
    if (!next_strip(out, &strip)) {
      pending_ = kExhausted;
      if (have_current_) {
        have_current_ = false;
        emit(out, current_);
      }
      return;
    }
    const int64_t weight = int64_t(strip.r - strip.l) * 5;  // 5/4 of width x 4 lines
    if (!have_current_) {
      current_ = strip;
      current_weight_ = weight;
      have_current_ = true;
      continue;
    }
    Box joined{std::min(current_.l, strip.l), std::min(current_.t, strip.t),
               std::max(current_.r, strip.r), std::max(current_.b, strip.b)};
    const int64_t area = int64_t(joined.r - joined.l) * (joined.b - joined.t);
    if (merge_mode == 1 || area <= current_weight_ + weight) {
      current_ = joined;
      current_weight_ += weight;
    } else {
      emit(out, current_);
      current_ = strip;
      current_weight_ = weight;
    }
  }
}

bool DirtyRects::next(const OutputDesc& out, int merge_mode, bool palette_changed, Rect* rect) {
  if (pending_ == kNone) return false;
  if (merge_mode == 2 || !out.set) {
    reset();
    return false;
  }
  if (pending_ == kDecoded) {
    block_ = 0;
    have_current_ = false;
    list_count_ = 0;
    pending_ = kCollecting;
    const int64_t groups = std::min<int64_t>(out.change_groups(), int64_t(out.change_map.size()));
    bool any = false;
    for (int64_t g = 0; g < groups && !any; ++g) any = out.change_map[size_t(g)] != 0;
    if (!any) {
      pending_ = kExhausted;
      // Only the palette changed: one rectangle without area asks for the whole picture.
      if (palette_changed) list_[list_count_++] = Box{};
    }
  }
  if (list_count_ == 0 && pending_ == kCollecting) collect(out, merge_mode);
  if (list_count_ == 0) {
    reset();
    return false;
  }
  const Box b = list_[0];
  for (int k = 1; k < list_count_; ++k) list_[k - 1] = list_[k];
  --list_count_;
  rect->x = b.l;
  rect->y = b.t;
  rect->width = b.r - b.l;
  rect->height = b.b - b.t;
  return true;
}

}  // namespace mox::kivo
