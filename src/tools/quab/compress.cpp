/*
 * Checks the input and output names, opens the pictures and any sound, and feeds every frame to
 * the quabmake encoder before printing a summary. Compress opens the pictures as a GFile and each
 * sound as an SFile, and hands the encoder one QuabTrack per sound with ReadSound as its pull
 * callback. A FrameReader thread supplies frames, and each frame goes to QuabMakePutVideo with
 * per-frame byte budgets. Messages come from the reader thread, the encoder and the main thread,
 * so every Message call is serialised through g_message_mutex. g_output_name must be set before
 * QuabMake starts, because the encoder's error messages are prefixed with it.
 */
#include "tools/quab/compress.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "moxtools/gfile.h"
#include "moxtools/quabmake.h"
#include "moxtools/sfile.h"
#include "moxtools/switches.h"
#include "tools/common/tool.hpp"
#include "tools/quab/frame_reader.hpp"

namespace mox::tool::quab {
namespace {

std::mutex g_message_mutex;
std::string g_output_name;  // for the encoder's messages

// Messages of graphics and sound input (the graphics input's come from the reader thread).
uint8_t InputMessage(const char* text, int32_t kind) {
  // Progress and status texts from the input readers are not shown; the return value is 1 once a
  // stop is requested and 0 otherwise, and goes back to the reader that called.
  if (kind == MOX_MESSAGE_PROGRESS || kind == MOX_MESSAGE_STATUS) return StopRequested() ? 1 : 0;
  std::lock_guard lock(g_message_mutex);
  return Message(text, kind);
}

int32_t EncoderMessage(int32_t kind, void* source, const char* text) {
  // Kind 1 is the encoder's progress call. With report_frame 9, planned_frames 120 and file_length
  // 2,097,152 the line is "Compressing frame 10 of 120 (2048 KB)".
  if (kind == 1) {
    const auto* status = QuabMakeGetStatus(static_cast<const QuabMakeHandle*>(source));
    if (status && status->report_frame >= 0) {
      char line[160];
      std::snprintf(line, sizeof line, "Compressing frame %" PRId32 " of %" PRId32 " (%" PRIu32 " KB)",
                    status->report_frame + 1, status->planned_frames, status->file_length / 1024);
      std::lock_guard lock(g_message_mutex);
      return Message(line, MOX_MESSAGE_PROGRESS);
    }
    // A progress call with no frame to report yet still passes the stop request back.
    return StopRequested() ? 1 : 0;
  }
  std::lock_guard lock(g_message_mutex);
  // Every other kind is shown as an error with the output name in front; a null text prints as
  // just the name.
  Message((g_output_name + ": " + (text ? text : "")).c_str(), MOX_MESSAGE_ERROR);
  return 0;
}

void FileError(const std::string& name, const std::string& reason) { Error(name + ": " + reason); }

struct GFileCloser {
  void operator()(GFile* f) const { GFileClose(f); }
};
struct SFileCloser {
  void operator()(SFile* f) const { SFileClose(f); }
};
using GFilePtr = std::unique_ptr<GFile, GFileCloser>;
using SFilePtr = std::unique_ptr<SFile, SFileCloser>;

// The same file: equal full paths, or one existing file under two names.
bool SameFile(const std::string& a, const std::string& b) {
  // ExpandFileName works in place, so each name is copied into a buffer of MOX_MAX_PATH bytes;
  // names too long for it skip the path comparison.
  std::vector<char> fa(MOX_MAX_PATH), fb(MOX_MAX_PATH);
  if (a.size() < MOX_MAX_PATH && b.size() < MOX_MAX_PATH) {
    std::memcpy(fa.data(), a.c_str(), a.size() + 1);
    std::memcpy(fb.data(), b.c_str(), b.size() + 1);
    if (ExpandFileName(fa.data()) && ExpandFileName(fb.data()) && std::strcmp(fa.data(), fb.data()) == 0) return true;
  }
  struct stat sa, sb;
  // Equal device and inode also catch links and different spellings of one existing file; if
  // either file does not exist yet, the result is false.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A '?' marks digit places in a numbered sequence, so such a name is not one file on disk.
bool IsSequence(const std::string& name) { return name.find('?') != std::string::npos; }

// Why a plain input name cannot be read, or empty when it can (or is a sequence / standard input).
std::string CannotRead(const std::string& name) {
  // Standard input and sequences are not checked here, so their failures show up only when
  // GFileOpen fails.
  if (name == "-" || IsSequence(name)) return {};
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (::access(name.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}

// Why the output's folder cannot take the file, or empty.
std::string CannotWrite(const std::string& name) {
  const size_t slash = name.rfind('/');
  // The folder comes from the last '/': "clip.qab" gives ".", "/clip.qab" gives "/", and
  // "out/clip.qab" gives "out".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return "folder " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
  // Creating a file in a folder needs both write and search permission on it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return "cannot write in folder " + dir + ": " + std::strerror(errno);
  if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "is a folder";
  return {};
}

struct SoundTrack {
  SFilePtr file;
  std::string name;
};

// The encoder's pull callback for one track. It loops because SFileGet may return fewer bytes than
// asked; the count returned is short only at the end of the sound or when a read fails.
int32_t ReadSound(void*, void* user, void* buffer, int32_t bytes) {
  SFile* sound = static_cast<SFile*>(user);
  int64_t got = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (got < bytes) {
    const int64_t n = SFileGet(sound, out + got, bytes - got);
    if (n <= 0) break;
    got += n;
  }
  return static_cast<int32_t>(got);
}

SFilePtr OpenSound(const std::string& name, const QuabSettings& s, int32_t start, int32_t end, int32_t track) {
  // Zero rate, bits or channels in the settings leave the source's own format in place.
  SFilePtr f(SFileOpen(name.c_str(), s.sound_rate, s.sound_bits, s.sound_channels, start, end, track, 0, 0, 0,
                       InputMessage));
  // The encoder takes 8 or 16 bits in one or two channels.
  if (f && ((f->out_bits != 8 && f->out_bits != 16) || (f->out_channels != 1 && f->out_channels != 2) ||
            f->out_rate < 1 || f->out_rate > 65535)) {
    // The encoder cannot take the chosen format, so the file is opened again with the nearest one:
    // for example 24 bits, 6 channels at 96000 Hz becomes 16 bits, 2 channels at 65535 Hz. If this
    // second open fails, the result is null.
    const int32_t bits = f->out_bits == 8 ? 8 : 16;
    const int32_t channels = f->out_channels == 1 ? 1 : 2;
    const int32_t rate = std::clamp(f->out_rate, 1, 65535);
    f.reset(SFileOpen(name.c_str(), rate, bits, channels, start, end, track, 0, 0, 0, InputMessage));
  }
  return f;
}

// Deletes the hint file when Compress returns by any path, but only when the settings marked it
// temporary.
class TemporaryHint {
 public:
  explicit TemporaryHint(const QuabSettings& s) : name_(s.hint_is_temporary ? s.hint_file : std::string()) {}
  ~TemporaryHint() {
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  TemporaryHint(const TemporaryHint&) = delete;
  TemporaryHint& operator=(const TemporaryHint&) = delete;

 private:
  std::string name_;
};

}  // namespace

int Compress(const QuabSettings& s) {
  const auto t0 = std::chrono::steady_clock::now();
  // Made first, so that its destructor runs on every return below.
  TemporaryHint hint(s);
  g_output_name = s.output;

  // Names: every input must be readable, and none of them may be the output or its temporary file.
  std::vector<std::string> inputs{s.input};
  inputs.insert(inputs.end(), s.sounds.begin(), s.sounds.end());
  for (const std::string& in : inputs) {
    if (const std::string why = CannotRead(in); !why.empty()) {
      FileError(in, "cannot open: " + why);
      return kFailed;
    }
    // The ".tmp" name is checked too, because the movie is first written under that name.
    if (SameFile(in, s.output) || SameFile(in, s.output + ".tmp")) {
      FileError(s.output, "Output filename must be different than the input filename.");
      return kFailed;
    }
  }
  if (const std::string why = CannotWrite(s.output); !why.empty()) {
    FileError(s.output, why);
    return kFailed;
  }
  // Without /o, overwrite() decides about an existing output; a false result ends the run before
  // anything is opened for writing.
  if (!s.overwrite && !overwrite(s.output.c_str(), 0)) {
    FileError(s.output, "exists; not overwritten (/o overwrites)");
    return kFailed;
  }

  // Pictures.
  GFilePtr video(GFileOpen(s.input.c_str(), s.GFileFlags(), static_cast<uint32_t>(s.input_num), s.input_den,
                           static_cast<uint32_t>(s.output_num), s.output_den, s.width, s.height, s.window_x,
                           s.window_y, s.window_width, s.window_height, s.start, s.end, 0, 0, 256, 0, 0, 0, nullptr,
                           "Reading", InputMessage));
  if (!video) {
    FileError(s.input, "cannot be read as pictures or a movie");
    return kFailed;
  }
  // The window size and frame count come from GFileOpen after cropping and scaling, and the
  // encoder needs true-colour pictures.
  if (!video->truecolour || video->window_width <= 0 || video->window_height <= 0 || video->output_frames == 0) {
    FileError(s.input, "holds no pictures");
    return kFailed;
  }
  const int32_t width = video->window_width, height = video->window_height;
  const uint32_t num = video->output_num, den = video->output_den;
  const uint32_t planned = video->output_frames;
  // The count is later cast to int32_t for QuabMake, so counts above 0x7FFFFFFF are refused rather
  // than wrapped.
  if (num == 0 || den == 0 || planned > 0x7FFFFFFFu) {
    FileError(s.input, "has no usable frame rate or frame count");
    return kFailed;
  }
  int32_t options = s.EncoderOptions();
  if (s.alpha && !video->has_alpha) {
    std::lock_guard lock(g_message_mutex);
    Message((s.input + ": has no alpha plane; compressing without one").c_str(), MOX_MESSAGE_ERROR);
    // Takes away the 1000 that EncoderOptions adds for alpha; the summary line later reads options
    // >= 1000 to decide whether to print ", alpha".
    options -= 1000;
  }

  // Sound: the separate sound files, else the input's own sound.
  std::vector<SoundTrack> sounds;
  if (s.audio_level >= 0) {
    // The input frame period in ms, from the input rate: 25/1 gives 40 ms. A zero numerator is
    // treated as 1 to avoid dividing by zero.
    const double frame_ms = 1000.0 * video->input_den / std::max<uint32_t>(video->input_num, 1);
    if (!s.sounds.empty()) {
      // The 1-based frame range becomes milliseconds: /s11 at 40 ms starts at 400 ms, and /e50
      // ends at 2000 ms. A nonzero end is kept at least 1, because 0 is what is passed when no /e
      // is given.
      const int32_t start = s.start > 1 ? static_cast<int32_t>((s.start - 1) * frame_ms + 0.5) : 0;
      const int32_t end = s.end > 0 ? std::max<int32_t>(static_cast<int32_t>(s.end * frame_ms + 0.5), 1) : 0;
      for (const std::string& name : s.sounds) {
        SFilePtr f = OpenSound(name, s, start, end, 0);
        if (!f) {
          FileError(name, "cannot be read as sound");
          return kFailed;
        }
        sounds.push_back({std::move(f), name});
      }
    } else if (video->has_sound) {
      // The input's own sound gets the frame numbers negated instead of converted to milliseconds.
      SFilePtr f = OpenSound(s.input, s, s.start > 0 ? -s.start : 0, s.end > 0 ? -s.end : 0, s.sound_track);
      if (!f) {
        FileError(s.input, "its sound cannot be read (/l-1 compresses without sound)");
        return kFailed;
      }
      sounds.push_back({std::move(f), s.input});
    }
  }
  std::vector<QuabTrack> tracks;
  for (size_t i = 0; i < sounds.size(); ++i) {
    SFile* f = sounds[i].file.get();
    // Tracks are numbered from 1. Each one points at an SFile owned by sounds, which stays alive
    // until Compress returns, after QuabMakeClose.
    tracks.push_back(QuabTrack{static_cast<int32_t>(i + 1), f->out_rate, f->out_bits, f->out_channels, s.audio_level,
                               f, ReadSound});
  }

  // Budgets per frame: the target covers sound and video, the maximum caps the video.
  const double fps = static_cast<double>(num) / den;
  const double bytes_per_second =
      s.data_rate > 200 ? s.data_rate : s.data_rate / 100.0 * (3.0 * width * height * fps);
  // The per-frame average covers sound and video: a rate of 400000 bytes per second at 25 frames/s
  // gives 16000 bytes.
  const double target = std::clamp(bytes_per_second / fps, 1.0, 1.0e9);
  const double peak = static_cast<double>(s.peak_num) / s.peak_den;
  // A peak of 3 gives a cap of 3 * 16000 = 48000 bytes. A peak of 1,000,000 is a rate, so at 25
  // frames/s the cap is 40000 bytes per frame.
  const double maximum = std::clamp(peak <= 10.0 ? target * peak : peak / fps, 1.0, 2.0e9);

  // Set before QuabMake is called, and only when /n gave a count.
  if (s.cpus > 0) QuabMakeSetMaxCPUs(s.cpus);
  QuabMakeHandle* handle =
      QuabMake(s.output.c_str(), video->output_pitch, width, height, static_cast<int32_t>(planned), s.key_interval,
               options, num, den, static_cast<int32_t>(tracks.size()), tracks.data(), s.lookahead, EncoderMessage);
  if (!handle) {
    FileError(s.output, "the compression could not start");
    return kFailed;
  }
  // The status is read during the loop and after it, for encoder errors and the count of frames
  // written.
  const QuabMakeStatus* status = QuabMakeGetStatus(handle);

  FrameReader::Adjust adjust;
  adjust.median = s.denoise ? 1 : 0;
  adjust.soften = s.Soften();
  adjust.limit = s.contrast;
  adjust.brightness = s.brightness;
  adjust.gamma = s.gamma;
  adjust.black = s.black;
  uint32_t given = 0;
  bool read_failed = false;
  uint32_t failed_frame = 0;
  {
    // The reader lives in its own block, so its thread has stopped before the encoder is closed
    // and before the GFile is freed.
    FrameReader reader(video.get(), adjust, planned);
    ReadFrame frame;
    // The loop ends on a stop request, an encoder error, or when the reader has no more frames.
    while (!StopRequested() && !status->error && reader.Next(&frame)) {
      // A scene-change key frame is never forced on the first frame. With /j40, a frame whose
      // sample points changed by 42% becomes a key frame.
      const bool key = s.key_change_percent > 0 && given > 0 && frame.changed_percent >= s.key_change_percent;
      QuabMakePutVideo(handle, static_cast<int32_t>(target), static_cast<int32_t>(maximum), key ? 1 : 0,
                       frame.pixels);
      // Release is called only after QuabMakePutVideo returns, because it lets the reader thread
      // reuse the slot that frame.pixels points into.
      reader.Release();
      ++given;
    }
    // Needed when the loop ended early; after the thread has been joined, failed() and
    // failed_frame() no longer change.
    reader.Finish();
    read_failed = reader.failed();
    failed_frame = reader.failed_frame();
  }
  const bool failed = read_failed || status->error;
  const int32_t written = status->frames_written;
  // A stop after every planned frame was written still counts as complete.
  const bool stopped = StopRequested() && static_cast<uint32_t>(written) < planned;
  // The value passed tells the encoder whether the run failed; the result is the length of the
  // file in bytes.
  const uint64_t bytes = QuabMakeClose(handle, failed ? 1 : 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  {
    std::lock_guard lock(g_message_mutex);
    EndProgress();
  }
  // A read failure is reported before an encoder error, because it names the frame that could not
  // be read.
  if (read_failed) {
    FileError(s.input, "frame " + std::to_string(failed_frame) + " could not be read; no file made");
    return kFailed;
  }
  if (failed) {
    FileError(s.output, "writing failed; no file made");
    return kFailed;
  }
  if (bytes == 0) {
    FileError(s.output, stopped ? "stopped before any frame was written; no file made" : "no frame was written");
    return kFailed;
  }
  // 250 frames at 25/1 gives 10 s of movie.
  const double movie_seconds = written * static_cast<double>(den) / num;
  std::printf("%s: %d frame%s of %dx%d at %.3f frames/s (%.2f s)%s%s, %zu sound track%s\n", s.output.c_str(), written,
              written == 1 ? "" : "s", width, height, fps, movie_seconds, s.grayscale ? ", grayscale" : "",
              (options >= 1000) ? ", alpha" : "", tracks.size(), tracks.size() == 1 ? "" : "s");
  std::printf("%s: %" PRIu64 " bytes, %.1f kbit/s (target %.1f); %.2f s, %.1f frames/s\n", s.output.c_str(), bytes,
              movie_seconds > 0 ? bytes * 8.0 / movie_seconds / 1000.0 : 0.0, bytes_per_second * 8.0 / 1000.0,
              seconds, seconds > 0 ? written / seconds : 0.0);
  std::fflush(stdout);
  // The frames written so far are kept, but the exit status is still kFailed.
  if (stopped) {
    FileError(s.output, "stopped; kept the " + std::to_string(written) + " frames written");
    return kFailed;
  }
  return kOk;
}

}  // namespace mox::tool::quab
