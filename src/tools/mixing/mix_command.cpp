/*
 * Turns a mixer's command line into MixSettings for both Kivo and Quab mixing. StartMix handles
 * the standard options and joins the arguments into one text. ParseMixCommand then takes three
 * names off the front of that text. The switch helpers take each recognised switch out of what
 * remains, so any leftover text is reported as unknown. Range checks follow, and the limits for
 * level, track, rate and /y5 depend on the Mixer kind.
 */
#include "tools/mixing/mix_command.hpp"

#include <cctype>
#include <cstdio>
#include <climits>
#include <vector>

#include "moxtools/sfile.h"
#include "moxtools/switches.h"

namespace mox::tool {
namespace {

// Takes the next name off the front of the line: a quoted word, or a bare word that is not switch
// text. False when the line holds no further name.
bool TakeName(std::vector<char>& line, std::string* name) {
  TrimL(line.data());
  // A leading '/' means the switches have begun, so there is no further name.
  if (line[0] == '\0' || line[0] == '/') return false;
  // The buffer is as long as the whole line, enough for any word taken from it.
  std::vector<char> word(line.size());
  GetAndRemoveFirstQuoted(word.data(), line.data());
  *name = word.data();
  return true;
}

bool Present(char* line, char letter, int32_t* value) {
  // INT32_MIN marks absence, so a switch given exactly that value reads as absent.
  constexpr int32_t kAbsent = INT32_MIN;
  const int32_t v = GetSwitchNum(line, letter, kAbsent);
  if (v == kAbsent) return false;
  *value = v;
  return true;
}

}  // namespace

// Only the last '|' counts, followed by 1 to 18 digits, which stoll takes without overflow.
// Example: "pack.dat|4096" gives "pack.dat" and 4096. "a|b", "x|" and "|12" are refused. A name
// with no bar is kept whole with offset 0.
bool SplitEmbeddedName(const std::string& text, std::string* name, int64_t* offset) {
  *name = text;
  *offset = 0;
  const size_t bar = text.rfind('|');
  if (bar == std::string::npos) return true;
  const std::string tail = text.substr(bar + 1);
  if (tail.empty() || tail.size() > 18) return false;
  for (const char c : tail)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  *name = text.substr(0, bar);
  *offset = std::stoll(tail);
  return !name->empty();
}

// A negative /n is already ms of silence, and frames 0 and 1 mean no lead. Frame N starts after N
// - 1 frames, rounded up to ms. Example: frame 11 at 6667 gives (66670 + 99) / 100 = 667 ms.
int64_t LeadMilliseconds(int32_t start_frame, uint64_t frame_duration) {
  if (start_frame < 0) return -int64_t{start_frame};
  if (start_frame <= 1) return 0;
  return static_cast<int64_t>((uint64_t(start_frame - 1) * frame_duration + 99) / 100);
}

std::optional<MixSettings> ParseMixCommand(const std::string& text, Mixer mixer, std::string* error) {
  const bool kivo = mixer == Mixer::kKivo;
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  MixSettings s;
  // The default level differs by mixer: 104 for Kivo and 4 otherwise.
  s.level = kivo ? 104 : 4;

  std::string video, sound, output;
  if (!TakeName(line, &video) || !TakeName(line, &sound) || !TakeName(line, &output)) {
    *error = "three names are needed: the video, the sound (or - to remove the track) and the output";
    return std::nullopt;
  }
  if (std::string extra; TakeName(line, &extra)) {
    *error = "one name too many: \"" + extra + "\"";
    return std::nullopt;
  }
  if (video.empty() || sound.empty() || output.empty()) {
    *error = "a name is empty";
    return std::nullopt;
  }
  if (!SplitEmbeddedName(video, &s.video, &s.video_offset)) {
    *error = "the video name \"" + video + "\" ends in an unusable offset";
    return std::nullopt;
  }
  // "-" means the track is removed, and sound is then left empty.
  s.remove = sound == "-";
  if (!s.remove) s.sound = sound;
  s.output = output;

  char* l = line.data();
  int32_t ignored = 0;
  // Repeats until none is left, so every # switch is taken out and discarded.
  while (Present(l, '#', &ignored)) {
  }
  s.overwrite = GetSwitch(l, 'O') != 0;
  if (int32_t t = 0; Present(l, 'T', &t)) s.track = t;
  Present(l, 'I', &s.input_track);
  {
    int32_t num = 0;
    uint32_t den = 1;
    if (GetSwitchFractional(l, 'F', &num, &den, 0, 1)) {
      if (num <= 0 || den == 0) {
        *error = "the frame rate of /f must be above 0";
        return std::nullopt;
      }
      s.force_rate = true;
      s.rate_num = num;
      s.rate_den = den;
    }
  }
  Present(l, 'N', &s.start_frame);
  Present(l, 'L', &s.level);
  s.loop = GetSwitch(l, 'P') != 0;
  int32_t unused_track = 0;
  // The input track this call fills is not used, since /i was already taken by Present above.
  SFileCommandLine(l, &s.out_rate, &s.out_bits, &s.out_channels, &s.start_ms, &s.end_ms, &unused_track,
                   &s.raw_format, &s.raw_offset);
  // The dialog writes the raw rate and skip whether or not a raw layout is chosen; without /y they
  // mean nothing.
  Present(l, 'D', &ignored);
  Present(l, 'K', &ignored);
  // Whatever remains after trimming is text that no switch claimed.
  Trim(l);
  if (l[0] != '\0') {
    *error = std::string("unknown switch text: ") + l;
    return std::nullopt;
  }

  const int32_t max_level = kivo ? 299 : 199;
  if (s.level < 0 || s.level > max_level) {
    *error = "the level of /l must be 0 to " + std::to_string(max_level);
    return std::nullopt;
  }
  if (kivo && s.track && (*s.track < 1 || *s.track > 7)) {
    *error = "the track of /t must be 1 to 7";
    return std::nullopt;
  }
  if (s.out_bits != 0 && s.out_bits != 8 && s.out_bits != 16) {
    *error = "the sample bits of /b must be 8 or 16";
    return std::nullopt;
  }
  if (s.out_channels != 0 && s.out_channels != 1 && s.out_channels != 2) {
    *error = "the channels of /c must be 1 or 2";
    return std::nullopt;
  }
  const int32_t max_rate = kivo ? 384000 : 65535;
  if (s.out_rate < 0 || s.out_rate > max_rate) {
    *error = "the sample rate of /r must be 0 (the input's) to " + std::to_string(max_rate);
    return std::nullopt;
  }
  // raw_format holds the raw rate above its low three bits, so a raw layout with a zero rate is
  // refused.
  if (s.raw_format != 0 && (s.raw_format >> 3) == 0) {
    *error = "the raw sample rate of /d must be above 0";
    return std::nullopt;
  }
  if (!kivo && (s.raw_format & 4)) {
    *error = "a Quab track holds only sound: /y5 is for Kivo files";
    return std::nullopt;
  }
  if (s.input_track < 0) {
    *error = "the input track of /i must be 0 or more";
    return std::nullopt;
  }
  return s;
}

// Returns an exit status when the program should stop now, or nothing with *settings filled.
// Running with no arguments prints the usage and counts as wrong usage.
std::optional<int> StartMix(const ToolInfo& info, int argc, char** argv, Mixer mixer, MixSettings* settings) {
  if (auto done = StandardOptions(info, argc, argv)) return *done;
  Begin(info);
  if (argc < 2) {
    std::fprintf(stderr, "%s", info.usage);
    return kUsage;
  }
  const std::optional<std::string> text = CommandText(info, argc, argv);
  if (!text) return kUsage;
  std::string why;
  std::optional<MixSettings> parsed = ParseMixCommand(*text, mixer, &why);
  if (!parsed) {
    Error(why + " (see --help)");
    return kUsage;
  }
  *settings = std::move(*parsed);
  return std::nullopt;
}

}  // namespace mox::tool
