/*
 * Turns a requested name into an open graphics record. OpenGraphics first lets a media list
 * resolve the name: a list of several entries goes to OpenList, while a single entry lends its
 * name and, when the request has none, its start and end. Probe then tries the readers in a fixed
 * order and returns the first frame source that accepts the file, along with its kind. MakeRecord
 * derives the scaled size, window, depth, frame selection, rates and output buffer from that
 * source and the request, then hands the source to the record's state. OpenList opens every entry
 * once to gather totals, then builds a record whose entries are opened again one at a time as
 * frames are read.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "mediaio/avi_video/avi_video_source.hpp"
#include "mediaio/flic/flic_source.hpp"
#include "mediaio/gfile/frame_sources.hpp"
#include "mediaio/rawframes/raw_frames.hpp"
#include "mediaio/stills/stills.hpp"
#include "mediaio/stills_lib/stills_lib.hpp"
#include "mediaio/y4m/y4m_source.hpp"
#include "mediaio/gfile/gfile_state.hpp"
#include "mediaio/riff/riff_reader.hpp"
#include "mediaio/riff/wav.hpp"
#include "moxtools/sfile.h"
#include "moxtools/switches.h"

namespace mox::mediaio {
namespace {

// The buffer holds the format plus the name; snprintf truncates the text if the format needs more
// room.
void Say(MOXMessageFn message, int32_t kind, const char* format, const std::string& name) {
  if (!message) return;
  std::vector<char> text(std::strlen(format) + name.size() + 1);
  std::snprintf(text.data(), text.size(), format, name.c_str());
  message(text.data(), kind);
}

// Only regular files count; a missing path or a directory gives false.
bool Exists(const std::string& name) {
  struct stat st{};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasExtension(const std::string& name) { return ::HasExtension(name.c_str()) != nullptr; }

// A name without an extension gets the probe's own.
std::string Supplied(const std::string& name, const char* extension) {
  return HasExtension(name) ? name : name + extension;
}

uint64_t FileBytes(const std::string& name) {
  struct stat st{};
  return ::stat(name.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool IsWav(const std::string& name) {
  riff::RiffReader reader;
  riff::WavInfo info;
  // The name counts as a WAV file only when the RIFF reader opens it and ParseWav accepts it.
  return reader.open(name.c_str()) && riff::ParseWav(reader, &info, nullptr);
}

struct Found {
  std::unique_ptr<FrameSource> source;
  int32_t kind = 0;
  const char* kind_name = "";
};

// A sound file shown as a 4 x 4 picture per fifteenth of a second.
Found SoundOnly(const std::string& name) {
  // Opened with all settings zero only to read the remaining byte count and the bytes per second;
  // for example, 44100 frames per second of 4 bytes each give 176400. The sound file is closed
  // again before returning.
  SFile* s = SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  if (!s) return {};
  const uint64_t bytes = s->bytes_left;
  const uint64_t per_second = uint64_t(s->src_rate) * uint32_t(s->src_bytes_per_frame);
  SFileClose(s);
  return {SoundOnlyFrames(bytes, per_second), GFILE_SOUND_ONLY, "Sound-only"};
}

// A still picture through its probe (header only; at most 4096 x 4096) and its loader.
struct StillFormat {
  int32_t kind;
  const char* kind_name;
  const char* extension;
  bool (*probe)(const std::string&, StillInfo*);
  bool (*load)(const std::string&, bool, Picture*, std::string*);
};

constexpr uint32_t kMaxStillSide = 4096;

Found TryStill(const StillFormat& f, const std::string& name, uint32_t flags) {
  const std::string file = Supplied(name, f.extension);
  StillInfo info;
  // Zero or oversized sides reject the file here, so the later probes still get their turn.
  if (!Exists(file) || !f.probe(file, &info) || info.width == 0 || info.height == 0 || info.width > kMaxStillSide ||
      info.height > kMaxStillSide) {
    return {};
  }
  // Alpha is kept only when GFILE_QUICKTIME_FIRST is set and the probe found an alpha channel.
  const bool alpha = (flags & GFILE_QUICKTIME_FIRST) != 0 && info.has_alpha;
  // The lambda copies the format and the path, so the deferred load does not depend on this call's
  // locals.
  auto load = [f, file, alpha](Picture* out, std::string* error) { return f.load(file, alpha, out, error); };
  return {StillFrames(info.width, info.height, info.source_bits, alpha, load), f.kind, f.kind_name};
}

bool IsJpegCandidate(const std::string& name) {
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Example: a 2 MB file, or one ending in .MOV (compared case-insensitively), is not tried as
  // JPEG; a missing file measures 0 bytes and still passes.
  return FileBytes(name) < 1500000 && ext != ".mov" && ext != ".qt";
}

// Our reader reaches every frame of a large AVI file through its extended index; only a file of
// 2 GB or more whose frames it could not all find gets the warning, which the user may answer by
// cancelling.
constexpr const char* kLargeAvi =
    "This AVI file is larger than 2 GB.\n\nWindows will not read AVI files larger than 2 GB, and will crash when the\n"
    "Moxtools asks it to decompress the first frame past the 2 GB limit.\n\nYou should re-create this file in a "
    "format that supports greater than 2 GB files\n(like QuickTime) or use a series of still images.\n\nThe "
    "Moxtools will try to use the file anyway unless you cancel the operation...";

Found TryAvi(const std::string& name, MOXMessageFn message, bool* cancelled) {
  const std::string file = Supplied(name, ".avi");
  if (!Exists(file)) return {};
  AviVideoError why = AviVideoError::kNone;
  std::string error;
  auto avi = AviVideoSource::Open(file, &why, &error);
  if (!avi) return {};
  // 2 << 30 is 2147483648 bytes. Cancelling needs all four conditions: that size or more, frames
  // missing from the index, a callback, and a non-zero answer from it.
  if (avi->file_bytes() >= (uint64_t{2} << 30) && !avi->all_frames_found() && message &&
      message(kLargeAvi, MOX_MESSAGE_WARNING) != 0) {
    *cancelled = true;
    return {};
  }
  return {std::move(avi), GFILE_AVI, "AVI"};
}

// The probes in their order.
Found Probe(const std::string& name, uint32_t flags, MOXMessageFn message, bool* cancelled) {
  // Y4M and Flic get the name as given; the other probes add their own extension to a bare name.
  if (auto y = y4m::Y4mSource::Open(name)) return {std::move(y), GFILE_Y4M, "Y4M"};
  const std::string wav = Supplied(name, ".wav");
  if (Exists(wav) && IsWav(wav)) return SoundOnly(wav);
  if (auto f = flic::FlicSource::Open(name)) return {std::move(f), GFILE_FLIC, "Flic"};
  if (auto k = OpenKivoFrames(Supplied(name, ".kvo"))) return {std::move(k), GFILE_KIVO, "Kivo"};
  if (auto q = OpenQuabFrames(Supplied(name, ".qab"))) return {std::move(q), GFILE_QUAB, "Quab"};
  static const StillFormat kOwn[] = {{GFILE_RLA, "RLA still image", ".rla", ProbeRla, LoadRla},
                                     {GFILE_BMP, "BMP still image", ".bmp", ProbeBmp, LoadBmp},
                                     {GFILE_PCX, "PCX still image", ".pcx", ProbePcx, LoadPcx},
                                     {GFILE_TGA, "TGA still image", ".tga", ProbeTga, LoadTga}};
  for (const StillFormat& f : kOwn) {
    if (Found found = TryStill(f, name, flags); found.source) return found;
  }
  static const StillFormat kPng{GFILE_PNG, "PNG still image", ".png", ProbePng, LoadPng};
  static const StillFormat kTif{GFILE_TIF, "TIF still image", ".tif", ProbeTiff, LoadTiff};
  static const StillFormat kJpeg{GFILE_JPEG, "JPEG still image", ".jpg", ProbeJpeg, LoadJpeg};
  static const StillFormat kGif{GFILE_GIF, "GIF still image", ".gif", ProbeGif, LoadGif};
  if (Found f = TryStill(kPng, name, flags); f.source) return f;
  // AVI is tried between PNG and TIF, and a cancel from its warning ends the probing with an empty
  // result.
  if (Found f = TryAvi(name, message, cancelled); f.source || *cancelled) return f;
  if (Found f = TryStill(kTif, name, flags); f.source) return f;
  if (IsJpegCandidate(Supplied(name, ".jpg"))) {
    if (Found f = TryStill(kJpeg, name, flags); f.source) return f;
  }
  if (Found f = TryStill(kGif, name, flags); f.source) return f;
  // Any file the sound reader opens becomes sound-only before the raw-frame reader is tried last.
  if (Found s = SoundOnly(name); s.source) return s;
  if (auto r = RawFramesSource::Open(Supplied(name, ".raw"))) return {std::move(r), GFILE_RAW_FRAMES, ""};
  return {};
}

GFile* MakeRecord(const GraphicsRequest& r, Found found, const std::string& name, uint64_t file_bytes) {
  FrameSource& src = *found.source;
  const uint32_t sw = src.width(), sh = src.height();
  const Size scaled = ScaledSize(sw, sh, r.requested_width, r.requested_height, r.flags & GFILE_HALVE_WIDTH,
                                 r.flags & GFILE_HALVE_HEIGHT);
  const int64_t ww = r.window_width > 0 ? r.window_width : scaled.width;
  const int64_t wh = r.window_height > 0 ? r.window_height : scaled.height;
  // Records without any analysis mode bits deliver 32-bit pixels; the others deliver 8-bit
  // indices.
  const bool truecolour = (r.flags & GFILE_ANALYSIS_MASK) == 0;
  // A zero scaled width, or a window side above kMaxPictureSide, fails before anything is
  // allocated.
  if (scaled.width == 0 || ww > kMaxPictureSide || wh > kMaxPictureSide) {
    Say(r.message, MOX_MESSAGE_ERROR, kErrorOpeningFile, name);
    return nullptr;
  }
  const bool resized = scaled.width != sw || scaled.height != sh;
  // Depths round to 8, 16, 32 or 24: for example, 4 becomes 8 and 15 becomes 24. A resized source
  // is recorded as 32 bits whatever its depth was.
  const uint32_t bits = src.source_bits() <= 8 ? 8 : src.source_bits() == 16 ? 16 : src.source_bits() == 32 ? 32 : 24;
  auto state = std::make_unique<GFileState>();
  auto* g = new GFile{};
  std::snprintf(g->name, sizeof g->name, "%s", name.c_str());
  std::snprintf(g->kind_name, sizeof g->kind_name, "%s", found.kind_name);
  g->truecolour = truecolour;
  g->kind = found.kind;
  g->source_width = static_cast<int32_t>(sw);
  g->source_height = static_cast<int32_t>(sh);
  g->scaled_width = static_cast<int32_t>(scaled.width);
  g->scaled_height = static_cast<int32_t>(scaled.height);
  g->window_width = static_cast<int32_t>(ww);
  g->window_height = static_cast<int32_t>(wh);
  g->window_x = r.window_x;
  g->window_y = r.window_y;
  g->requested_width = r.requested_width;
  g->requested_height = r.requested_height;
  g->has_sound = src.has_sound();
  g->has_alpha = src.has_alpha();
  g->flags = r.flags;
  g->filter = r.flags & GFILE_FILTER_LINEAR ? 1 : r.flags & GFILE_FILTER_BOX ? 2 : 0;
  g->bits_per_pixel = static_cast<int32_t>(resized ? 32 : bits);
  g->file_bytes = file_bytes;
  g->message = r.message;
  g->palette_first = r.palette_first;
  g->palette_count = r.palette_count;
  // Reserved entries are capped at half the count, rounded up, and taken from it: a count of 256
  // with 200 reserved gives 128 reserved and 128 left.
  g->palette_reserved = std::min(r.palette_reserved, (r.palette_count + 1) / 2);
  g->palette_count -= g->palette_reserved;
  g->palette_mode = r.palette_mode;
  g->palette_source_mode = r.palette_source_mode;
  g->frames_per_palette = r.frames_per_palette == 0 ? 65536 : r.frames_per_palette;
  std::snprintf(g->palette_file, sizeof g->palette_file, "%s", r.palette_file.c_str());
  std::snprintf(g->title, sizeof g->title, "%s", r.title.empty() ? "Processing" : r.title.c_str());

  // The selection comes first because the rates are settled over its frame count.
  state->selection = SelectFrames(r.start, r.end, src.frame_count());
  state->rates = SettleRates(src.rate(), r.input, r.output, state->selection.frames);
  g->frames = state->selection.frames;
  g->first_frame = static_cast<int32_t>(state->selection.first);
  g->output_frames = state->rates.output_frames;
  g->frame_time = state->rates.frame_time;
  g->source_num = state->rates.source.num;
  g->source_den = state->rates.source.den;
  g->input_num = state->rates.input.num;
  g->input_den = state->rates.input.den;
  g->output_num = state->rates.output.num;
  g->output_den = state->rates.output.den;
  // Rows are rounded up to a multiple of 4 bytes: an 8-bit window 641 pixels wide gets a pitch of
  // 644.
  g->output_pitch = static_cast<int32_t>((ww * (truecolour ? 4 : 1) + 3) / 4 * 4);
  state->output.assign(static_cast<size_t>(g->output_pitch) * static_cast<size_t>(wh), 0);
  // output points into the state's buffer, so it stays valid only while the state lives.
  g->output = state->output.data();
  state->source = std::move(found.source);
  state->request = r;
  g->state = state.release();
  return g;
}

// The list's entries opened once each: the largest size and depth, the first rate, sound and alpha
// when any entry has them, the sum of frames and bytes.
GFile* OpenList(const GraphicsRequest& r, std::unique_ptr<MediaList> list) {
  GraphicsRequest entries = r;
  // Entries are opened with their names taken as given and with no window, so each one reports its
  // whole scaled frame.
  entries.name_is_final = true;
  entries.window_x = entries.window_y = entries.window_width = entries.window_height = 0;
  entries.message = r.message;
  int32_t width = 0, height = 0, bits = 8;
  bool sound = false, alpha = false;
  uint64_t frames = 0, bytes = 0;
  FrameRate input, output;
  MediaEntry e;
  bool first = true;
  while (list->Next(&e)) {
    Say(r.message, MOX_MESSAGE_PROGRESS, kOpeningEntry, e.name);
    GraphicsRequest one = entries;
    one.name = e.name;
    one.start = e.has_start ? e.start : 0;
    one.end = e.has_end ? e.end : 0;
    GFile* g = OpenGraphics(one);
    // Any entry that fails to open makes the whole list fail.
    if (!g) return nullptr;  // the entry has said why
    // The first entry's rates are imposed on every later entry, so all entries count frames at one
    // rate.
    if (first) {
      input = {g->input_num, g->input_den};
      output = {g->output_num, g->output_den};
      entries.input = input;
      entries.output = output;
      first = false;
    }
    width = std::max(width, g->scaled_width);
    height = std::max(height, g->scaled_height);
    bits = std::max(bits, g->bits_per_pixel);
    sound |= g->has_sound != 0;
    alpha |= g->has_alpha != 0;
    frames += g->output_frames;
    bytes += g->file_bytes;
    GFileClose(g);
  }
  // An empty list, or one whose entries give no frames, is an error.
  if (frames == 0) {
    if (r.message) r.message(kNoFilesInList, MOX_MESSAGE_ERROR);
    return nullptr;
  }
  list->Rewind();
  // The list shows every entry in its window, at the largest entry size.
  Found found{SoundOnlyFrames(0, 0), GFILE_LIST, "List"};
  // A sound-only source of no bytes only lets MakeRecord build the record; its sizes and depth are
  // overwritten below, and it is released once the totals are set.
  GraphicsRequest shown = r;
  shown.requested_width = width;
  shown.requested_height = height;
  shown.input = shown.output = output;
  GFile* g = MakeRecord(shown, std::move(found), r.name, bytes);
  if (!g) return nullptr;
  g->source_width = width;
  g->source_height = height;
  g->scaled_width = width;
  g->scaled_height = height;
  g->requested_width = r.requested_width;
  g->requested_height = r.requested_height;
  g->bits_per_pixel = bits;
  g->has_sound = sound;
  g->has_alpha = alpha;
  // The list's own start and end select among the frames of all its entries.
  const FrameSelection selection =
      SelectFrames(r.start, r.end, static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)));
  g->frames = g->output_frames = selection.frames;
  g->first_frame = static_cast<int32_t>(selection.first);
  // Frames before the selection's first are read from the entries and dropped before any frame is
  // shown.
  g->state->list_skip = selection.first;
  g->state->source.reset();
  g->state->list = std::move(list);
  // Entries opened while frames are read get no message callback.
  entries.message = nullptr;
  g->state->entry_request = entries;
  return g;
}

}  // namespace

GFile* OpenGraphics(const GraphicsRequest& request) {
  GraphicsRequest r = request;
  if (!r.name_is_final) {
    std::string problem;
    std::unique_ptr<MediaList> list = MediaList::Open(r.name, &problem);
    if (!list) {
      Say(r.message, MOX_MESSAGE_ERROR, kErrorOpeningFile, problem);
      return nullptr;
    }
    if (!list->IsSingleFile()) return OpenList(r, std::move(list));
    MediaEntry single;
    if (list->Next(&single)) {
      r.name = single.name;
      // A single entry's start and end apply only when the request left them at 0.
      if (single.has_start && r.start == 0) r.start = single.start;
      if (single.has_end && r.end == 0) r.end = single.end;
    }
  }
  // A name with an extension must exist exactly as given, except for "-"; a bare name goes on to
  // the probes, which add extensions.
  if (r.name != "-" && HasExtension(r.name) && !Exists(r.name)) {
    Say(r.message, MOX_MESSAGE_ERROR, kErrorOpeningFile, r.name);
    return nullptr;
  }
  bool cancelled = false;
  Found found = Probe(r.name, r.flags, r.message, &cancelled);
  if (cancelled) return nullptr;
  if (!found.source) {
    Say(r.message, MOX_MESSAGE_ERROR, kErrorOpeningFile, r.name);
    return nullptr;
  }
  // The byte count is taken from the name as given, so a bare name whose probe added an extension
  // counts as 0 bytes.
  return MakeRecord(r, std::move(found), r.name, FileBytes(r.name));
}

}  // namespace mox::mediaio
