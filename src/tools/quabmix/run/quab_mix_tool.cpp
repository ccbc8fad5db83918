/*
 * Runs quabmix: StartMix reads the settings, ReadMovie lists the movie's track IDs and frame
 * count, and CheckOutput, given the output, both inputs and /o, refuses the run with a nonempty
 * answer. One track ID is then removed or filled from an SFile that QuabMix pulls through
 * ReadSound, looping the sound when /p is given. QuabMix writes the new movie and reports through
 * OnMix, whose frame total comes from g_frames as set by ReadMovie.
 */
#include "tools/quabmix/run/quab_mix_tool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "moxtools/quabmake.h"
#include "moxtools/sfile.h"
#include "quab/decode/reader/quab_reader.hpp"
#include "tools/mixing/mix_command.hpp"
#include "tools/mixing/mix_files.hpp"

namespace mox::tool {

// The help text shown for --help; StartMix is given it.
const ToolInfo kQuabMixInfo{
    "quabmix", "replaces, adds or removes audio tracks of a Quab file",
    "usage: quabmix \"VIDEO\" \"SOUND\" \"OUTPUT\" [switches]\n"
    "\n"
    "VIDEO is a Quab movie (\"name|offset\" for one stored inside another file); SOUND is any sound\n"
    "file, or - to remove the track; OUTPUT is the new movie (never one of the inputs).\n"
    "\n"
    "  /o      overwrite an existing output\n"
    "  /p      loop the sound to the end of the video\n"
    "  /lN     compression level: 0-99 DCT variant, 100-199 the other variant (default 4)\n"
    "  /tN     the track ID to replace, remove or add (default: the movie's first track, 1 when silent)\n"
    "  /fR     force the output's frame rate (15, 29.97, 30000;1001)\n"
    "  /nN     start the sound at frame N; /n-M after M ms of silence\n"
    "  /rN /b8 /b16 /c1 /c2   output sample rate, bits and channels (default: the input's)\n"
    "  /sN /eN start and end of the input in ms\n"
    "  /iN     input track of a movie used as the sound\n"
    "  /y1../y4 raw input as 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo;\n"
    "          /dN its sample rate (11025), /kN bytes to skip\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n"
    "Example: quabmix movie.qab music.wav New_movie.qab /l104 /t1 /r22050 /b16 /c2\n"};

namespace {

struct SFileCloser {
  void operator()(SFile* f) const { SFileClose(f); }
};

// Passed to QuabMix as the track's user pointer and read back in ReadSound.
struct Sound {
  SFile* file = nullptr;
  bool loop = false;
  bool ended = false;
};

// Fills the whole request when it can, resetting a looping sound at its end. A short count marks
// the sound ended, and every later call returns 0.
int32_t ReadSound(void*, void* user, void* buffer, int32_t bytes) {
  auto* s = static_cast<Sound*>(user);
  if (s->ended || bytes <= 0) return 0;
  int64_t done = 0;
  bool reset_empty = false;
  while (done < bytes) {
    const int64_t got = SFileGet(s->file, static_cast<uint8_t*>(buffer) + done, bytes - done);
    if (got > 0) {
      done += got;
      reset_empty = false;
      continue;
    }
    // A reset that yields nothing would loop forever: the sound ends there.
    if (!s->loop || reset_empty) break;
    SFileReset(s->file);
    reset_empty = true;
  }
  if (done < bytes) s->ended = true;
  return static_cast<int32_t>(done);
}

// The movie's frame count, for OnMix's progress line.
uint32_t g_frames = 0;

// Kind 1 is progress: the 0-based frame is shown from 1, and the caller's answer is returned to
// QuabMix. Every other kind is reported as an error, answering 0.
int32_t OnMix(int32_t kind, void* source, const char* text) {
  if (kind == 1) {
    const auto* p = static_cast<const QuabMixProgress*>(source);
    char line[96];
    std::snprintf(line, sizeof line, "Mixing frame %d of %u", p->frame + 1, g_frames);
    return Message(line, MOX_MESSAGE_PROGRESS);
  }
  Message(text, MOX_MESSAGE_ERROR);
  return 0;
}

// The movie's tracks (IDs in order) and frame count, or false after reporting why it cannot be read.
bool ReadMovie(const MixSettings& s, std::vector<uint32_t>* ids, uint32_t* frames) {
  // The descriptor is positioned at the offset of a movie stored inside another file before the
  // reader is handed it.
  const int fd = open(s.video.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error("\"" + s.video + "\": cannot open: " + std::strerror(errno));
    return false;
  }
  if (lseek(fd, s.video_offset, SEEK_SET) != s.video_offset) {
    close(fd);
    Error("\"" + s.video + "\": the offset " + std::to_string(s.video_offset) + " lies outside the file");
    return false;
  }
  quab::QuabHandle* h = quab::QuabReaderOpenFd(fd, 0);
  if (!h) {
    Error("\"" + s.video + "\": not a readable Quab movie: " + quab::QuabReaderError());
    close(fd);
    return false;
  }
  // IDs are kept in track order, so front() is the first track.
  for (uint32_t t = 0; t < h->tracks; ++t) ids->push_back(quab::QuabTrackId(h, t));
  *frames = h->frames;
  quab::QuabReaderClose(h);
  close(fd);
  return true;
}

}  // namespace

int RunQuabMix(int argc, char** argv) {
  const ToolInfo& info = kQuabMixInfo;
  MixSettings parsed;
  if (auto status = StartMix(info, argc, argv, Mixer::kQuab, &parsed)) return *status;
  const MixSettings& s = parsed;

  std::vector<uint32_t> ids;
  if (!ReadMovie(s, &ids, &g_frames)) return kFailed;
  if (std::string refuse = CheckOutput(s.output, {s.video, s.sound}, s.overwrite); !refuse.empty()) {
    Error(refuse);
    return kFailed;
  }
  // /t wins; otherwise the first track, or 1 for a movie with no tracks.
  const int32_t id = s.track ? *s.track : (ids.empty() ? 1 : static_cast<int32_t>(ids.front()));
  bool present = false;
  // Whether the ID exists decides between replacing and adding, and is required for removal.
  for (const uint32_t i : ids) present = present || static_cast<int32_t>(i) == id;

  // A track with no sound and no callback, used when removing.
  QuabTrack desc{id, 0, 0, 0, 0, nullptr, nullptr};
  Sound sound;
  std::unique_ptr<SFile, SFileCloser> file;
  if (s.remove) {
    if (!present) {
      Error("\"" + s.video + "\" has no track with ID " + std::to_string(id) + " to remove");
      return kFailed;
    }
  } else {
    file.reset(SFileOpen(s.sound.c_str(), s.out_rate, s.out_bits, s.out_channels, s.start_ms, s.end_ms,
                         s.input_track, s.raw_format, static_cast<uint32_t>(s.raw_offset),
                         static_cast<uint32_t>(s.raw_offset >> 32), Message));
    if (!file) {
      Error("\"" + s.sound + "\": cannot be read as sound");
      return kFailed;
    }
    // Rates outside 1 to 65535 are refused before mixing starts.
    if (file->out_rate < 1 || file->out_rate > 65535) {
      Error("\"" + s.sound + "\": a Quab track takes 1 to 65535 samples a second, not " +
            std::to_string(file->out_rate) + " (choose a rate with /r)");
      return kFailed;
    }
    sound.file = file.get();
    sound.loop = s.loop;
    // desc points at sound and file, which stay alive in this scope until QuabMix returns.
    desc = QuabTrack{id, file->out_rate, file->out_bits, file->out_channels, s.level, &sound, ReadSound};
  }

  // 0 and 0 when /f is not given.
  const uint32_t num = s.force_rate ? static_cast<uint32_t>(s.rate_num) : 0;
  const uint32_t den = s.force_rate ? s.rate_den : 0;
  const uint64_t size =
      QuabMix(s.video.c_str(), s.output.c_str(), s.video_offset, num, den, s.start_frame, 1, &desc, OnMix);
  EndProgress();
  // A size of 0 is failure; StopRequested tells a stop apart from an error.
  if (size == 0) {
    Error(StopRequested() ? "stopped: \"" + s.output + "\" was not written"
                          : "the mix failed: \"" + s.output + "\" was not written");
    return kFailed;
  }
  // After QuabMix succeeds, the output must exist under its name.
  struct stat st {};
  if (stat(s.output.c_str(), &st) != 0) {
    Error("the new movie could not be put under the name \"" + s.output + "\"");
    return kFailed;
  }
  // The report follows what was done: remove, or replace versus add by whether the ID was present.
  const char* what = s.remove ? "removed track" : (present ? "replaced track" : "added track");
  std::fprintf(stderr, "%s: %s %d: \"%s\", %" PRIu64 " bytes\n", info.name, what, id, s.output.c_str(), size);
  return kOk;
}

}  // namespace mox::tool
