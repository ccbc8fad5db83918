// The command line of the sound mixers (quabmix, kivomix), as the mixer dialogs compose it:
//
//   quabmix "VIDEO" "SOUND" "OUTPUT" [switches]      kivomix "VIDEO" "SOUND" "OUTPUT" [switches]
//
// VIDEO may be "name|offset" for a movie stored at that byte offset inside a bigger file. SOUND "-"
// removes the track instead of mixing one in. The switches, in the order the dialogs write them:
//   /o      overwrite an existing output
//   /p      loop the input sound to the end of the video
//   /l N    compression level (quabmix: 0-99 DCT variant, 100-199 the other; default 4.
//           kivomix: 0-99 DPCM, 100-199 transform DCT, 200-299 transform RDFT, quality N % 100;
//           default 104)
//   /t N    output track (quabmix: the track ID, default the movie's first track, or 1 for a
//           silent movie; kivomix: track 1-7, default 1)
//   /f R    force the frame rate of the output (frames per second, "29.97" or "30000;1001")
//   /n N    start the sound at frame N (N - 1 frames of silence first); -M: after M ms of silence
//   /r N    output sample rate; /b8 /b16 output sample bits; /c1 /c2 output channels
//   /d N    sample rate of a raw input (with /y; default 11025)
//   /s N    start of the input in ms; /e N end of the input in ms (-N: frame N of a movie input)
//   /i N    input track (of a movie used as the sound input)
//   /k N    bytes to skip at the start of a raw input (with /y)
//   /y1../y4 treat the input as raw 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo PCM;
//   /y5     mix the input as non-sound data (kivomix only: raw chunks in a track not marked as sound)
//   /#N     the launcher's window (accepted and ignored)
// Switches may come in any order and any case; one that is unknown is a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/tool.hpp"

namespace mox::tool {

enum class Mixer { kQuab, kKivo };

struct MixSettings {
  std::string video;           // the movie's file
  int64_t video_offset = 0;    // where the movie starts inside it
  std::string sound;           // empty when removing
  bool remove = false;         // SOUND was "-"
  std::string output;
  bool overwrite = false;      // /o
  bool loop = false;           // /p
  int32_t level = 0;           // /l
  std::optional<int32_t> track;  // /t
  bool force_rate = false;     // /f
  int32_t rate_num = 0;
  uint32_t rate_den = 1;
  int32_t start_frame = 0;     // /n
  int32_t out_rate = 0, out_bits = 0, out_channels = 0;  // /r /b /c (0: as the input)
  int32_t start_ms = 0, end_ms = 0;                      // /s /e
  int32_t input_track = 0;                               // /i
  int32_t raw_format = 0;      // from /y and /d: rate * 8 + (layout - 1); 0 for self-describing input
  uint64_t raw_offset = 0;     // /k
};

// Reads a mixer's command text (see CommandText in tools/common/tool.hpp). On a usage error returns
// nothing and sets *error to the reason.
std::optional<MixSettings> ParseMixCommand(const std::string& text, Mixer mixer, std::string* error);

// The start of a mixer's run: --help and --version, the stop handlers, and the command line read into
// *settings. Returns the exit status to end with, or nothing when the mix should go on.
std::optional<int> StartMix(const ToolInfo& info, int argc, char** argv, Mixer mixer, MixSettings* settings);

// Splits "name|offset" (digits after the last bar) into the name and the offset; a name without
// such a tail is returned whole with offset 0. False when the tail is not a usable offset.
bool SplitEmbeddedName(const std::string& text, std::string* name, int64_t* offset);

// The sound offset of the movie libraries from /n: 0 none, -M for M ms, +F for F - 1 frames.
// Lead of silence in ms for a frame duration given in 1/100000 s.
int64_t LeadMilliseconds(int32_t start_frame, uint64_t frame_duration);

}  // namespace mox::tool
