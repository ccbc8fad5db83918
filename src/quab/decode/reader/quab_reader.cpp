#include "quab/decode/reader/quab_reader.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "moxtools/memory.h"
#include "moxtools/yuv.h"

namespace mox::quab {
namespace {

thread_local char g_error[256];

void set_error(const char* text) {
  std::strncpy(g_error, text, sizeof g_error - 1);
  g_error[sizeof g_error - 1] = 0;
}

// A zero-filled block from the library's allocator (so host hooks see it), or null.
MoxBlock alloc_zeroed(uint64_t bytes) {
  if (bytes == 0 || bytes >= 0xFFFFFFFFull - 64) return nullptr;
  MoxBlock block(static_cast<uint8_t*>(moxmalloc(static_cast<uint32_t>(bytes))));
  if (block) std::memset(block.get(), 0, static_cast<size_t>(bytes));
  return block;
}

QuabHandle* fail(QuabHandle* h, const char* text) {
  set_error(text);
  QuabHandleCloser()(h);
  return nullptr;
}

// Checks the index entries of frames 0..F against the file and drops frames whose bytes the file
// does not hold (a file whose writer stopped before the header was rewritten). False when the
// entries run backwards or start inside the tables.
bool check_index(QuabHandle& h, uint64_t tables_end, uint64_t data_size) {
  if (h.frames > h.index_capacity) return false;
  uint64_t previous = frame_offset(h.index[0]);
  if (previous < tables_end) return false;
  uint32_t present = 0;
  for (uint32_t i = 1; i <= h.frames; ++i) {
    const uint64_t offset = frame_offset(h.index[i]);
    if (offset < previous) return false;
    if (offset <= data_size) present = i;
    previous = offset;
  }
  h.frames = present;
  return present > 0;
}

void read_frame(QuabHandle& h, uint32_t n) {
  const uint64_t start = frame_offset(h.index[n - 1]);
  const uint64_t end = frame_offset(h.index[n]);
  const size_t length = static_cast<size_t>(end - start);
  if (h.preload) {
    h.frame = h.preload.get() + (start - h.preload_from);
  } else {
    h.source.read_frame(start, h.frame_memory.get(), length);
    h.frame = h.frame_memory.get();
    if (h.source.failed()) h.read_error = true;
  }
  h.frame_size = length;
  h.current_frame = n;
}

// Sizing rule of the open: what the file's fields ask for is allocated only as far as the file's
// size backs it. The tables lie inside the file (tables_end is checked first); the preload, the frame
// buffer and the read-ahead ring hold indexed frames, which lie inside the file (check_index). The
// picture buffers are the one exception: they follow the picture size, within kMaxSide and
// kMaxPlaneBytes. Header fields that describe sizes (largest frame, largest packets, file size) are
// reported as the file says, and size nothing.
QuabHandle* open_common(QuabHandle* h, uint32_t open_flags) {
  uint8_t header_bytes[kHeaderSize];
  Header header;
  if (!h->source.read_direct(0, header_bytes, kHeaderSize)) return fail(h, kErrorNotQuab);
  switch (parse_header(header_bytes, header)) {
    case HeaderStatus::kNotQuab:
      return fail(h, kErrorNotQuab);
    case HeaderStatus::kNoFrames:
      return fail(h, kErrorNoFrames);
    case HeaderStatus::kOk:
      break;
  }
  if (header.width == 0 || header.height == 0 || header.width > kMaxSide || header.height > kMaxSide)
    return fail(h, kErrorTooLarge);

  const uint64_t data_size = h->source.data_size();
  const uint64_t tables_end = header.tables_end();
  if (tables_end > data_size) return fail(h, kErrorBadIndex);

  h->version = header.version;
  h->frames = header.frames;
  h->rate_num = header.rate_num;
  h->rate_div = header.rate_div;
  h->video_flags = header.video_flags;
  h->size_minus_8 = header.size_minus_8;
  h->largest_frame = header.largest_frame;
  h->index_capacity = header.index_capacity;
  h->tracks = header.tracks;
  h->decode_width = header.width;
  h->decode_height = header.height;
  reported_size(header, h->width, h->height);

  const uint32_t from_file = kQuabHandleGrayscale | kQuabHandleAlpha | kScaleModeMask | kQuabHandleOldVersion |
                             kQuabHandleCbFirst;
  h->flags = (open_flags & ~from_file) | (header.video_flags & (kQuabVideoGrayscale | kScaleModeMask)) |
             (open_flags & header.video_flags & kQuabHandleAlpha) | version_flags(header.version);

  // Track table and frame index, in file order: no more than the bytes before tables_end.
  std::vector<uint8_t> tables;
  try {
    tables.resize(static_cast<size_t>(tables_end - kHeaderSize));
    h->largest_packet.resize(header.tracks);
    h->track_format.resize(header.tracks);
    h->track_id.resize(header.tracks);
    h->index.resize(size_t{header.index_capacity} + 1);
  } catch (const std::bad_alloc&) {
    return fail(h, kErrorNoMemory);
  }
  if (!h->source.read_direct(kHeaderSize, tables.data(), tables.size())) return fail(h, kErrorBadIndex);
  const uint8_t* p = tables.data();
  for (auto* array : {&h->largest_packet, &h->track_format, &h->track_id})
    for (uint32_t& v : *array) v = load_le32(p), p += 4;
  for (uint32_t& v : h->index) v = load_le32(p), p += 4;
  if (!check_index(*h, tables_end, data_size)) return fail(h, kErrorBadIndex);

  h->peak = peak_rate(h->index, h->frames, rounded_rate(h->rate_num, h->rate_div));
  h->all_key_frames = std::all_of(h->index.begin(), h->index.begin() + h->frames, is_key_frame);

  // Pictures: one plane set (and alpha plane) when every frame is a key frame, two otherwise. Sized
  // by the picture, not by the file.
  h->geometry = QuabPlaneSizes(h->decode_width, h->decode_height);
  const int sets = h->all_key_frames ? 1 : 2;
  const bool alpha = (h->flags & kQuabHandleAlpha) != 0;
  const uint64_t set_bytes = h->geometry.plane_set_bytes();
  const uint64_t alpha_bytes = alpha ? h->geometry.y_bytes() : 0;
  const uint64_t picture_bytes = sets * (set_bytes + alpha_bytes);
  if (picture_bytes > kMaxPlaneBytes) return fail(h, kErrorTooLarge);
  h->picture_memory = alloc_zeroed(picture_bytes);
  h->work = QuabVideoWork::Create(h->geometry.y_width);
  try {
    h->mask.assign(h->geometry.mask_bytes() + 1, 0);
  } catch (const std::bad_alloc&) {
    return fail(h, kErrorNoMemory);
  }
  if (!h->picture_memory || !h->work) return fail(h, kErrorNoMemory);
  uint8_t* at = h->picture_memory.get();
  for (int s = 0; s < sets; ++s) {
    h->planes[s] = at;
    at += set_bytes;
    if (alpha) {
      h->alpha[s] = at;
      at += alpha_bytes;
    }
  }
  if (sets == 1) {
    h->planes[1] = h->planes[0];
    h->alpha[1] = h->alpha[0];
  }

  // Read buffer: preload the whole movie when one second of it is nearly the whole file. The preload
  // stops at the file's end, the ring at the last indexed frame's end.
  const uint64_t first = frame_offset(h->index[0]);
  const uint64_t last = frame_offset(h->index[h->frames]);
  const uint64_t read_buffer = (uint64_t{h->peak.bytes} + QuabFileSource::kStep - 1) / QuabFileSource::kStep *
                               QuabFileSource::kStep;
  if (read_buffer * 10 >= uint64_t{h->size_minus_8} * 9) {
    const uint64_t end = std::max(std::min<uint64_t>(uint64_t{h->size_minus_8} + 8, data_size), last);
    h->preload = alloc_zeroed(end - first);
    if (!h->preload) return fail(h, kErrorNoMemory);
    h->preload_from = first;
    if (!h->source.read_direct(first, h->preload.get(), static_cast<size_t>(end - first))) h->read_error = true;
  } else {
    // The largest frame the index points at, never the header's "largest frame" field: the file
    // holds every indexed frame (check_index), so this is at most the file's size.
    uint64_t largest = 0;
    for (uint32_t i = 0; i < h->frames; ++i)
      largest = std::max<uint64_t>(largest, frame_offset(h->index[i + 1]) - frame_offset(h->index[i]));
    h->frame_memory = alloc_zeroed(std::max<uint64_t>(largest, 4));
    if (!h->frame_memory) return fail(h, kErrorNoMemory);
    try {
      h->source.set_ring(static_cast<size_t>(std::min<uint64_t>(read_buffer, last)), last);
    } catch (const std::bad_alloc&) {
      h->source.set_ring(0, last);  // no ring: every frame is read directly
    }
  }

  set_error("");
  read_frame(*h, 1);
  if (!h->preload && !(open_flags & kOpenNoInitialFill))
    while (h->source.read_ahead() > 0) {
    }
  return h;
}

}  // namespace

void MoxFree::operator()(void* p) const { moxfree(p); }

void QuabHandleCloser::operator()(QuabHandle* h) const { delete h; }

const char* QuabReaderError() { return g_error; }

QuabHandle* QuabReaderOpen(const char* name, uint32_t flags) {
  auto* h = new (std::nothrow) QuabHandle;
  if (!h) return set_error(kErrorNoMemory), nullptr;
  if (!name || !h->source.open_name(name)) return fail(h, kErrorOpening);
  return open_common(h, flags & ~kOpenFileHandle);
}

QuabHandle* QuabReaderOpenFd(int fd, uint32_t flags) {
  auto* h = new (std::nothrow) QuabHandle;
  if (!h) return set_error(kErrorNoMemory), nullptr;
  if (!h->source.open_fd(fd)) return fail(h, kErrorOpening);
  return open_common(h, flags | kOpenFileHandle);
}

void QuabReaderClose(QuabHandle* handle) { QuabHandleCloser()(handle); }

int QuabDecodeFrame(QuabHandle* h) {
  if (!h) return 1;
  if (h->current_frame == h->last_decoded) return 0;
  if (h->read_error || h->source.failed()) {
    h->read_error = true;
    return 1;
  }
  const std::span<const uint8_t> frame(h->frame, h->frame_size);
  const auto video_at = walk_audio_packets(frame, h->tracks);
  h->damaged_frame = !video_at;
  if (h->video_on && video_at) {
    std::fill(h->mask.begin(), h->mask.end(), 0);
    if (!h->preload && h->source.ring_size() > 0 &&
        (h->source.buffered() + 1) * 100 / (h->source.ring_size() + 1) < 75)
      h->source.read_ahead();
    const int next = 1 - h->plane_set;
    const size_t set_bytes = h->geometry.plane_set_bytes();
    const size_t alpha_bytes = h->alpha[0] ? h->geometry.y_bytes() : 0;
    QuabFrameArgs args;
    args.video = frame.subspan(*video_at);
    args.width = h->decode_width;
    args.height = h->decode_height;
    args.y_pitch = h->geometry.y_width;
    args.y_rows = h->geometry.y_height;
    args.dst = {h->planes[next], set_bytes};
    args.prev = {h->planes[h->plane_set], set_bytes};
    if (alpha_bytes) {
      args.dst_alpha = {h->alpha[next], alpha_bytes};
      args.prev_alpha = {h->alpha[h->plane_set], alpha_bytes};
    }
    args.mask = {h->mask.data(), h->geometry.mask_bytes()};
    args.handle_flags = h->flags;
    args.video_flags = h->video_flags;
    h->damaged_frame = QuabDecodeVideo(args, *h->work).damaged;
    h->plane_set = next;
  }
  h->last_decoded = h->current_frame;
  return 0;
}

void QuabAdvanceFrame(QuabHandle* h) {
  if (!h) return;
  const uint32_t next = h->current_frame >= h->frames || h->current_frame < 1
                            ? 1
                            : static_cast<uint32_t>(h->current_frame + 1);
  read_frame(*h, next);
}

void QuabRewind(QuabHandle* h) {
  if (h) read_frame(*h, 1);
}

int QuabConvertFrame(QuabHandle* h, uint8_t* dst, int32_t dst_pitch, uint32_t dst_height, uint32_t dst_x,
                     uint32_t dst_y, uint32_t flags) {
  if (!h || !dst || dst_pitch == 0) return 0;
  const uint64_t row_pixels = static_cast<uint64_t>(dst_pitch < 0 ? -int64_t{dst_pitch} : dst_pitch) / 4;
  if (uint64_t{dst_x} + h->width > row_pixels || uint64_t{dst_y} + h->height > dst_height) return 0;
  if (dst_pitch < 0) {
    dst += static_cast<int64_t>(dst_height - dst_y - 1) * -int64_t{dst_pitch};
    dst_y = 0;
  }
  const uint32_t type = flags & 15;
  YUV_init(type);
  const uint32_t blit_flags = flags | (h->flags & 0x70030000u);
  const uint8_t* planes = h->planes[h->plane_set];
  const auto x = static_cast<int32_t>(dst_x), y = static_cast<int32_t>(dst_y);
  const auto w = static_cast<int32_t>(h->decode_width), ht = static_cast<int32_t>(h->decode_height);
  const auto pitch = static_cast<int32_t>(h->geometry.y_width), rows = static_cast<int32_t>(h->geometry.y_height);
  if (type == kConvert32Alpha && h->alpha[h->plane_set])
    YUV_blit_32abpp(dst, x, y, dst_pitch, planes, 0, 0, w, ht, pitch, rows, blit_flags, h->alpha[h->plane_set]);
  else if (type == kConvert32Alpha || type == kConvert32)
    YUV_blit_32bpp(dst, x, y, dst_pitch, planes, 0, 0, w, ht, pitch, rows, blit_flags);
  return 0;
}

int QuabEnableVideo(QuabHandle* h, int on) {
  if (h) h->video_on = on != 0;
  return on;
}

uint32_t QuabTrackFormat(const QuabHandle* h, uint32_t track) {
  return h && track < h->tracks ? h->track_format[track] : 0;
}

uint32_t QuabTrackId(const QuabHandle* h, uint32_t track) { return h && track < h->tracks ? h->track_id[track] : 0; }

QuabTrackReader* QuabTrackReaderOpen(QuabHandle* h, uint32_t track) {
  if (!h || track >= h->tracks) return nullptr;
  const TrackFormat format = track_format(h->track_format[track]);
  if (format.variant < 0) return nullptr;
  AudioDecoderPtr decoder(AudioDecodeOpen(format.rate, format.channels, format.variant == 1 ? kAudioDct : 0));
  if (!decoder) return nullptr;
  auto* reader = new (std::nothrow) QuabTrackReader;
  if (!reader) return nullptr;
  reader->rate = format.rate;
  reader->bits = format.bits;
  reader->channels = format.channels;
  reader->largest_output = (h->largest_packet[track] + 3) & ~3u;
  if (reader->bits == 8) reader->largest_output /= 2;
  reader->handle = h;
  reader->decoder = std::move(decoder);
  reader->track = track;
  return reader;
}

uint32_t QuabTrackReaderGet(QuabTrackReader* reader, uint8_t* dst, size_t capacity) {
  if (!reader || !dst) return 0;
  QuabHandle& h = *reader->handle;
  if (!h.frame) return 0;
  std::optional<AudioPacket> packet;
  if (!walk_audio_packets({h.frame, h.frame_size}, h.tracks, reader->track, &packet) || !packet) return 0;
  const bool eight_bit = reader->bits == 8;
  // Bytes of 16-bit output to consume, limited to what the destination holds.
  uint64_t owed = packet->decoded_bytes;
  owed = std::min<uint64_t>(owed, eight_bit ? uint64_t{capacity} * 2 : capacity) & ~uint64_t{1};
  uint32_t written = 0;
  const uint8_t* p = packet->coded.data();
  const uint8_t* end = p + packet->coded.size();
  while (owed > 0) {
    const int16_t* pcm = nullptr;
    uint32_t bytes = 0;
    const uint8_t* next = p;
    AudioDecodePacket(reader->decoder.get(), &pcm, &bytes, p, static_cast<size_t>(end - p), &next);
    if (bytes == 0 || !pcm) break;
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(bytes, owed));
    if (eight_bit) {
      for (uint32_t i = 0; i < take / 2; ++i)
        dst[written + i] = static_cast<uint8_t>((static_cast<uint16_t>(pcm[i]) >> 8) ^ 0x80);
      written += take / 2;
    } else {
      std::memcpy(dst + written, pcm, take);
      written += take;
    }
    owed -= take;
    p = next;
  }
  return written;
}

void QuabTrackReaderClose(QuabTrackReader* reader) { delete reader; }

}  // namespace mox::quab
