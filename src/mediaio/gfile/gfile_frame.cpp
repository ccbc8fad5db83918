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

// Copies the record's window of a frame of w x h pixels of `bytes` each to `output` (rows `pitch`
// bytes apart); the rest stays 0.
void Window(const GFile& g, const uint8_t* frame, uint32_t w, uint32_t h, uint32_t bytes, uint8_t* output,
            int64_t pitch) {
  std::memset(output, 0, static_cast<size_t>(pitch) * static_cast<size_t>(g.window_height));
  const int64_t x0 = std::max<int64_t>(g.window_x, 0), y0 = std::max<int64_t>(g.window_y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{g.window_x} + g.window_width, w);
  const int64_t y1 = std::min<int64_t>(int64_t{g.window_y} + g.window_height, h);
  for (int64_t y = y0; y < y1 && x0 < x1; ++y) {
    std::memcpy(output + (y - g.window_y) * pitch + (x0 - g.window_x) * bytes,
                frame + (y * w + x0) * bytes, static_cast<size_t>((x1 - x0) * bytes));
  }
}

// Makes sure the list has an entry with a frame left, opening the next ones; false at the list's end.
bool OpenListEntry(GFileState& st) {
  while (!st.entry || st.entry->at_end) {
    GFileClose(st.entry);
    st.entry = nullptr;
    MediaEntry e;
    if (!st.list->Next(&e)) return false;
    GraphicsRequest one = st.entry_request;
    one.name = e.name;
    one.start = e.has_start ? e.start : 0;
    one.end = e.has_end ? e.end : 0;
    st.entry = OpenGraphics(one);
    if (!st.entry) return false;
  }
  return true;
}

// A list's next frame: from its current entry (passing over the frames before the list's start),
// shown in the middle of the list's window.
int32_t ListFrame(GFile* g, int32_t median, uint32_t soften, int32_t limit, int32_t brightness, float gamma,
                  int32_t black) {
  GFileState& st = *g->state;
  for (;;) {
    if (!OpenListEntry(st)) return 0;
    if (st.list_skipped == st.list_skip) break;
    if (!GFileGet(st.entry, 0, 0, limit, 100, 1.0f, 0)) return 0;
    ++st.list_skipped;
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
  Window(*g, st.frame.data(), w, h, bytes, g->output, g->output_pitch);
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

// Whether 8-bit frames need a palette of their own: a palette file, an analysis mode, a source deeper
// than 8 bits (or scaled), or a new palette every so many frames.
bool NeedsPaletteSource(const GFile& g) {
  return g.palette_file[0] != 0 || (g.flags & GFILE_ANALYSIS_MASK) > 1 || g.bits_per_pixel > 8 ||
         g.frames_per_palette < 32000;
}

// Opens the palette source and computes the palette for the next frames; false when that failed or
// was cancelled.
bool NextPalette(GFile* g, int32_t median, uint32_t soften, int32_t limit, int32_t brightness, float gamma,
                 int32_t black) {
  GFileState& st = *g->state;
  if (!st.palette_source) {
    GraphicsRequest r = st.request;
    if (g->palette_file[0]) {
      r.name = g->palette_file;
      r.start = r.end = 0;
    }
    r.flags &= ~GFILE_ANALYSIS_MASK;  // it delivers 32-bit frames
    r.title = std::string("Analyzing colors in ") + g->name;
    GFile* src = OpenGraphics(r);
    if (!src) {
      if (g->message) g->message("Error opening palette graphics file.", MOX_MESSAGE_ERROR);
      return false;
    }
    // It stands for this record in the analysis.
    src->flags = (src->flags & ~GFILE_ANALYSIS_MASK) | (g->flags & GFILE_ANALYSIS_MASK);
    src->palette_first = g->palette_first;
    src->palette_count = g->palette_count;
    src->palette_reserved = g->palette_reserved;
    src->palette_mode = g->palette_mode;
    src->frames_per_palette = g->frames_per_palette;
    st.palette_source = src;
  }
  PaletteFrame frame;
  frame.previous = g->output_frame > 0 ? g->output : nullptr;
  frame.width = static_cast<uint32_t>(g->window_width);
  frame.height = static_cast<uint32_t>(g->window_height);
  frame.pitch = static_cast<size_t>(g->output_pitch);
  frame.margins.left = static_cast<uint32_t>(std::max(0, -g->window_x));
  frame.margins.top = static_cast<uint32_t>(std::max(0, -g->window_y));
  frame.margins.right = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{g->window_x} + g->window_width - g->scaled_width));
  frame.margins.bottom = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{g->window_y} + g->window_height - g->scaled_height));
  frame.median = median;
  frame.soften = soften;
  frame.limit = limit;
  frame.brightness = brightness;
  frame.gamma = gamma;
  frame.black = black;
  const uint32_t analysed = BestPalette(st.palette_source, st.carry, g->palette, frame, &st.range);
  if (analysed == 0) return false;
  st.countdown = analysed;
  st.mapper.SetPalette(g->palette, st.range.first, st.range.count);
  if (analysed > 32767 || g->frames_per_palette >= 32000) {
    GFileClose(st.palette_source);
    st.palette_source = nullptr;
    st.carry = {};
  }
  return true;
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
    Picture& frame = st.work;
    ToBgra(p, &frame);
    Process(*g, soften, brightness, gamma, black, median != 0, &frame);
    Window(*g, frame.pixels.data(), frame.width, frame.height, 4, g->output, g->output_pitch);
  } else if (NeedsPaletteSource(*g)) {
    if (st.countdown == 0 && !NextPalette(g, median, soften, limit, brightness, gamma, black)) return 0;
    --st.countdown;
    Picture& frame = st.work;
    ToBgra(p, &frame);
    Process(*g, soften, brightness, gamma, black, median != 0, &frame);
    st.window.resize(size_t{static_cast<uint32_t>(g->window_width)} * static_cast<uint32_t>(g->window_height) * 4);
    Window(*g, frame.pixels.data(), frame.width, frame.height, 4, st.window.data(), int64_t{g->window_width} * 4);
    st.mapper.MapTruecolour(st.window.data(), static_cast<uint32_t>(g->window_width),
                            static_cast<uint32_t>(g->window_height), size_t(g->window_width) * 4, g->output,
                            static_cast<size_t>(g->output_pitch));
  } else {
    // An 8-bit source at its own size keeps its colours: its palette range, each index remapped.
    const uint32_t first = static_cast<uint32_t>(std::clamp(g->palette_first, 0, 255));
    const uint32_t count = static_cast<uint32_t>(std::clamp(g->palette_count, 1, 256 - static_cast<int32_t>(first)));
    std::memset(g->palette, 0, 768);
    std::memcpy(g->palette + 3 * first, p.palette.data() + 3 * first, 3 * size_t{count});
    st.mapper.SetPalette(g->palette, first, count);
    st.window.resize(size_t{static_cast<uint32_t>(g->window_width)} * static_cast<uint32_t>(g->window_height));
    Window(*g, p.pixels.data(), p.width, p.height, 1, st.window.data(), g->window_width);
    st.mapper.MapIndexed(st.window.data(), static_cast<uint32_t>(g->window_width), static_cast<uint32_t>(g->window_height),
                         static_cast<size_t>(g->window_width), p.palette.data(), g->output,
                         static_cast<size_t>(g->output_pitch));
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
  st.ClosePaletteSource();
  if (st.list) {
    GFileClose(st.entry);
    st.entry = nullptr;
    st.list->Rewind();
    st.list_skipped = 0;
  }
}

void GFileClose(GFile* g) {
  if (!g) return;
  delete g->state;
  delete g;
}
