// Blitters from an 8-bit picture to 8-bit or 16-bit display surfaces.
//
// Modes: 1x, 2x (each pixel a 2x2 cell), 2x interlaced (each pixel twice on every other line; the
// lines in between are not written) and 2x smoothing, where each 2x2 cell blends the pixel with its
// left and upper neighbours through a 256x256 table:
//
//     line 2y:     S(L, U)  S(P, U)        P = source pixel, L = left neighbour, U = pixel above
//     line 2y + 1: S(P, L)  P
//
// For 8-bit surfaces S(a, b) is the palette entry nearest to the average of the two colours; for
// 16-bit surfaces it is the average of the two packed colours, per component, after clearing each
// component's lowest bit. The tables are rebuilt only when the palette changes.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "kivo/blit/dsp/blit_rows.hpp"
#include "kivo/blit/kivo_blit.hpp"

namespace mox::kivo {

int blit_mode_index(uint32_t mode_flags) {
  const int base = (mode_flags & 0x80000000u) ? 6 : 0;
  if (mode_flags & kBlitSmooth) return base + 3;
  if (mode_flags & kBlitInterlaced) return base + 2;
  if (mode_flags & kBlit2x) return base + 1;
  return base;
}

void read_palette_layout(const uint8_t* palette, uint32_t layout, uint8_t rgb[768]) {
  size_t entry = (layout & 4) ? 4 : 3;
  size_t r = 0, g = 1, b = 2;
  if ((layout & 4) && (layout & 8)) r = 1, g = 2, b = 3;
  if (layout & 2) std::swap(r, b);
  size_t scale = (layout & 1) ? 2 : 1;  // 16-bit slots: the low byte of each is read
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t* e = palette + i * entry * scale;
    rgb[3 * i] = e[r * scale];
    rgb[3 * i + 1] = e[g * scale];
    rgb[3 * i + 2] = e[b * scale];
  }
}

namespace {

const char* const kNames[10] = {"8-bit 1x",  "8-bit 2x",  "8-bit 2x Interlaced",  "8-bit 2x Smoothing",
                                nullptr,     nullptr,     "16-bit 1x",            "16-bit 2x",
                                "16-bit 2x Interlaced",   "16-bit 2x Smoothing"};
const char* const kSimdNames[10] = {nullptr, "8-bit 2x using MMX", "8-bit 2x Interlaced using MMX",
                                    nullptr, nullptr,              nullptr,
                                    nullptr, "16-bit 2x using MMX",
                                    "16-bit 2x Interlaced using MMX", nullptr};

bool needs_color16(int index) { return index >= 6; }
bool needs_smooth(int index) { return index == 3 || index == 9; }

// Nearest palette entry to every pairwise average colour. Entries are visited sorted by red (then
// index) from the darkest red; once a candidate's red is at or above the average's and its red
// difference alone is no better than the best distance, no later candidate can win, so the search
// stops. Ties keep the entry met first.
void build_smooth8(const uint8_t* rgb, uint8_t* table) {
  std::array<uint8_t, 256> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint8_t a, uint8_t b) { return rgb[3 * a] < rgb[3 * b]; });
  for (int a = 0; a < 256; ++a) {
    table[a * 256 + a] = static_cast<uint8_t>(a);
    for (int b = a + 1; b < 256; ++b) {
      const int r = (rgb[3 * a] + rgb[3 * b]) / 2;
      const int g = (rgb[3 * a + 1] + rgb[3 * b + 1]) / 2;
      const int bl = (rgb[3 * a + 2] + rgb[3 * b + 2]) / 2;
      int best = 0x7FFFFFFF, best_index = 0;
      for (int k = 0; k < 256; ++k) {
        const uint8_t* c = rgb + 3 * order[k];
        const int dr = c[0] - r;
        if (dr >= 0 && dr * dr >= best) break;
        const int dg = c[1] - g, db = c[2] - bl;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best) {
          best = d;
          best_index = order[k];
        }
      }
      table[a * 256 + b] = table[b * 256 + a] = static_cast<uint8_t>(best_index);
    }
  }
}

void build_smooth16(const uint16_t* color16, Pack16 pack, uint16_t* table) {
  // Clearing each component's lowest bit lets the three halvings happen in one shift.
  const uint32_t keep = pack == Pack16::k565 ? 0xF7DEu : 0x7BDEu;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      table[a * 256 + b] = static_cast<uint16_t>(((color16[a] & keep) + (color16[b] & keep)) >> 1);
}

}  // namespace

std::unique_ptr<Blitter> Blitter::create(uint32_t mode_flags) {
  Pack16 pack;
  if (!pack16_from_flags(mode_flags, &pack)) return nullptr;
  std::unique_ptr<Blitter> b(new Blitter());
  b->has16_ = pack != Pack16::kNone;
  if (mode_flags & kBlitSmooth) {
    if (b->has16_)
      b->smooth16_.assign(65536, 0);
    else
      b->smooth8_.assign(65536, 0);
  }
  if (!b->set_mode(mode_flags)) return nullptr;
  return b;
}

bool Blitter::set_mode(uint32_t mode_flags) {
  Pack16 pack;
  if (!pack16_from_flags(mode_flags, &pack)) return false;
  const int index = blit_mode_index(mode_flags);
  if (needs_color16(index) && !has16_) return false;
  if (index == 3 && smooth8_.empty()) return false;
  if (index == 9 && smooth16_.empty()) return false;
  flags_ = mode_flags;
  index_ = index;
  pack_ = pack;
  rebuild_tables(false);
  return true;
}

void Blitter::set_palette(const uint8_t* palette, uint32_t layout) {
  if (palette == nullptr) return;
  uint8_t rgb[768];
  read_palette_layout(palette, layout, rgb);
  set_palette_rgb(rgb);
}

void Blitter::set_palette_rgb(const uint8_t rgb[768]) {
  const bool changed = std::memcmp(rgb, rgb_.data(), 768) != 0;
  if (!changed && !force_rebuild_) return;
  std::memcpy(rgb_.data(), rgb, 768);
  ++version_;
  force_rebuild_ = false;
  rebuild_tables(true);
}

// Brings the tables the current mode needs up to the palette version (and packing).
void Blitter::rebuild_tables(bool palette_new) {
  const bool need16 = needs_color16(index_);
  const bool stale16 = need16 && (color16_version_ != version_ || color16_built_pack_ != pack_);
  const bool stale_smooth =
      needs_smooth(index_) &&
      (smooth_version_ != version_ || (index_ == 9 && smooth_built_pack_ != pack_));
  if (!stale16 && !stale_smooth) return;
  if (service_) service_(service_ctx_);
  if (stale16) {
    for (int i = 0; i < 256; ++i) {
      color16_[i] = pack16(rgb_[3 * i], rgb_[3 * i + 1], rgb_[3 * i + 2], pack_);
      color32_[i] = uint32_t(color16_[i]) * 0x10001u;
    }
    color16_version_ = version_;
    color16_built_pack_ = pack_;
  }
  if (stale_smooth) {
    if (index_ == 3)
      build_smooth8(rgb_.data(), smooth8_.data());
    else
      build_smooth16(color16_.data(), pack_, smooth16_.data());
    smooth_version_ = version_;
    smooth_built_pack_ = pack_;
  }
  if (service_) service_(service_ctx_);
  (void)palette_new;
}

const char* Blitter::name() const {
  if (kSimdNames[index_] != nullptr && simd_active()) return kSimdNames[index_];
  return kNames[index_];
}

namespace {

template <typename Pixel, typename Map>
void smooth_rows(const uint8_t* src, ptrdiff_t src_pitch, int32_t sx, int32_t sy, uint8_t* dst,
                 ptrdiff_t dst_pitch, int32_t width, int32_t height, const Pixel* table,
                 Map self) {
  for (int32_t j = 0; j < height; ++j) {
    const uint8_t* p = src + ptrdiff_t(sy + j) * src_pitch;
    const uint8_t* u = (sy + j > 0) ? p - src_pitch : p;
    uint8_t* d0 = dst + ptrdiff_t(2 * j) * dst_pitch;
    uint8_t* d1 = d0 + dst_pitch;
    for (int32_t i = 0; i < width; ++i) {
      const int32_t x = sx + i;
      const uint8_t P = p[x], U = u[x], L = x > 0 ? p[x - 1] : p[0];
      const Pixel out[4] = {table[L * 256 + U], table[P * 256 + U], table[P * 256 + L], self(P)};
      std::memcpy(d0 + 2 * i * sizeof(Pixel), out, 2 * sizeof(Pixel));
      std::memcpy(d1 + 2 * i * sizeof(Pixel), out + 2, 2 * sizeof(Pixel));
    }
  }
}

}  // namespace

void Blitter::blit(const uint8_t* src, ptrdiff_t src_pitch, int32_t sx, int32_t sy, uint8_t* dst,
                   ptrdiff_t dst_pitch, int32_t dx, int32_t dy, int32_t width, int32_t height) {
  if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || sx < 0 || sy < 0 ||
      dx < 0 || dy < 0)
    return;
  rebuild_tables(false);
  const int bpp = index_ >= 6 ? 2 : 1;
  const uint8_t* s = src + ptrdiff_t(sy) * src_pitch + sx;
  uint8_t* d = dst + ptrdiff_t(dy) * dst_pitch + ptrdiff_t(dx) * bpp;
  const dsp::BlitRowKernels k = dsp::active_blit_row_kernels();
  switch (index_) {
    case 0:
      for (int32_t j = 0; j < height; ++j)
        std::memmove(d + j * dst_pitch, s + j * src_pitch, size_t(width));
      break;
    case 6:
      for (int32_t j = 0; j < height; ++j) {
        const uint8_t* sr = s + j * src_pitch;
        uint8_t* dr = d + j * dst_pitch;
        for (int32_t i = 0; i < width; ++i) std::memcpy(dr + 2 * i, &color16_[sr[i]], 2);
      }
      break;
    case 1:
    case 2:
      for (int32_t j = 0; j < height; ++j) {
        uint8_t* d0 = d + 2 * j * dst_pitch;
        k.row2x8(s + j * src_pitch, d0, index_ == 1 ? d0 + dst_pitch : nullptr, width);
      }
      break;
    case 7:
    case 8:
      for (int32_t j = 0; j < height; ++j) {
        uint8_t* d0 = d + 2 * j * dst_pitch;
        k.row2x16(s + j * src_pitch, color32_.data(), d0, index_ == 7 ? d0 + dst_pitch : nullptr,
                  width);
      }
      break;
    case 3:
      smooth_rows<uint8_t>(src, src_pitch, sx, sy, d, dst_pitch, width, height, smooth8_.data(),
                           [](uint8_t p) { return p; });
      break;
    case 9:
      smooth_rows<uint16_t>(src, src_pitch, sx, sy, d, dst_pitch, width, height,
                            smooth16_.data(), [this](uint8_t p) { return color16_[p]; });
      break;
    default:
      break;
  }
}

}  // namespace mox::kivo
