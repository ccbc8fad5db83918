// KivoOpen: header, tables and trees; the choice between preloading and the read-ahead ring;
// frame 0; the audio tracks.
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "kivo/api/handle.hpp"
#include "kivo/api/layout.hpp"
#include "kivo/api/settings.hpp"
#include "kivo/sound/clock.hpp"
#include "platform/file.hpp"

namespace mox::kivo {
namespace {

constexpr uint32_t kMinRing = 8192;
constexpr uint32_t kAutoRingFloor = 12288;

uint64_t round_up(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }

struct OpenFailure {
  const char* text;
};

// Largest sum of `f` consecutive frame sizes among the windows starting at frames 1 to N-1-f
// (the first and the last window are left out, as the player's figures always did); the whole
// total when the file is shorter than that.
void highest_rate(const FrameTables& t, uint32_t f, uint32_t* rate, uint32_t* frame) {
  const uint64_t n = t.count();
  *rate = static_cast<uint32_t>(std::min<uint64_t>(t.total(), 0xFFFFFFFFu));
  *frame = 1;
  if (n == 0 || n - 1 <= f) return;  // no window qualifies
  uint64_t sum = 0;
  for (uint64_t i = 1; i < 1 + uint64_t{f}; ++i) sum += t.frame_size(i);
  uint64_t best = sum;
  uint64_t best_start = 1;
  for (uint64_t s = 2; s <= n - 1 - f; ++s) {
    sum += t.frame_size(s + f - 1);
    sum -= t.frame_size(s - 1);
    if (sum > best) {
      best = sum;
      best_start = s;
    }
  }
  *rate = static_cast<uint32_t>(std::min<uint64_t>(best, 0xFFFFFFFFu));
  *frame = static_cast<uint32_t>(best_start + 1);
}

void copy_public_header(const Header& h, KivoHeader& out) {
  std::memcpy(out.signature, h.variant == Variant::kKvo4 ? "KVO4" : "KVO2", 4);
  out.width = h.width;
  out.height = h.height;
  out.frame_count = h.frame_count;
  out.frame_rate = h.frame_rate;
  out.flags = h.flags;
  for (int i = 0; i < kMaxTracks; ++i) {
    out.audio_size[i] = h.audio_size[i];
    out.audio_format[i] = h.audio_format[i];
  }
  out.tree_block_size = h.tree_block_size;
  out.mono_map_tree_size = h.mono_map_tree_size;
  out.mono_color_tree_size = h.mono_color_tree_size;
  out.full_tree_size = h.full_tree_size;
  out.type_tree_size = h.type_tree_size;
  out.reserved = h.reserved;
}

// Everything after the handle exists. Throws nothing; returns the failure text or null.
//
// Sizing rule: what the file's fields ask for is allocated only as far as the file's size backs it.
// The tables and the tree block are read only when they lie inside the file; the frame sizes are not
// checked against the file (a truncated file still opens), so the buffers for frame data (preload,
// ring, frame buffer) are held to the frame data the file really holds. The picture buffers are the
// caller's, and the sound rings follow each track's sound format within the limits of tracks.cpp.
const char* open_body(HandleState& s, uint32_t flags, int32_t extra) {
  KivoHandle& pub = *s.pub;
  // Header, tables and where the trees lie.
  if (const char* failure = read_layout(s.source, s.header, s.tables, &s.meter)) return failure;
  Header& h = s.header;

  // Frame durations.
  s.file_duration = frame_duration(h.frame_rate);
  if (flags & KIVO_OPEN_RATE_OVERRIDE) h.frame_rate = settings().rate_override;
  s.duration = frame_duration(h.frame_rate);
  const uint32_t fps = whole_frame_rate(s.duration);
  const uint64_t stored = h.stored_frames();
  s.stored_frames = static_cast<uint32_t>(stored);

  // Trees.
  const uint64_t tree_at = tree_block_offset(h);
  {
    CountedBuffer work;
    if (!work.allocate(std::max<uint64_t>(h.tree_block_size, 1), &s.meter)) return "Couldn't allocate input buffer\r\n";
    if (s.source.read_at(tree_at, work.data(), h.tree_block_size) != h.tree_block_size)
      return error_text(Error::kTreeBlockPastFile);
    if (Error e = build_trees(std::span<const uint8_t>(work.data(), h.tree_block_size), h, s.trees); e != Error::kNone)
      return error_text(e);
  }

  // Frame figures. A truncated file still opens: frames past its end fail when they are read.
  s.frame_data_offset = frame_data_offset(h);
  const uint64_t total = s.tables.total();
  s.frame_data_available = frame_data_available(s.source, h, s.tables);
  pub.largest_frame = s.tables.largest & 0xFFFFFFFCu;
  s.stats.average_frame = static_cast<uint32_t>(std::min<uint64_t>(total / stored, 0xFFFFFFFFu));
  highest_rate(s.tables, fps, &pub.highest_rate, &pub.highest_rate_frame);

  // Buffering.
  if (!(flags & KIVO_OPEN_PRELOAD)) {
    uint64_t c;
    if (extra < 0) {
      c = s.duration == 0 ? kAutoRingFloor : pub.highest_rate;
      c = std::min<uint64_t>(c, total / 4);
      c = std::max<uint64_t>(c, kAutoRingFloor);
    } else {
      c = static_cast<uint64_t>(extra);
    }
    c = std::max<uint64_t>(round_up(c, kRingBlock), kMinRing);
    if (total * 4 / 5 <= c) {
      flags |= KIVO_OPEN_PRELOAD;
    } else {
      // The table's figures may promise more than the file holds: a ring larger than the frame data
      // there is would never fill.
      c = std::min(c, std::max(round_up(s.frame_data_available, kRingBlock), uint64_t{kMinRing}));
      if (!s.ring.init(&s.source, s.frame_data_offset, total, static_cast<uint32_t>(c), &s.meter))
        return "Couldn't allocate I/O buffer\r\n";
      s.ring_used = true;
      const uint64_t largest = std::min<uint64_t>(s.tables.largest & 0xFFFFFFFCu, s.frame_data_available);
      s.frame_buffer_size = static_cast<uint32_t>(largest);
      if (!s.frame_buffer.allocate(largest + 8, &s.meter)) return "Couldn't allocate I/O buffer\r\n";
    }
  }
  if (flags & KIVO_OPEN_PRELOAD) {
    s.preloaded = true;
    if (const uint8_t* mem = s.source.memory()) {
      s.all_frames = std::span<const uint8_t>(mem + s.frame_data_offset, s.frame_data_available);
    } else {
      if (!s.frame_store.allocate(s.frame_data_available + 8, &s.meter)) return "Couldn't allocate I/O buffer\r\n";
      const size_t r = s.source.read_at(s.frame_data_offset, s.frame_store.data(), s.frame_data_available);
      s.frame_data_available = r;
      s.all_frames = std::span<const uint8_t>(s.frame_store.data(), r);
      if (!(flags & KIVO_OPEN_FILE_HANDLE)) s.source.close_file();
    }
  } else {
    s.ring.set_speed((flags & KIVO_OPEN_SIMULATE) ? settings().read_speed : 0);
    s.ring.set_counting(false);
    s.ring.align(s.stats.read);
  }

  // Frame 0.
  s.load_frame(0);
  s.parse_frame();

  // Audio.
  TrackSetup ts;
  ts.formats = h.audio_format;
  ts.open_flags = flags;
  ts.file_duration = s.file_duration;
  ts.duration = s.duration;
  ts.frame_count = h.frame_count;
  const uint32_t opened = s.tracks.open(ts, &s.meter);

  if ((flags & KIVO_OPEN_FILL_BUFFER) && s.ring_used) {
    while (s.ring.background_step(s.stats.read) > 0) {
    }
  }
  s.ring.set_counting(true);

  // Height scaling: the request overrides the file.
  bool interlaced = h.interlaced();
  bool doubled = h.doubled();
  switch (flags & KIVO_OPEN_Y_SCALE_MASK) {
    case KIVO_OPEN_Y_INTERLACE: interlaced = true; doubled = false; break;
    case KIVO_OPEN_Y_DOUBLE: doubled = true; interlaced = false; break;
    case KIVO_OPEN_NO_Y_SCALE: interlaced = doubled = false; break;
    default: break;
  }
  uint32_t eff = flags & ~(KIVO_OPEN_TRACKS | KIVO_OPEN_Y_SCALE_MASK);
  eff |= opened;
  if (interlaced) eff |= KIVO_OPEN_Y_INTERLACE;
  if (doubled) eff |= KIVO_OPEN_Y_DOUBLE;
  pub.flags = eff;
  copy_public_header(h, pub.header);
  if (interlaced || doubled) pub.header.height = 2 * h.height;
  return nullptr;
}

}  // namespace

}  // namespace mox::kivo

using namespace mox::kivo;

extern "C" MOX_API KivoHandle* KivoOpen(const void* source, uint32_t flags, int32_t extra_buffer) {
  if (!source) return nullptr;
  const uint32_t start = clock_ms();
  int fd = -1;
  bool owned = false;
  const KivoMemoryImage* image = nullptr;
  if (flags & KIVO_OPEN_FROM_MEMORY) {
    image = static_cast<const KivoMemoryImage*>(source);
    if (!image->data) return nullptr;
    flags |= KIVO_OPEN_PRELOAD;
    flags &= ~KIVO_OPEN_FILE_HANDLE;
  } else if (flags & KIVO_OPEN_FILE_HANDLE) {
    fd = *static_cast<const int*>(source);
    debug("KivoOpen - file handle: " + std::to_string(fd) + "\r\n");
    if (fd < 0) return nullptr;
  } else {
    const char* name = static_cast<const char*>(source);
    debug(std::string("KivoOpen - file: ") + name + "\r\n");
    fd = mox::platform::file_open(name, mox::platform::OpenMode::kRead);
    if (fd < 0) {
      debug("Couldn't open the Kivo file\r\n");
      return nullptr;
    }
    owned = true;
  }

  std::unique_ptr<KivoHandle> pub(new (std::nothrow) KivoHandle{});
  std::unique_ptr<KivoInternal> state(new (std::nothrow) KivoInternal{});
  if (!pub || !state) {
    debug("Couldn't allocate Kivo structure\r\n");
    if (owned) mox::platform::file_close(fd);
    return nullptr;
  }
  HandleState& s = *state;
  s.pub = pub.get();
  if (image) {
    s.source.open_memory(static_cast<const uint8_t*>(image->data), image->size);
  } else {
    s.source.open_fd(fd, owned);
  }
  if (const char* failure = open_body(s, flags, extra_buffer)) {
    debug(failure);
    return nullptr;  // the state's destructor closes a file opened here and frees everything
  }
  s.stats.open_time = clock_ms() - start;
  pub->internal = state.release();
  debug("KivoOpen returned: " + std::to_string(reinterpret_cast<uintptr_t>(pub.get())) + "\r\n");
  return pub.release();
}
