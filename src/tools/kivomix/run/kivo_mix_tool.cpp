/*
 * Runs the Kivo mixer from start to finish. StartMix turns the command into MixSettings,
 * KivoSource::Open checks and loads the movie, and, unless a track is being removed, a compressed
 * sound writer is opened on the sound file. RunKivoMix then gives RewriteKivo a TrackRewrite. Its
 * put callback asks the writer for just enough sound to reach the end of each frame, and its size
 * callback reports the decoded total afterwards. The movie is written to OUTPUT.tmp, renamed over
 * OUTPUT only after RewriteKivo succeeds, and its size is reported on stderr.
 */
#include "tools/kivomix/run/kivo_mix_tool.hpp"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "kivo/format/kivo_format.hpp"
#include "moxtools/csfile.h"
#include "platform/file.hpp"
#include "tools/kivomix/run/kivo_rewriter.hpp"
#include "tools/mixing/mix_command.hpp"
#include "tools/mixing/mix_files.hpp"

namespace mox::tool {

// The usage text is printed for --help and by StartMix when no arguments are given. The level
// ranges and the default level are enforced in ParseMixCommand, not here.
const ToolInfo kKivoMixInfo{
    "kivomix", "compresses sound into a Kivo file's audio track (the video bytes stay identical)",
    "usage: kivomix \"VIDEO\" \"SOUND\" \"OUTPUT\" [switches]\n"
    "\n"
    "VIDEO is a Kivo movie (\"name|offset\" for one stored inside another file); SOUND is any sound\n"
    "file, or - to remove the track; OUTPUT is the new movie (never one of the inputs).\n"
    "\n"
    "  /o      overwrite an existing output\n"
    "  /p      loop the sound to the end of the video\n"
    "  /lN     level: 0-99 DPCM, 100-199 transform (DCT), 200-299 transform (RDFT); the quality is\n"
    "          N modulo 100 (default 104). Transform coding needs 16-bit sound of 16000 Hz or more.\n"
    "  /tN     the track to write or remove, 1 to 7 (default 1)\n"
    "  /fR     force the output's frame rate (15, 29.97, 30000;1001)\n"
    "  /nN     start the sound at frame N; /n-M after M ms of silence\n"
    "  /rN /b8 /b16 /c1 /c2   output sample rate, bits and channels (default: the input's)\n"
    "  /sN /eN start and end of the input in ms\n"
    "  /iN     input track of a movie used as the sound\n"
    "  /y1../y4 raw input as 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo;\n"
    "  /y5     the input as data (raw chunks in a track not marked as sound);\n"
    "          /dN the raw rate (11025), /kN bytes to skip\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n"
    "Example: kivomix movie.kvo music.wav New_movie.kvo /l104 /t1 /r22050 /b16 /c2\n"};

namespace {

using namespace mox::kivo;

// Lets the unique_ptr close the sound writer through CSFileClose on every return path, including
// the early failures after it is opened.
struct CSFileCloser {
  void operator()(CSFile* w) const { CSFileClose(w); }
};

}  // namespace

// Builds the word up from the masked rate. Channels and bits are always recorded. A non-sound
// track stops before the has-data flag, a raw track stops before the compressed flag, and only a
// track the writer really transform-coded gets a transform flag. Example: 22050 Hz, 16-bit stereo,
// level 104, transform true gives rate bits, stereo, 16-bit, has-data, compressed and DCT, since
// 104 / 100 is 1. Level 204 gives 2 and so the other transform flag.
uint32_t KivoTrackFormat(uint32_t rate, int bits, int channels, int32_t level, bool transform, bool raw,
                         bool non_sound) {
  uint32_t f = rate & kAudioRateMask;
  if (channels == 2) f |= kAudioStereo;
  if (bits == 16) f |= kAudio16Bit;
  if (non_sound) return f;
  f |= kAudioHasData;
  if (raw) return f;
  f |= kAudioCompressed;
  if (transform) f |= level / 100 == 1 ? kAudioTransformDct : kAudioTransformOther;
  return f;
}

int RunKivoMix(int argc, char** argv) {
  const ToolInfo& info = kKivoMixInfo;
  MixSettings parsed;
  // StartMix returns a status when the run must end now (help, version or wrong usage). Otherwise
  // it has filled parsed and returns nothing.
  if (auto status = StartMix(info, argc, argv, Mixer::kKivo, &parsed)) return *status;
  const MixSettings& s = parsed;
  // The skip is handed to the writer as a 32-bit value in the cast below.
  if (s.raw_offset > UINT32_MAX) {
    Error("the raw skip of /k must be below 4 GiB for a Kivo track (see --help)");
    return kUsage;
  }

  std::string why;
  const std::unique_ptr<KivoSource> source = KivoSource::Open(s.video, s.video_offset, &why);
  if (!source) {
    Error("\"" + s.video + "\": " + why);
    return kFailed;
  }
  // A non-empty result from CheckOutput is the reason the output may not be written. It is given
  // both inputs and the /o choice.
  if (std::string refuse = CheckOutput(s.output, {s.video, s.sound}, s.overwrite); !refuse.empty()) {
    Error(refuse);
    return kFailed;
  }
  const Header& h = source->header();
  // /t counts from 1 and the header arrays from 0. With no /t the track is 1, which is index 0.
  const int track = s.track.value_or(1) - 1;

  std::optional<int32_t> new_rate;
  uint64_t duration = frame_duration(h.frame_rate);  // 1/100000 s per frame
  if (s.force_rate) {
    // Rounded division of 100000 × den by num gives the frame length in 1/100000 s. Example: num
    // 30000 and den 1001 give (100100000 + 15000) / 30000 = 3337; num 15 and den 1 give (100000 +
    // 7) / 15 = 6667.
    duration = (uint64_t{100000} * s.rate_den + static_cast<uint64_t>(s.rate_num) / 2) / static_cast<uint64_t>(s.rate_num);
    if (duration == 0 || duration > INT32_MAX) {
      Error("the frame rate of /f is out of range (see --help)");
      return kUsage;
    }
    // The header's frame_rate receives this negated duration. The range check above keeps the
    // negation within int32.
    new_rate = -static_cast<int32_t>(duration);
  }

  TrackRewrite rewrite;
  rewrite.track = track;
  std::unique_ptr<CSFile, CSFileCloser> writer;
  if (s.remove) {
    // The track counts as present when its format word says so or when any frame's type byte
    // carries its audio bit.
    bool any = audio_track_exists(h.audio_format[track]);
    for (const uint8_t type : source->tables().types) any = any || (type & type_audio_bit(track));
    if (!any) {
      Error("\"" + s.video + "\" has no track " + std::to_string(track + 1) + " to remove");
      return kFailed;
    }
    rewrite.remove = true;
  } else {
    // With a duration of 0, put's target would be 0 for every frame and no sound would ever be
    // written.
    if (duration == 0) {
      Error("\"" + s.video + "\" has no frame rate (it plays unpaced): give one with /f");
      return kFailed;
    }
    const int64_t lead_ms = LeadMilliseconds(s.start_frame, duration);
    // frame_count × duration is in 1/100000 s, and dividing by 100 while rounding up gives ms.
    // Example: 300 frames at 6667 give (2000100 + 99) / 100 = 20001 ms.
    const uint64_t video_ms = (uint64_t{h.frame_count} * duration + 99) / 100;
    if (lead_ms > INT32_MAX || video_ms > INT32_MAX) {
      Error("the silence of /n or the video is too long");
      return kFailed;
    }
    // The video's length in ms is passed only with /p, which loops the sound to the end of the
    // video; otherwise 0 is passed.
    writer.reset(CSFileOpen(s.sound.c_str(), s.level, s.loop, 0, static_cast<int32_t>(lead_ms),
                            s.loop ? static_cast<int32_t>(video_ms) : 0, s.out_rate, s.out_bits, s.out_channels,
                            s.start_ms, s.end_ms, s.input_track, s.raw_format, static_cast<uint32_t>(s.raw_offset),
                            Message));
    if (!writer) {
      Error("\"" + s.sound + "\": cannot be read as sound");
      return kFailed;
    }
    const SFile* in = writer->input;
    // Bit 4 of raw_format is the /y5 data layout. With it the rate may go up to the format word's
    // rate mask instead of 384000.
    const bool non_sound = (s.raw_format & 4) != 0;
    const uint32_t max_rate = non_sound ? kAudioRateMask : 384000;
    // A block of 0 bytes would make put divide by zero when it rounds to whole blocks.
    if (in->out_rate < 1 || static_cast<uint32_t>(in->out_rate) > max_rate || in->out_bytes_per_frame < 1) {
      Error("\"" + s.sound + "\": a Kivo track takes 1 to " + std::to_string(max_rate) + " samples a second, not " +
            std::to_string(in->out_rate) + " (choose a rate with /r)");
      return kFailed;
    }
    // transform and raw come from what the writer actually chose, not from the level alone.
    rewrite.format = KivoTrackFormat(static_cast<uint32_t>(in->out_rate), in->out_bits, in->out_channels, s.level,
                                     writer->encoder != nullptr, writer->raw != 0, non_sound);
    CSFile* w = writer.get();
    const uint64_t block = static_cast<uint64_t>(in->out_bytes_per_frame);
    const uint64_t per_second = static_cast<uint64_t>(in->out_rate) * block;
    bool output_set = false;
    // Frame i's chunk brings the track up to the end of frame i.
    rewrite.put = [w, block, per_second, duration, output_set](uint32_t frame, MOXFILE* out,
                                                               uint32_t* chunk_bytes) mutable {
      // The output exists only once RewriteKivo runs, so the writer is pointed at it on the first
      // call. The flag lives in this mutable lambda.
      if (!output_set) {
        CSFileSetOutput(w, out);
        output_set = true;
      }
      *chunk_bytes = 0;
      // The target is the byte count of sound covering frames 0 through frame, rounded down to
      // whole blocks. Example: 22050 Hz 16-bit stereo gives block 4 and per_second 88200. At
      // duration 6667, frame 0 targets 88200 × 6667 / 100000 = 5880 bytes and frame 1 targets
      // 11760.
      const uint64_t until = (uint64_t{frame} + 1) * per_second * duration / 100000 / block * block;
      // When the decoded total already reaches the target, the frame gets no chunk and chunk_bytes
      // stays 0.
      if (until <= w->total_decoded_bytes64) return true;
      // Each request is capped at 64 MiB, which also keeps the 32-bit cast exact.
      const uint64_t want = std::min<uint64_t>(until - w->total_decoded_bytes64, 1u << 26);
      if (!CSFilePut(w, static_cast<uint32_t>(want))) return false;
      *chunk_bytes = w->last_chunk_bytes;
      return true;
    };
    // audio_size saturates at UINT32_MAX when the decoded total does not fit in 32 bits.
    rewrite.size = [w] { return static_cast<uint32_t>(std::min<uint64_t>(w->total_decoded_bytes64, UINT32_MAX)); };
  }

  RewriteOptions options;
  options.frame_rate = new_rate;
  // This counts every stored frame, ring frame included, so the progress total can exceed
  // frame_count.
  const uint32_t stored = static_cast<uint32_t>(source->tables().count());
  options.progress = [stored](uint32_t frame) {
    char line[96];
    std::snprintf(line, sizeof line, "Mixing frame %u of %u", frame + 1, stored);
    // A non-zero answer from Message makes progress return false, and RewriteKivo takes that as a
    // request to stop.
    return Message(line, MOX_MESSAGE_PROGRESS) == 0;
  };
  const std::string temporary = s.output + ".tmp";
  // On failure RewriteKivo has already erased the temporary file, so only the progress line needs
  // ending.
  if (!RewriteKivo(*source, rewrite, options, temporary, &why)) {
    EndProgress();
    Error("\"" + s.output + "\" was not written: " + why);
    return kFailed;
  }
  EndProgress();
  // If the rename fails, the finished temporary file is erased so that no .tmp file is left
  // behind.
  if (std::rename(temporary.c_str(), s.output.c_str()) != 0) {
    platform::file_erase(temporary.c_str());
    Error("\"" + s.output + "\" was not written: the new file could not be renamed into place");
    return kFailed;
  }
  uint64_t size = 0;
  // The size is read back from the renamed file. If it cannot be opened, 0 is reported.
  if (platform::File f(s.output.c_str(), platform::OpenMode::kRead); f.is_open()) platform::file_size(f.fd(), &size);
  // "replaced" or "added" is judged from the input header's format word, which the rewrite does
  // not change.
  std::fprintf(stderr, "%s: %s track %d: \"%s\", %" PRIu64 " bytes\n", info.name,
               s.remove ? "removed" : (audio_track_exists(h.audio_format[track]) ? "replaced" : "added"), track + 1,
               s.output.c_str(), size);
  return kOk;
}

}  // namespace mox::tool
