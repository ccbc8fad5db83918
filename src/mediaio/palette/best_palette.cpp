/*
 * Builds the palette for the next run of frames of an 8-bit output. BestPalette reads frames from
 * the GFile source, gathers their colours in a histogram, quantises them into the free entries of
 * the planned range, and has PlaceColours choose the slots using how often each index is used in
 * the previous frame. A PaletteCarry passes state from one call to the next: a frame already read
 * but held back, the last source palette seen, and which half of a reserved range is in use.
 * GFileBestPalette is the exported form, and it keeps a carry for each source record itself.
 */
#include "mediaio/palette/best_palette.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mediaio/palette/quantiser.hpp"
#include "mediaio/palette/reorder.hpp"

namespace mox::mediaio {

namespace {

constexpr const char* kReducing = "Reducing the number of colors (%i%%)...";
constexpr const char* kMinimizing = "Minimizing palette changes...";

// The analysis bits hold the mode plus one, so 0 means no analysis.
int32_t AnalysisMode(const GFile& g) {
  const uint32_t bits = g.flags & GFILE_ANALYSIS_MASK;
  return bits == 0 ? 0 : static_cast<int32_t>(bits) - 1;
}

void AddFrame(const GFile& g, ColourHistogram* h, FrameMargins margins) {
  // A missing output picture or an empty window adds nothing.
  if (!g.output || g.window_width <= 0 || g.window_height <= 0) return;
  const auto w = static_cast<uint32_t>(g.window_width), ht = static_cast<uint32_t>(g.window_height);
  const auto pitch = static_cast<size_t>(g.output_pitch);
  if (g.truecolour) {
    h->AddBgra(g.output, w, ht, pitch, margins);
  } else {
    h->AddIndexed(g.output, w, ht, pitch, g.palette, margins);
  }
}

// No analysis: an 8-bit source's own colours fill the range (palette mode 1 with the system
// colours, which keep their entries).
uint32_t CopySourcePalette(GFile* source, uint8_t* palette, const PaletteFrame& f, PaletteRange* range) {
  if (source->output_frame == 0 && !source->at_end &&
      !GFileGet(source, f.median, f.soften, f.limit, f.brightness, f.gamma, f.black) && !source->at_end) {
    return 0;
  }
  const bool system = source->palette_mode == 1;
  const PaletteRange r = PlanRange(source->palette_first, source->palette_count, 0, false, system);
  if (system) WriteSystemColours(palette);
  std::memcpy(palette + 3 * r.free_first(), source->source_palette + 3 * r.free_first(), 3 * size_t{r.free_count()});
  if (range) *range = r;
  return kPaletteSourceEnded;
}

}  // namespace

uint32_t BestPalette(GFile* source, PaletteCarry& carry, uint8_t* palette, const PaletteFrame& f,
                     PaletteRange* range) {
  if (!source || !palette) return 0;
  const int32_t analysis = AnalysisMode(*source);
  // When a palette covers 32000 or more frames, with no analysis and an 8-bit source, the source's
  // own palette is copied instead of analysed.
  if (source->frames_per_palette >= 32000 && analysis == 0 && source->bits_per_pixel == 8) {
    return CopySourcePalette(source, palette, f, range);
  }

  // Colours of the next run of frames.
  auto histogram = std::make_unique<ColourHistogram>();
  // A frames_per_palette of 0 sets no limit of its own, so 65536 frames are used.
  const uint32_t limit = source->frames_per_palette == 0 ? 65536 : source->frames_per_palette;
  uint32_t frames = 0;
  bool ended = false;
  // A frame held back by the previous call starts this run. It was already read, so it is added
  // without calling GFileGet.
  if (carry.frame_pending) {
    carry.frame_pending = false;
    AddFrame(*source, histogram.get(), f.margins);
    std::memcpy(carry.last_source_palette.data(), source->source_palette, 768);
    frames = 1;
    ended = source->at_end != 0;
  }
  while (frames < limit && !ended) {
    if (source->at_end) {
      ended = true;
      break;
    }
    // GFileGet says "<title> frame n of m..." and stops on a nonzero answer.
    if (!GFileGet(source, f.median, f.soften, f.limit, f.brightness, f.gamma, f.black)) {
      // A failure that is not the end of the source, such as a stop answered to the progress
      // message, gives 0.
      if (!source->at_end) return 0;
      ended = true;
      break;
    }
    // Analysis mode 2 ends the run at a change of source palette. The frame already read is kept
    // for the next call through frame_pending. Because the check needs frames > 0, every run holds
    // at least one frame.
    if (analysis == 2 && frames > 0 &&
        std::memcmp(carry.last_source_palette.data(), source->source_palette, 768) != 0) {
      carry.frame_pending = true;
      break;
    }
    AddFrame(*source, histogram.get(), f.margins);
    std::memcpy(carry.last_source_palette.data(), source->source_palette, 768);
    ++frames;
    ended = source->at_end != 0;
  }
  // No frame was read, because the source had already ended before this call.
  if (frames == 0) return kPaletteSourceEnded;

  const std::array<uint64_t, 256> usage = CountIndexUsage(f.previous, f.width, f.height, f.pitch, f.margins);
  // Palette modes other than 2 keep the system colours in the range entries outside its free part.
  // Their bins are cleared from the histogram so that no free entry is spent on them.
  const bool system = source->palette_mode != 2;
  const PaletteRange r = PlanRange(source->palette_first, source->palette_count, source->palette_reserved,
                                   carry.upper_half, system);
  std::array<uint8_t, 768> next;
  std::memcpy(next.data(), palette, 768);
  if (system) {
    WriteSystemColours(next.data());
    for (uint32_t k = r.first; k < r.free_first(); ++k) {
      histogram->Clear(ColourBin(next[3 * k], next[3 * k + 1], next[3 * k + 2]));
    }
    for (uint32_t k = r.free_first() + r.free_count(); k < r.first + r.count; ++k) {
      histogram->Clear(ColourBin(next[3 * k], next[3 * k + 1], next[3 * k + 2]));
    }
  }

  const MOXMessageFn message = source->message;
  // Passes the callback's nonzero answer back to Quantise as true. With no callback it gives
  // false.
  const QuantiseProgress progress = [message](int32_t percent) {
    if (!message) return false;
    char text[64];
    std::snprintf(text, sizeof text, kReducing, static_cast<int>(percent));
    return message(text, MOX_MESSAGE_PROGRESS) != 0;
  };
  const std::vector<QuantisedColour> quantised = Quantise(*histogram, r.free_count(), progress);
  histogram.reset();

  std::vector<Rgb8> colours;
  colours.reserve(quantised.size());
  for (const QuantisedColour& q : quantised) colours.push_back({q.r, q.g, q.b});
  std::vector<uint32_t> slots(r.free_count());
  for (uint32_t s = 0; s < r.free_count(); ++s) slots[s] = r.free_first() + s;
  // By default, colour n goes into the nth free slot.
  std::vector<uint32_t> where(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(colours.size()));
  // PlaceColours chooses the slots only when the range ends within the 256 entries and there is at
  // least one colour.
  if (r.first + r.count <= 256 && !colours.empty()) {
    if (message) message(kMinimizing, MOX_MESSAGE_STATUS);
    where = PlaceColours(colours, slots, palette, usage);
  }
  for (size_t n = 0; n < colours.size(); ++n) {
    uint8_t* e = &next[3 * size_t{where[n]}];
    e[0] = colours[n].r;
    e[1] = colours[n].g;
    e[2] = colours[n].b;
  }
  std::memcpy(palette, next.data(), 768);
  if (range) *range = r;
  // With entries reserved, upper_half flips on every call, so successive palettes alternate
  // halves. Without reserved entries it stays false.
  carry.upper_half = source->palette_reserved > 0 && !carry.upper_half;
  // Returns the number of frames this palette covers, or kPaletteSourceEnded when the source ended
  // during this run.
  return ended ? kPaletteSourceEnded : frames;
}

}  // namespace mox::mediaio

namespace {

// Callers of the exported function have no carry of their own: one is kept per source record and
// trusted only while the record is still where the last call left it.
struct Kept {
  const uint8_t* output;
  uint32_t output_frame;
  mox::mediaio::PaletteCarry carry;
};
// Guards the map only; BestPalette itself runs outside the lock.
std::mutex kept_lock;
std::unordered_map<const GFile*, Kept>& KeptCarries() {
  static std::unordered_map<const GFile*, Kept> kept;
  return kept;
}

}  // namespace

// previous is used only when width and height are positive and pitch is at least width, and
// negative margins count as 0. The kept carry is reused only when the record's output buffer and
// frame number match those stored after the last call; otherwise a fresh carry starts.
uint32_t GFileBestPalette(GFile* source, uint8_t* palette, const uint8_t* previous, int32_t width, int32_t height,
                          int32_t pitch, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t median,
                          uint32_t soften, int32_t limit, int32_t brightness, float gamma, int32_t black) {
  using namespace mox::mediaio;
  if (!source || !palette) return 0;
  PaletteFrame f;
  if (previous && width > 0 && height > 0 && pitch >= width) {
    f.previous = previous;
    f.width = static_cast<uint32_t>(width);
    f.height = static_cast<uint32_t>(height);
    f.pitch = static_cast<size_t>(pitch);
  }
  f.margins = {static_cast<uint32_t>(std::max(left, 0)), static_cast<uint32_t>(std::max(top, 0)),
               static_cast<uint32_t>(std::max(right, 0)), static_cast<uint32_t>(std::max(bottom, 0))};
  f.median = median;
  f.soften = soften;
  f.limit = limit;
  f.brightness = brightness;
  f.gamma = gamma;
  f.black = black;
  PaletteCarry carry;
  {
    std::lock_guard<std::mutex> lock(kept_lock);
    auto it = KeptCarries().find(source);
    if (it != KeptCarries().end() && it->second.output == source->output &&
        it->second.output_frame == source->output_frame) {
      carry = it->second.carry;
    }
  }
  const uint32_t result = BestPalette(source, carry, palette, f);
  std::lock_guard<std::mutex> lock(kept_lock);
  auto& kept = KeptCarries();
  // Once more than 64 records are kept, all are forgotten at once, which bounds the map. Those
  // sources start with a fresh carry on their next call.
  if (kept.size() > 64) kept.clear();
  kept[source] = Kept{source->output, source->output_frame, carry};
  return result;
}
