/*
 * Implements the exported graphics output handle. OGFileCreate picks the output kind from the
 * name's extension and sets up one of two outputs: a still series, whose frames are named through
 * a printf pattern and saved on a StillQueue, or a movie written to the name plus ".tmp" by a Flic
 * or AVI MovieWriter. OGFilePut converts each caller frame to a Picture of the output depth and
 * hands it on, and OGFilePutSoundAmount and OGFilePutSound feed an AVI sound track. OGFileClose
 * waits for the stills or finishes the movie and renames it into place, then frees both the OGFile
 * and its OGFileState, so the handle must not be used after that call.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "mediaio/ogfile/output_writers.hpp"
#include "mediaio/ogfile/still_queue.hpp"
#include "moxtools/ogfile.h"
#include "moxtools/switches.h"
#include "platform/profile.hpp"

// Private half of an OGFile, reached through out->state. OGFileCreate sets exactly one of movie
// and stills; the other stays null.
struct OGFileState {
  std::unique_ptr<mox::mediaio::MovieWriter> movie;
  std::unique_ptr<mox::mediaio::StillQueue> stills;
  std::string name;           // the output name (movies)
  std::string temp;           // where a movie is written until it is complete
  uint64_t series_capacity = 0;  // frames a still series can name
  // The first and last series names written so far, used for the description text.
  std::string first, last;
  // Set once the AVI sound track has started, so StartSound runs only on the first
  // OGFilePutSoundAmount call.
  bool sound = false;
};

namespace {

using namespace mox::mediaio;

constexpr const char* kUnsupported = "Unsupported output file type or color depth.";

void Say(MOXMessageFn message, int32_t kind, const std::string& text) {
  if (message) message(text.c_str(), kind);
}

// Only a dot in the last path component counts, so "dir.x/file" has no extension and gives -1. The
// extension is compared upper-cased, so ".jpeg" and ".JPG" both give OGFILE_JPG.
int32_t KindOf(const std::string& name) {
  const size_t slash = name.rfind('/'), dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return -1;
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const struct {
    const char* ext;
    int32_t kind;
  } kKinds[] = {{".FLC", OGFILE_FLC}, {".BMP", OGFILE_BMP}, {".JPG", OGFILE_JPG}, {".JPEG", OGFILE_JPG},
                {".TGA", OGFILE_TGA}, {".TIF", OGFILE_TIF}, {".TIFF", OGFILE_TIF}, {".PCX", OGFILE_PCX},
                {".GIF", OGFILE_GIF}, {".PNG", OGFILE_PNG}, {".AVI", OGFILE_AVI}};
  for (const auto& k : kKinds) {
    if (ext == k.ext) return k.kind;
  }
  return -1;
}

// The number field of a series of n frames: wide enough for the largest number, none for one frame.
int FieldWidth(uint32_t frames) {
  if (frames >= 10000) return 5;
  if (frames >= 1000) return 4;
  if (frames >= 100) return 3;
  if (frames >= 10) return 2;
  return frames >= 2 ? 1 : 0;
}

// The pattern from OGFileCreate has room for the digits in the extra 16 bytes. A one-frame series
// has no conversion in its pattern, so n is not used.
std::string SeriesName(const OGFile& out, uint32_t n) {
  std::vector<char> text(sizeof out.pattern + 16);
  std::snprintf(text.data(), text.size(), out.pattern, static_cast<int>(n));
  return text.data();
}

// OGFILE_OVERWRITE skips the question; otherwise overwrite() decides. A refusal is reported as an
// empty MOX_MESSAGE_REFUSED message.
bool MayWrite(const std::string& name, uint32_t flags, MOXMessageFn message) {
  if ((flags & OGFILE_OVERWRITE) || overwrite(name.c_str(), flags & OGFILE_QUIET_TYPE)) return true;
  Say(message, MOX_MESSAGE_REFUSED, "");
  return false;
}

// The caller's frame as a picture of the output's depth.
bool FrameToPicture(const OGFile& out, const uint8_t* frame, const uint8_t* palette, Picture* p) {
  // Source rows are read out.pitch bytes apart and written at the picture's own pitch.
  const uint32_t w = static_cast<uint32_t>(out.width), h = static_cast<uint32_t>(out.height);
  const bool indexed_in = palette != nullptr;
  const bool indexed_out = out.depth == 8;
  if (indexed_out && !indexed_in) return false;  // 32-bit pixels into an 8-bit output: nothing to map them to
  if (!p->Resize(w, h, indexed_out)) return false;
  // The palette is 256 three-byte entries, 768 bytes.
  if (indexed_in) std::memcpy(p->palette.data(), palette, 768);
  p->source_bits = indexed_in ? 8 : 24;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(y) * static_cast<size_t>(out.pitch);
    uint8_t* dst = p->pixels.data() + static_cast<size_t>(y) * p->pitch();
    if (indexed_out) {
      std::memcpy(dst, row, w);
    } else if (indexed_in) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* rgb = palette + 3 * size_t{row[x]};
        dst[4 * x] = rgb[2];
        dst[4 * x + 1] = rgb[1];
        dst[4 * x + 2] = rgb[0];
        dst[4 * x + 3] = 0xFF;
      }
    } else {
      std::memcpy(dst, row, size_t{w} * 4);
      for (uint32_t x = 0; x < w; ++x) dst[4 * x + 3] = 0xFF;
    }
  }
  return true;
}

// Moves a finished file into place; rename(2) replaces the old one in one step.
bool Publish(const std::string& temp, const std::string& name, MOXMessageFn message) {
  if (std::rename(temp.c_str(), name.c_str()) == 0) return true;
  Say(message, MOX_MESSAGE_ERROR,
      "Couldn't replace " + name + " (" + std::strerror(errno) + "); the new file is " + temp + ".");
  return false;
}

// Failures of the series' writer threads, said on the caller's thread.
void ReportFailures(OGFile* out) {
  for (const std::string& text : out->state->stills->TakeFailures()) {
    Say(out->message, MOX_MESSAGE_ERROR, text);
    out->error = 1;
  }
}

}  // namespace

OGFile* OGFileCreate(void* window, const char* name, uint32_t frame_count, uint32_t rate_num, uint32_t rate_den,
                     int32_t width, int32_t height, int32_t pitch, MOXMessageFn message, uint32_t flags,
                     uint32_t depth) {
  (void)window;
  // A null name, or a side not above 0 or above kMaxPictureSide, is refused without a message.
  if (!name || width <= 0 || height <= 0 || width > static_cast<int32_t>(kMaxPictureSide) ||
      height > static_cast<int32_t>(kMaxPictureSide)) {
    return nullptr;
  }
  try {
    const std::string file = name;
    // Any of the low three bits of depth asks for 8-bit output.
    const bool eight_bit = (depth & 7) != 0;
    const int32_t kind = KindOf(file);
    // Flic, PCX and GIF outputs take only 8-bit frames.
    const bool unsupported = kind < 0 || (kind == OGFILE_FLC && !eight_bit) ||
                             ((kind == OGFILE_PCX || kind == OGFILE_GIF) && !eight_bit);
    if (unsupported) {
      if (!(flags & OGFILE_QUIET_TYPE)) Say(message, MOX_MESSAGE_ERROR, kUnsupported);
      return nullptr;
    }
    auto state = std::make_unique<OGFileState>();
    auto out = std::make_unique<OGFile>();
    out->kind = kind;
    out->width = width;
    out->height = height;
    out->pitch = pitch;
    out->frame_count = frame_count;
    out->rate_num = rate_num;
    out->rate_den = rate_den;
    // TGA and JPEG outputs are 24-bit even when 8-bit output was asked for.
    out->depth = eight_bit && kind != OGFILE_TGA && kind != OGFILE_JPG ? 8 : 24;
    out->message = message;
    // Example: "out%.bmp" with 120 frames becomes the pattern "out%%%03i.bmp", which names
    // out%000.bmp to out%119.bmp. The "%" in the name is doubled so that printf keeps it. KindOf
    // has already made sure a dot exists.
    if (StillSaver save = SaverFor(kind)) {
      const size_t dot = file.rfind('.');
      const int field = FieldWidth(frame_count);
      std::string escaped;
      for (char c : file.substr(0, dot)) escaped += c == '%' ? std::string("%%") : std::string(1, c);
      escaped += field ? "%0" + std::to_string(field) + "i" : "";
      escaped += file.substr(dot);
      std::snprintf(out->pattern, sizeof out->pattern, "%s", escaped.c_str());
      // series_capacity is 10 to the power of the field width: 1000 for a three-digit field, and 1
      // for a one-frame series with no field.
      state->series_capacity = 1;
      for (int i = 0; i < field; ++i) state->series_capacity *= 10;
      StillSaveOptions options;
      // The JPEG quality comes from the profile, defaults to 100 and is clamped to 1..100.
      options.jpeg_quality = std::clamp(mox::platform::profile_get_int("Moxtools", "JPEGLevel", 100), 1, 100);
      state->stills = std::make_unique<StillQueue>(save, options);
      // Only the series' first name is checked here. OGFilePut writes later names without asking.
      const std::string first = SeriesName(*out, 0);
      if (!MayWrite(first, flags, message)) return nullptr;
      std::snprintf(out->description, sizeof out->description, "%s", first.c_str());
    } else {
      // The movie is written to the name plus ".tmp" and is renamed over the real name only at
      // OGFileClose. An existing file therefore stays whole until the new one is complete.
      if (!MayWrite(file, flags, message)) return nullptr;
      std::snprintf(out->pattern, sizeof out->pattern, "%s", file.c_str());
      std::snprintf(out->description, sizeof out->description, "%s", file.c_str());
      MovieRequest request;
      request.name = file + ".tmp";
      request.width = static_cast<uint32_t>(width);
      request.height = static_cast<uint32_t>(height);
      request.rate = {rate_num, rate_den};
      request.frame_count = frame_count;
      request.eight_bit = out->depth == 8;
      std::string error;
      state->movie = kind == OGFILE_FLC ? CreateFlicWriter(request, &error) : CreateAviWriter(request, &error);
      if (!state->movie) {
        Say(message, MOX_MESSAGE_ERROR,
            kind == OGFILE_FLC ? "Error creating the output flic." : "Error creating the output AVI file.");
        return nullptr;
      }
      state->name = file;
      state->temp = request.name;
    }
    // Both objects are handed over only once every step has succeeded. Any earlier return frees
    // them through their unique_ptrs.
    out->state = state.release();
    return out.release();
  } catch (const std::bad_alloc&) {
    Say(message, MOX_MESSAGE_ERROR, "Out of memory.");
    return nullptr;
  }
}

// A frame that cannot be converted, or that the series cannot name, sets out->error and does not
// advance next_frame. A movie frame that the writer rejects still advances it.
void OGFilePut(OGFile* out, const void* frame, const uint8_t* palette) {
  if (!out || !out->state || !frame) return;
  OGFileState& st = *out->state;
  Picture p;
  if (!FrameToPicture(*out, static_cast<const uint8_t*>(frame), palette, &p)) {
    out->error = 1;
    return;
  }
  if (st.stills) {
    // A series that cannot name another frame refuses it rather than overwrite one.
    if (out->next_frame >= st.series_capacity) {
      out->error = 1;
      return;
    }
    const std::string name = SeriesName(*out, out->next_frame);
    st.stills->Add(std::move(p), name);
    // Failures of earlier pictures, reported now on the caller's thread.
    ReportFailures(out);
    if (st.first.empty()) st.first = name;
    st.last = name;
    // The description becomes "a.bmp" after one frame and "a.bmp to c.bmp" after more.
    if (st.first == st.last) {
      std::snprintf(out->description, sizeof out->description, "%s", name.c_str());
    } else {
      std::snprintf(out->description, sizeof out->description, "%s to %s", st.first.c_str(), st.last.c_str());
    }
  } else if (!st.movie->Put(p)) {
    out->error = 1;
  }
  ++out->next_frame;
}

// Only AVI outputs take sound; other kinds get 0. The track starts on the first call with that
// call's format, and the format arguments of later calls are not used. The result is what the
// writer says is owed for next_frame frames.
uint32_t OGFilePutSoundAmount(OGFile* out, uint32_t rate, uint32_t bits, uint32_t channels) {
  if (!out || !out->state || out->kind != OGFILE_AVI) return 0;
  OGFileState& st = *out->state;
  if (!st.sound) {
    if (!st.movie->StartSound(rate, bits, channels)) {
      Say(out->message, MOX_MESSAGE_ERROR, "Error creating the output sound track.");
      out->error = 1;
      return 0;
    }
    st.sound = true;
  }
  return st.movie->SoundOwed(out->next_frame);
}

// Ignored until OGFilePutSoundAmount has started the track.
void OGFilePutSound(OGFile* out, const void* samples, uint32_t bytes) {
  if (!out || !out->state || !out->state->sound || !samples) return;
  if (!out->state->movie->PutSound(static_cast<const uint8_t*>(samples), bytes)) out->error = 1;
}

// For a series, close waits for every picture, reports its failures and takes the byte total from
// the queue. For a movie, the total is the file's size only if Finish and the rename both succeed,
// and 0 otherwise. The temporary file is removed when Finish fails.
uint64_t OGFileClose(OGFile* out) {
  if (!out) return 0;
  if (out->state && out->state->stills) {
    out->state->stills->Finish();
    ReportFailures(out);
    out->total_bytes = out->state->stills->bytes();
  }
  uint64_t total = out->total_bytes;
  if (out->state && out->state->movie) {
    OGFileState& st = *out->state;
    std::string error;
    uint64_t bytes = 0;
    if (!st.movie->Finish(&bytes, &error)) {
      Say(out->message, MOX_MESSAGE_ERROR, "Couldn't write " + st.name + ": " + error);
      std::remove(st.temp.c_str());
      total = 0;
    } else if (!Publish(st.temp, st.name, out->message)) {
      total = 0;
    } else {
      total = bytes;
    }
  }
  // Deleting the state destroys the StillQueue, which joins its threads.
  delete out->state;
  delete out;
  return total;
}
