// GFileGet and GFileReset: the next output frame through rate conversion, conversion to 32-bit
// pixels, scaling and the window.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdio>
#include <cstring>

#include "mediaio/filters/adjust.hpp"
#include "mediaio/filters/field_modes.hpp"
#include "mediaio/filters/median.hpp"
#include "mediaio/filters/resample.hpp"
#include "mediaio/gfile/gfile_state.hpp"

using namespace mox::mediaio;

namespace {

// The source picture as 32-bit pixels.
void ToBgra(const Picture& p, Picture* out) {
  if (!p.indexed) {
    *out = p;
    return;
  }
  out->Resize(p.width, p.height, false);
  out->source_bits = p.source_bits;
  out->palette = p.palette;
  uint8_t* px = out->pixels.data();
  for (const uint8_t index : p.pixels) {
    const uint8_t* rgb = &p.palette[3 * size_t{index}];
    *px++ = rgb[2];
    *px++ = rgb[1];
    *px++ = rgb[0];
    *px++ = 0xFF;
  }
}

// Field mode, scaling with softening, then gamma, black level, brightness and the median.
void Process(const GFile& g, uint32_t soften, int32_t brightness, float gamma, int32_t black, bool median,
             Picture* p) {
  const uint32_t mode = FieldModeFromFlags(g.flags);
  if (mode & (kFieldFirst | kFieldSecond)) ApplyFieldMode(*p, mode, p);
  const uint32_t sw = static_cast<uint32_t>(g.scaled_width), sh = static_cast<uint32_t>(g.scaled_height);
  const uint32_t soften_x = soften & 0xFFFF, soften_y = FieldSoftenY(mode, soften >> 16);
  const auto filter = static_cast<ResampleFilter>(g.filter);
  if (sw != p->width || sh != p->height || SoftenStepSize(p->width, sw, soften_x) != 0 ||
      SoftenStepSize(p->height, sh, soften_y) != 0) {
    ResampleSoftened(*p, sw, sh, filter, soften_x, soften_y, p);
  }
  if (GammaApplies(gamma)) ApplyGamma(*p, gamma, false, p);
  if (black > 0) ApplyBlackLevel(*p, static_cast<uint32_t>(std::min(black, 255)), p);
  if (brightness != 100 && brightness >= 0) ApplyBrightness(*p, static_cast<uint32_t>(brightness), false, p);
  if (median) ApplyMedian3x3(*p, p);
}

// Copies the window of a frame of w x h pixels of `bytes` each into the output; the rest stays 0.
void Window(const GFile& g, const uint8_t* frame, uint32_t w, uint32_t h, uint32_t bytes, uint8_t* output) {
  std::memset(output, 0, static_cast<size_t>(g.output_pitch) * static_cast<size_t>(g.window_height));
  const int64_t x0 = std::max<int64_t>(g.window_x, 0), y0 = std::max<int64_t>(g.window_y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{g.window_x} + g.window_width, w);
  const int64_t y1 = std::min<int64_t>(int64_t{g.window_y} + g.window_height, h);
  for (int64_t y = y0; y < y1 && x0 < x1; ++y) {
    std::memcpy(output + (y - g.window_y) * g.output_pitch + (x0 - g.window_x) * bytes,
                frame + (y * w + x0) * bytes, static_cast<size_t>((x1 - x0) * bytes));
  }
}

// A list's next frame: from its current entry, opening the next one when that is done, shown in
// the middle of the list's window.
int32_t ListFrame(GFile* g, int32_t median, uint32_t soften, int32_t limit, int32_t brightness, float gamma,
                  int32_t black) {
  GFileState& st = *g->state;
  while (!st.entry || st.entry->at_end) {
    GFileClose(st.entry);
    st.entry = nullptr;
    MediaEntry e;
    if (!st.list->Next(&e)) return 0;
    GraphicsRequest one = st.entry_request;
    one.name = e.name;
    one.start = e.has_start ? e.start : 0;
    one.end = e.has_end ? e.end : 0;
    st.entry = OpenGraphics(one);
    if (!st.entry) return 0;
  }
  GFile& e = *st.entry;
  if (!GFileGet(&e, median, soften, limit, brightness, gamma, black)) return 0;
  const uint32_t bytes = g->truecolour ? 4 : 1;
  std::memcpy(g->palette, e.palette, 768);
  std::memcpy(g->source_palette, e.source_palette, 768);
  // The entry's frame centred in the list's scaled frame, then the list's window of that.
  const uint32_t w = static_cast<uint32_t>(g->scaled_width), h = static_cast<uint32_t>(g->scaled_height);
  st.frame.assign(size_t{w} * h * bytes, 0);
  const int64_t ox = (int64_t{w} - e.window_width) / 2, oy = (int64_t{h} - e.window_height) / 2;
  for (int64_t y = 0; y < e.window_height; ++y) {
    if (y + oy < 0 || y + oy >= h) continue;
    const int64_t x0 = std::max<int64_t>(0, -ox), x1 = std::min<int64_t>(e.window_width, int64_t{w} - ox);
    if (x0 >= x1) continue;
    std::memcpy(st.frame.data() + ((y + oy) * w + ox + x0) * bytes, e.output + y * e.output_pitch + x0 * bytes,
                static_cast<size_t>((x1 - x0) * bytes));
  }
  Window(*g, st.frame.data(), w, h, bytes, g->output);
  return 1;
}

// A damaged frame is skipped (the picture before it stays) and said: the kind's text once per
// process, then every time that the input had trouble.
void ReportDamage(const GFile& g) {
  struct Text {
    int32_t kind;
    const char* text;
  };
  static const Text kTexts[] = {
      {GFILE_KIVO, "Crashed while reading this Kivo file (possibly corrupted)!!\n\nThe Moxtools will attempt to work around the crash."},
      {GFILE_QUAB, "Crashed while reading this Quab file (possibly corrupted)!!\n\nThe Moxtools will attempt to work around the crash."},
      {GFILE_RLA, "Crashed while reading this RLA file (possibly corrupted)!!\n\nThe Moxtools will attempt to work around the crash."},
      {GFILE_AVI, "Windows crashed while reading this AVI file (possibly corrupted)!!\n\nThe Moxtools will attempt to work around the crash."},
      {0, "Crashed while reading this file (possibly corrupted)!!\n\nThe Moxtools will attempt to work around the crash."},
  };
  static std::atomic<bool> said[std::size(kTexts)];
  if (!g.message) return;
  size_t i = 0;
  while (kTexts[i].kind != 0 && kTexts[i].kind != g.kind) ++i;
  if (!said[i].exchange(true)) g.message(kTexts[i].text, MOX_MESSAGE_WARNING);
  g.message("Crash while reading input file...", MOX_MESSAGE_PROGRESS);
}

}  // namespace

int32_t GFileGet(GFile* g, int32_t median, uint32_t soften, int32_t limit, int32_t brightness, float gamma,
                 int32_t black) {
  limit = std::min(limit, 128);
  if (!g || !g->state || g->at_end) return 0;
  GFileState& st = *g->state;
  if (g->message) {
    char text[512];
    std::snprintf(text, sizeof text, kFrameOf, g->title, static_cast<long>(g->output_frame + 1),
                  static_cast<long>(g->output_frames));
    if (g->message(text, MOX_MESSAGE_PROGRESS) != 0) return 0;
  }
  if (st.list) {
    if (!ListFrame(g, median, soften, limit, brightness, gamma, black)) return 0;
    ++g->output_frame;
    g->frame_index = g->output_frame;
    g->at_end = g->output_frame >= g->output_frames;
    return 1;
  }
  const uint32_t s = SourceFrameOf(g->output_frame, st.rates, st.selection.frames);
  if (st.picture_index != s) {
    Picture next;
    const bool read = st.source->ReadFrame(st.selection.first + s, &next);
    if (!read && !st.source->damaged() && st.picture_index >= 0) {
      // The readable end of a stream of unknown length.
      g->at_end = 1;
      return 0;
    }
    if (read) st.picture = std::move(next);
    if (!read || st.source->damaged()) ReportDamage(*g);
    if (!read && st.picture_index < 0) {
      // Nothing read yet: a black frame of the source's size.
      st.picture.Resize(static_cast<uint32_t>(g->source_width), static_cast<uint32_t>(g->source_height), !g->truecolour);
    }
    st.picture_index = s;
  }
  const Picture& p = st.picture;
  std::memcpy(g->source_palette, p.palette.data(), 768);
  if (g->truecolour) {
    Picture frame;
    ToBgra(p, &frame);
    Process(*g, soften, brightness, gamma, black, median != 0, &frame);
    Window(*g, frame.pixels.data(), frame.width, frame.height, 4, g->output);
  } else {
    std::memcpy(g->palette, p.palette.data(), 768);
    Window(*g, p.pixels.data(), p.width, p.height, 1, g->output);
  }
  g->frame_index = s + 1;
  ++g->output_frame;
  g->at_end = g->output_frame >= g->output_frames;
  return 1;
}

void GFileReset(GFile* g) {
  if (!g || !g->state) return;
  GFileState& st = *g->state;
  st.picture_index = -1;
  g->output_frame = 0;
  g->frame_index = 0;
  g->at_end = 0;
  std::memset(g->palette, 0, sizeof g->palette);
  std::memset(g->source_palette, 0, sizeof g->source_palette);
  std::fill(st.output.begin(), st.output.end(), 0);
  if (st.list) {
    GFileClose(st.entry);
    st.entry = nullptr;
    st.list->Rewind();
  }
}

void GFileClose(GFile* g) {
  if (!g) return;
  delete g->state;
  delete g;
}
