// quabconv INPUT OUTPUT [switches]: converts any picture, sequence, list or movie to a still series,
// a Flic or an AVI file (with the input's sound), or the input's sound to a WAV file.
#include <cstdio>
#include <string>

#include "tools/common/tool.hpp"
#include "tools/quabconv/core/convert.hpp"
#include "tools/quabconv/core/settings.hpp"

namespace {

// The help text; its usage line is repeated in main's error message.
const mox::tool::ToolInfo kInfo = {
    "quabconv", "converts pictures, movies and sound between the suite's kinds of files",
    "usage: quabconv INPUT OUTPUT [switches]\n"
    "\n"
    "INPUT: any picture, movie, numbered sequence (pic???.bmp*1-30), list file or sound file.\n"
    "OUTPUT by extension: .avi (with the input's sound), .flc, .wav (the sound only), or a series of\n"
    ".bmp .jpg .tga .tif .pcx .gif .png pictures numbered from 0 with as many digits as the\n"
    "count has (300 frames to out.png: out000.png to out299.png).\n"
    "\n"
    "  /o        overwrite existing outputs without asking\n"
    "  /s /e     first and last frame (from 1)\n"
    "  /f /a     input rate (overrides the file's) and output rate: 15, 29.97, 30000;1001\n"
    "  /x /y /w /h  window of the scaled picture: offset and size\n"
    "  /( /)     scaled width and height (-1 keeps the aspect; /(-1;2 is half the width)\n"
    "  /[ /]     brightness %, gamma        /} black clamp (levels at or below it become black)\n"
    "  /: /~1    smoothing %, de-noise       /{ contrast limit\n"
    "  /;        fields: 1 even, 2 odd, +8 blended\n"
    "  /z        palette mode + scaling: 1 use the existing palette, 2 create a new one, 3 new on\n"
    "            changes (any of them gives 256-colour output); +100 linear, +200 box scaling\n"
    "  /q /i     palette entries to use and the first one   /$ entries to rotate\n"
    "  /u        a new palette every so many frames         /&FILE palette from a picture file\n"
    "  /d1 /d2   system colours always / never             /t1 /t2 halftoning always / never\n"
    "  /v        no video (with a .wav output)\n"
    "  /n        sound track (/n-1: no sound)    /j /k sound start and end in ms\n"
    "  /r /b /c  sound rate, bits (8, 16), channels (1, 2)\n"
    "  /l1../l4  read the input as raw 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo PCM\n"
    "            at /g Hz (11025) from byte /m\n"
    "  /-X       cancels an earlier /X\n"
    "\n"
    "Flic, GIF and PCX outputs are always 256 colours. Exit status: 0 done, 1 failed, 2 wrong usage.\n"
    "Example: quabconv movie.qab frames.png /s10 /e99\n"};

}  // namespace

int main(int argc, char** argv) {
  using namespace mox;
  // Handles the standard options and returns a status when the run ends there.
  if (const auto status = tool::StandardOptions(kInfo, argc, argv)) return *status;
  const std::optional<std::string> text = tool::CommandText(kInfo, argc, argv);
  // Without command text the run is a usage error (exit 2).
  if (!text) return tool::kUsage;
  tool::Begin(kInfo);
  quabconv::Settings settings;
  std::string error;
  // A parse failure prints the reason and a usage hint and exits with kUsage, kept apart from a
  // failed conversion.
  if (!quabconv::ParseSettings(*text, &settings, &error)) {
    tool::Error(error);
    std::fprintf(stderr, "usage: quabconv INPUT OUTPUT [switches]; quabconv --help lists them\n");
    return tool::kUsage;
  }
  quabconv::Result result;
  // Convert's error already names the file concerned.
  if (!quabconv::Convert(settings, tool::Message, &result, &error)) {
    tool::Error(error);
    return tool::kFailed;
  }
  // The progress line is ended before the summary goes to stderr.
  tool::EndProgress();
  // Frames per second, 0 when no time was measured: 300 frames in 12 s give 25.0.
  const double fps = result.seconds > 0 ? result.frames / result.seconds : 0;
  // Video runs report frames and file bytes; sound-only runs report the PCM bytes written.
  if (settings.video) {
    std::fprintf(stderr, "quabconv: %s: %u frames%s, %llu bytes, %.2f s (%.1f frames/s)\n",
                 result.description.c_str(), result.frames, result.sound_bytes ? " with sound" : "",
                 static_cast<unsigned long long>(result.bytes), result.seconds, fps);
  } else {
    std::fprintf(stderr, "quabconv: %s: %llu bytes of sound, %.2f s\n", result.description.c_str(),
                 static_cast<unsigned long long>(result.sound_bytes), result.seconds);
  }
  return tool::kOk;
}
