/*
 * Runs one conversion. Convert resets the thread-local relay and stop flag, then calls
 * ConvertFrames for pictures or ConvertSound for sound alone, and times the call. Both paths open
 * the input first, then check every output name against the input's files with OutputsAllowed
 * before anything is created. Movie and WAV outputs are written under WorkName's name and renamed
 * over the output by Publish only when complete; every failure path after creation removes that
 * work file. ConvertFrames interleaves sound into AVI output through FeedSound before each frame
 * and once after the last; the stop flag is checked by ConvertSound after each block and by
 * ConvertFrames when a frame cannot be read.
 */
#include "tools/quabconv/core/convert.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "mediaio/list/media_list.hpp"
#include "moxtools/gfile.h"
#include "moxtools/ogfile.h"
#include "moxtools/sfile.h"
#include "moxtools/switches.h"
#include "tools/quabconv/core/wav_out.hpp"

namespace mox::quabconv {
namespace {

// The caller's message function, and whether it asked to stop. The libraries take a plain function
// pointer, so the conversion's own one reaches the caller's through this (one conversion per thread).
thread_local MOXMessageFn t_message = nullptr;
thread_local bool t_stopped = false;

// Forwards each library message to the caller. A nonzero answer counts as a stop request only for
// progress reports, so answering a warning or error never stops the conversion.
uint8_t Relay(const char* text, int32_t kind) {
  const uint8_t answer = t_message ? t_message(text, kind) : 0;
  if (answer && kind == MOX_MESSAGE_PROGRESS) t_stopped = true;
  return answer;
}

void Progress(const std::string& text) { Relay(text.c_str(), MOX_MESSAGE_PROGRESS); }

// Deleters that let unique_ptr close the library handles on every early return.
struct GFileCloser {
  void operator()(GFile* g) const { GFileClose(g); }
};
struct SFileCloser {
  void operator()(SFile* s) const { SFileClose(s); }
};
using GFilePtr = std::unique_ptr<GFile, GFileCloser>;
using SFilePtr = std::unique_ptr<SFile, SFileCloser>;

using FileId = std::pair<dev_t, ino_t>;

// Identifies a file by device and inode, so one file reached through different names compares
// equal. False when stat fails, as for an output that does not exist yet.
bool IdOf(const std::string& name, FileId* id) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// Every file the conversion reads: the input (or the entries of its list or sequence) and the
// palette file.
std::set<FileId> InputFiles(const Settings& s) {
  std::set<FileId> ids;
  FileId id;
  // The input and the palette file are each recorded themselves and, when MediaList can open them
  // as a list, so is every entry; names that cannot be stat'ed are skipped.
  for (const std::string& name : {s.input, s.palette_file}) {
    if (name.empty()) continue;
    if (IdOf(name, &id)) ids.insert(id);
    std::unique_ptr<mediaio::MediaList> list = mediaio::MediaList::Open(name, nullptr);
    if (!list) continue;
    mediaio::MediaEntry entry;
    // Reads at most 1000000 entries from one list.
    for (int n = 0; n < 1000000 && list->Next(&entry); ++n)
      if (IdOf(entry.name, &id)) ids.insert(id);
  }
  return ids;
}

// The names graphics output gives a series of `frames` pictures: a number field as wide as the count
// of frames has digits (none for one picture), numbers from 0.
std::vector<std::string> SeriesNames(const std::string& name, uint32_t frames) {
  // Example: "out.png" with 300 frames gives a 3-digit field, so frame 7 becomes "out007.png" and
  // the last "out299.png"; 10 frames give "out00.png" to "out09.png".
  if (frames < 2) return {name};
  const size_t field = std::to_string(frames).size();
  const size_t dot = name.rfind('.');
  std::vector<std::string> names;
  names.reserve(frames);
  for (uint32_t n = 0; n < frames; ++n) {
    std::string number = std::to_string(n);
    // The min keeps the padding count from going below zero when the number already fills the
    // field.
    number.insert(0, field - std::min(number.size(), field), '0');
    names.push_back(name.substr(0, dot) + number + name.substr(dot));
  }
  return names;
}

// Refuses outputs that are inputs, then asks before replacing existing files (once).
bool OutputsAllowed(const Settings& s, const std::vector<std::string>& outputs, std::string* error) {
  // Names that do not exist yet are skipped, since they can be neither an input nor a file to
  // replace.
  const std::set<FileId> inputs = InputFiles(s);
  const std::string* existing = nullptr;
  for (const std::string& name : outputs) {
    FileId id;
    if (!IdOf(name, &id)) continue;
    if (inputs.count(id)) {
      *error = name + ": this is one of the input's files; choose another output name";
      return false;
    }
    // Only the first existing name is kept, so a whole series triggers a single overwrite
    // question.
    if (!existing) existing = &name;
  }
  // With /o the question is not asked at all.
  if (existing && !s.overwrite && !overwrite(existing->c_str(), 0)) {
    *error = *existing + ": exists and was not overwritten (/o overwrites)";
    return false;
  }
  return true;
}

// Where a movie or WAV file is made before it is renamed into place: beside it, with its extension.
std::string WorkName(const std::string& output) {
  // Example: "clip.avi" in process 1234 becomes "clip.part1234.avi"; the process ID keeps two runs
  // writing the same output apart.
  const size_t dot = output.rfind('.');
  return output.substr(0, dot) + ".part" + std::to_string(::getpid()) + output.substr(dot);
}

// On POSIX, rename replaces an existing output in one step. When it fails, the work file is
// removed so nothing is left beside the output.
bool Publish(const std::string& work, const std::string& output, std::string* error) {
  if (std::rename(work.c_str(), output.c_str()) == 0) return true;
  *error = output + ": cannot be replaced (" + std::strerror(errno) + ")";
  std::remove(work.c_str());
  return false;
}

// Returns 0 when the file cannot be stat'ed.
uint64_t FileBytes(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

SFilePtr OpenSound(const Settings& s, bool from_frames, std::string* error) {
  int32_t start = static_cast<int32_t>(s.sound_start), end = static_cast<int32_t>(s.sound_end);
  // Without times of its own the sound follows the frame range, so that it stays with the pictures.
  if (from_frames && start == 0 && s.start > 1) start = -s.start;
  if (from_frames && end == 0 && s.end > 0) end = -s.end;
  // The 64-bit byte offset is split into low and high 32-bit words: 0x100000010 passes 0x10 and 1.
  const uint64_t offset = static_cast<uint64_t>(s.raw_offset);
  SFilePtr sound(SFileOpen(s.input.c_str(), s.rate, s.bits, s.channels, start, end, s.track, s.RawFormat(),
                           static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32), Relay));
  if (!sound) *error = s.input + ": no sound could be read from it";
  return sound;
}

bool ConvertSound(const Settings& s, Result* result, std::string* error) {
  // The sound is opened before the output check, so an unreadable input is reported without asking
  // about overwriting.
  SFilePtr sound = OpenSound(s, false, error);
  if (!sound) return false;
  if (!OutputsAllowed(s, {s.output}, error)) return false;
  const std::string work = WorkName(s.output);
  WavOut wav;
  std::string why;
  if (!wav.Create(work, static_cast<uint32_t>(sound->out_rate), static_cast<uint32_t>(sound->out_bits),
                  static_cast<uint32_t>(sound->out_channels), &why)) {
    *error = s.output + ": " + why;
    return false;
  }
  // A buffer of one second of output, at least 4096 bytes: 44100 Hz 16-bit stereo (4 bytes a
  // frame) gives 176400 bytes.
  const uint32_t per_second = static_cast<uint32_t>(sound->out_rate * sound->out_bytes_per_frame);
  std::vector<uint8_t> buffer(std::max<uint32_t>(per_second, 4096));
  for (;;) {
    const int64_t got = SFileGet(sound.get(), buffer.data(), static_cast<int64_t>(buffer.size()));
    // A zero or negative count ends reading, and the WAV is finished with what was written so far.
    if (got <= 0) break;
    if (!wav.Put(buffer.data(), static_cast<size_t>(got), &why)) {
      *error = s.output + ": " + why;
      std::remove(work.c_str());
      return false;
    }
    // Seconds written so far are bytes divided by bytes per second; the max keeps a zero rate from
    // dividing by zero.
    Progress("Converting sound: " + std::to_string(wav.data_bytes() / std::max<uint32_t>(per_second, 1)) + " s...");
    // The work file is deleted, so any older output under the final name is left as it was.
    if (t_stopped) {
      *error = s.output + ": stopped; nothing written";
      std::remove(work.c_str());
      return false;
    }
  }
  // Finish rewrites the header with the real sizes; only after it succeeds is the file renamed
  // into place.
  if (!wav.Finish(&why)) {
    *error = s.output + ": " + why;
    std::remove(work.c_str());
    return false;
  }
  if (!Publish(work, s.output, error)) return false;
  // sound_bytes counts PCM data only, while bytes is the whole file including the header.
  result->sound_bytes = wav.data_bytes();
  result->bytes = FileBytes(s.output);
  result->description = s.output;
  return true;
}

// Hands the AVI output the sound it is owed now.
bool FeedSound(OGFile* out, SFile* sound, std::vector<uint8_t>* buffer, Result* result) {
  // Without sound, or once it has ended, there is nothing to hand over.
  if (!sound || sound->at_end) return true;
  // The output says how many bytes of sound it wants at this point, given the sound's format.
  uint32_t owed = OGFilePutSoundAmount(out, static_cast<uint32_t>(sound->out_rate),
                                       static_cast<uint32_t>(sound->out_bits),
                                       static_cast<uint32_t>(sound->out_channels));
  while (owed > 0 && !out->error) {
    // Each read asks for at most the buffer's size (64 KiB in ConvertFrames).
    const uint32_t ask = std::min<uint32_t>(owed, static_cast<uint32_t>(buffer->size()));
    const int64_t got = SFileGet(sound, buffer->data(), ask);
    if (got <= 0) break;
    OGFilePutSound(out, buffer->data(), static_cast<uint32_t>(got));
    result->sound_bytes += static_cast<uint64_t>(got);
    owed -= static_cast<uint32_t>(got);
    // A short read means the sound ran out, so the loop stops instead of asking again.
    if (static_cast<uint32_t>(got) < ask) break;
  }
  // Only an output error fails; sound that ends early leaves the rest of the movie silent.
  return !out->error;
}

bool ConvertFrames(const Settings& s, Result* result, std::string* error) {
  GFilePtr g(GFileOpen(s.input.c_str(), s.flags, static_cast<uint32_t>(s.input_num), s.input_den,
                       static_cast<uint32_t>(s.output_num), s.output_den, s.scaled_width, s.scaled_height,
                       s.window_x, s.window_y, s.window_width, s.window_height, s.start, s.end,
                       static_cast<uint32_t>(s.frames_per_palette), s.palette_first, s.colours, s.rotate,
                       s.palette_mode, s.palette_source_mode, s.palette_file.c_str(), "Converting", Relay));
  if (!g) {
    *error = s.input + ": cannot be read as a picture, a sequence or a movie";
    return false;
  }
  const OutputKind kind = KindOfOutput(s.output);
  const bool movie = kind != OutputKind::kStill;
  // Graphics input applies the frame range, to lists and sequences too.
  const uint32_t frames = std::max<uint32_t>(g->output_frames, 1);

  SFilePtr sound;
  // Sound goes only into AVI output, unless /n-1 turned it off, and only when asked for or the
  // input has some. For input that is sound only, its times are not tied to the frame range.
  if (kind == OutputKind::kAvi && s.sound && (s.sound_asked || g->has_sound)) {
    sound = OpenSound(s, g->kind != GFILE_SOUND_ONLY, error);
    if (!sound) return false;
  } else if (kind != OutputKind::kAvi && s.sound_asked && s.sound) {
    Relay((s.output + ": this kind of output holds no sound; it gets the pictures only").c_str(),
          MOX_MESSAGE_WARNING);
  }

  // A movie checks its one name; a series checks every numbered name SeriesNames gives for the
  // frame count.
  if (!OutputsAllowed(s, movie ? std::vector<std::string>{s.output} : SeriesNames(s.output, frames), error))
    return false;
  // Stills are written straight under their final names; only movies use a work name.
  const std::string target = movie ? WorkName(s.output) : s.output;
  const bool eight_bit = !g->truecolour;
  // OGFILE_OVERWRITE is passed because OutputsAllowed has already settled replacement. The last
  // argument asks for 8-bit output when the input gives paletted frames.
  OGFile* raw = OGFileCreate(nullptr, target.c_str(), frames, g->output_num, g->output_den, g->window_width,
                             g->window_height, g->output_pitch, Relay, OGFILE_OVERWRITE, eight_bit ? 1 : 0);
  if (!raw) {
    *error = s.output + ": cannot be created";
    return false;
  }
  struct OGFileCloser {
    void operator()(OGFile* o) const { OGFileClose(o); }
  };
  // out owns the handle; abandon and the final close release it first, so it is never closed
  // twice.
  std::unique_ptr<OGFile, OGFileCloser> out(raw);
  // A movie that fails or is stopped is finished under its work name and then deleted.
  auto abandon = [&](const std::string& why) {
    *error = why;
    if (movie) {
      OGFileClose(out.release());
      std::remove(target.c_str());
    }
    return false;
  };

  // 64 KiB for sound when there is any, else an empty buffer FeedSound never reads.
  std::vector<uint8_t> sound_buffer(sound ? 1u << 16 : 0);
  // Sound is fed before each frame so the movie's sound keeps pace with its pictures.
  while (result->frames < frames && !g->at_end) {
    if (!FeedSound(out.get(), sound.get(), &sound_buffer, result))
      return abandon(s.output + ": the sound could not be written");
    if (!GFileGet(g.get(), s.denoise, s.Soften(), s.contrast, s.brightness, s.gamma, s.black)) {
      // A failed read with the stop flag set is the caller's stop; otherwise it is reported with a
      // 1-based frame number.
      if (t_stopped) return abandon(s.output + ": stopped" + (movie ? "; nothing written" : ""));
      return abandon(s.input + ": frame " + std::to_string(result->frames + 1) + " could not be read");
    }
    // The palette is passed only for 8-bit frames.
    OGFilePut(out.get(), g->output, eight_bit ? g->palette : nullptr);
    if (out->error) {
      return abandon((movie ? s.output : std::string(out->description)) + ": frame " +
                     std::to_string(result->frames + 1) + " could not be written");
    }
    ++result->frames;
  }
  // A last feed hands over the sound owed for the final frame.
  if (!FeedSound(out.get(), sound.get(), &sound_buffer, result))
    return abandon(s.output + ": the sound could not be written");
  result->description = movie ? s.output : std::string(out->description);
  // OGFileClose gives the output's size in bytes, 0 meaning it could not be finished.
  const uint64_t bytes = OGFileClose(out.release());
  if (bytes == 0) {
    *error = s.output + ": could not be finished";
    if (movie) std::remove(target.c_str());
    return false;
  }
  // The movie is renamed into place only after a successful close.
  if (movie && !Publish(target, s.output, error)) return false;
  result->bytes = bytes;
  return true;
}

}  // namespace

bool Convert(const Settings& settings, MOXMessageFn message, Result* result, std::string* error) {
  *result = Result{};
  t_message = message;
  t_stopped = false;
  const auto begin = std::chrono::steady_clock::now();
  const bool ok = settings.video ? ConvertFrames(settings, result, error) : ConvertSound(settings, result, error);
  result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Cleared so no later library message reaches a callback from a finished conversion; t_stopped
  // is instead reset at the next start.
  t_message = nullptr;
  return ok;
}

}  // namespace mox::quabconv
