// quab INPUT [OUTPUT] [SOUND...] [switches]: compresses pictures, a movie, a sequence or a list, with
// its sound or separate sound files, into a Quab movie.
#include <cstdio>
#include <string>

#include "tools/common/tool.hpp"
#include "tools/quab/compress.hpp"
#include "tools/quab/settings/quab_settings.hpp"

namespace {

// Printed for --help; its exit statuses and switch meanings match the checks in ParseQuabCommand
// and Compress.
constexpr const char* kUsageText =
    "usage: quab INPUT [OUTPUT.qab] [SOUND...] [switches]\n"
    "\n"
    "INPUT is a picture, a movie (AVI, Flic, Kivo, Quab, YUV4MPEG2, other movies), a numbered sequence\n"
    "(name with ? for digits, e.g. \"f??.png*0-29\") or a list file. Its sound goes along, unless SOUND\n"
    "files are named: each becomes a sound track. Without OUTPUT the input's name with .qab is used.\n"
    "The movie is written as OUTPUT.tmp and renamed when complete.\n"
    "\n"
    "Rates and sizes:\n"
    "  /dN      data rate: above 200 bytes per second, else percent of the uncompressed picture data\n"
    "           (400000)\n"
    "  /mN      largest frame: up to 10 a multiple of the average frame (3), above 10 a peak rate in\n"
    "           bytes per second\n"
    "  /pN      frames weighed together for the budgets, 2-64 (8)\n"
    "  /kN      a key frame at least every N frames;  /jN  a key frame when N% of the picture changed\n"
    "  /fN /aN  input rate (force) and output rate (adjust): N, N.N or N;D; negative: a frame period in\n"
    "           ms (below -1500: in 1/100000 s)\n"
    "  /sN /eN  first and last frame (1-based)\n"
    "  /xN /yN /wN /hN  crop: offset and size;  /(N /)N  scaled width and height (-1 keeps the aspect)\n"
    "  /iN      0 no scaling, 1 height doubled, 2 height interlaced, 3 width doubled, 4 width & height\n"
    "           doubled, 5 width & height interlaced (stored at half size); +100 grayscale\n"
    "  /zN      scaling filter: 0 bicubic, 100 bilinear, 200 box; +1000 include the alpha plane\n"
    "  /;N      fields: 1 even lines, 2 odd lines, +8 blended\n"
    "  /[N /]N  brightness percent (100) and gamma (1);  /{N contrast limit;  /}N black clamp level\n"
    "  /:N      smoothing, percent of the frame size;  /~1  de-noise (3x3 median)\n"
    "Sound:\n"
    "  /lN      audio compression level 0-99, 100-199 the other codec variant (4); /l-1 no sound\n"
    "  /rN      sample rate;  /b8 /b16  sample size;  /c1 /c2  mono or stereo;  /tN  input's sound track\n"
    "Other:\n"
    "  /o       overwrite an existing output without asking\n"
    "  /nN      worker threads, 1-32 (all processors)\n"
    "  --help, --version\n"
    "\n"
    "Ctrl-C stops and keeps the frames written so far; a second Ctrl-C ends at once.\n"
    "Exit status: 0 done, 1 failed or stopped, 2 wrong usage.\n"
    "\n"
    "Example: quab clip.y4m clip.qab /d125000 /m3 /k60 /l4 /b16 /c2\n";

const mox::tool::ToolInfo kInfo{"quab", "compresses pictures and movies with their sound into a Quab movie", kUsageText};

}  // namespace

int main(int argc, char** argv) {
  using namespace mox::tool;
  // A status here means a standard option such as --help or --version was handled, and the program
  // ends with it.
  if (auto status = StandardOptions(kInfo, argc, argv)) return *status;
  Begin(kInfo);
  const std::optional<std::string> text = CommandText(kInfo, argc, argv);
  // Without command text, the run ends with kUsage, the wrong-usage status.
  if (!text) return kUsage;
  quab::QuabSettings settings;
  std::string error;
  // On failure the parser leaves its reason in error.
  if (!quab::ParseQuabCommand(*text, &settings, &error)) {
    Error(error + " (quab --help lists the switches)");
    return kUsage;
  }
  // Compress's result becomes the process exit status.
  return quab::Compress(settings);
}
