// kivo INPUT [OUTPUT] [SOUND...] switches: compresses pictures and movies, with their sound, into a
// Kivo movie of 256-colour pictures.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kivocomp/video/kivo_encoder.hpp"
#include "moxtools/bitfile.h"
#include "moxtools/csfile.h"
#include "moxtools/gfile.h"
#include "moxtools/switches.h"
#include "tools/common/tool.hpp"
#include "tools/kivomix/run/kivo_mix_tool.hpp"

namespace {

using namespace mox::tool;

constexpr const char* kUsageText =
    "usage: kivo INPUT [OUTPUT] [SOUND...] [switches]\n"
    "\n"
    "INPUT is any picture, movie, numbered sequence (name with ? digits) or list file the suite reads;\n"
    "OUTPUT defaults to the input's name with .kvo. SOUND files become the tracks (else the input's own\n"
    "sound), at most seven.\n"
    "\n"
    "Pictures:\n"
    "  /nN      0 lossless; above 200 a data rate in bytes per second; else a percent of the 8-bit\n"
    "           picture data (250000)\n"
    "  /kN      a key frame (every block coded) at least every N frames\n"
    "  /p1 /p2  interlaced or doubled lines\n"
    "  /fN /aN  input and output rate;  /sN /eN  first and last frame\n"
    "  /xN /yN /wN /hN  crop;  /(N /)N  scaled width and height (-1 keeps the aspect)\n"
    "  /[N /]N /{N /}N /:N /~1 /;N  brightness, gamma, contrast, black, smoothing, de-noise, fields\n"
    "Palette:\n"
    "  /qN colours (256);  /iN first entry;  /$N entries to rotate;  /uN new palette every N frames\n"
    "  /&\"file\" palette from a picture;  /d1 /d2 system colours always / never\n"
    "  /zN 0 existing palette, 2 create new, 3 new on changes; +100 bilinear, +200 box scaling\n"
    "Sound:\n"
    "  /lN      level: 0-99 DPCM, 100-199 transform (DCT), 200-299 transform (RDFT); /l-1 none (104)\n"
    "  /rN /b8 /b16 /c1 /c2  sample rate, size and channels\n"
    "Other:\n"
    "  /o       overwrite an existing output;  /v /#N  accepted\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done, 1 failed or stopped, 2 wrong usage.\n"
    "\n"
    "Example: kivo clip.y4m clip.kvo /n0 /l104\n";

const ToolInfo kInfo{"kivo", "compresses pictures and movies with their sound into a Kivo movie", kUsageText};

struct Settings {
  std::string input, output;
  std::vector<std::string> sounds;
  int32_t rate = 250000;
  int32_t key_interval = 0;
  int32_t lines = 0;
  int32_t level = 104;
  bool overwrite = false;
  std::string rest;  // the graphics and sound switches
};

// Takes the names first, then reads the tool's own switches from the rest; whatever is left after
// those reads is kept for the graphics and sound parsers.
bool Parse(const std::string& text, Settings* s, std::string* error) {
  std::string rest = text;
  const std::vector<std::string> names = TakeNames(&rest);
  if (names.empty()) {
    *error = "no input file named";
    return false;
  }
  s->input = names[0];
  if (names.size() > 1) {
    s->output = names[1];
  } else {
    const size_t dot = s->input.rfind('.'), slash = s->input.rfind('/');
    s->output = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? s->input.substr(0, dot)
                                                                                          : s->input) + ".kvo";
    s->output.erase(std::remove(s->output.begin(), s->output.end(), '?'), s->output.end());
  }
  // Sound files are the names from the third one on; two or fewer names give none.
  s->sounds.assign(names.begin() + std::min<size_t>(2, names.size()), names.end());
  if (s->sounds.size() > 7) {
    *error = "at most seven sound tracks";
    return false;
  }
  std::vector<char> line(rest.begin(), rest.end());
  line.push_back('\0');
  char* l = line.data();
  RemoveMinusSwitches(l);
  s->rate = GetSwitchNum(l, 'N', 250000);
  s->key_interval = GetSwitchNum(l, 'K', 0);
  s->lines = GetSwitchNum(l, 'P', 0);
  s->level = GetSwitchNum(l, 'L', 104);
  s->overwrite = GetSwitch(l, 'O') != 0;
  // /v, /j and /# are read and their values ignored, so they are accepted without effect.
  GetSwitch(l, 'V');
  GetSwitchNum(l, 'J', 0);
  GetSwitchNum(l, '#', 0);
  // A level of -1 is allowed and means no sound: Compress opens tracks only when the level is 0 or
  // more.
  if (s->lines < 0 || s->lines > 2 || s->rate < 0 || s->level < -1 || s->level > 299) {
    *error = "a switch value out of range";
    return false;
  }
  s->rest = l;
  return true;
}

// Compares device and inode, so another spelling or a hard link of the same file matches. When
// either stat fails, as when the output does not exist yet, the two are taken as different.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct GCloser {
  void operator()(GFile* g) const { GFileClose(g); }
};
struct CSCloser {
  void operator()(CSFile* c) const { CSFileClose(c); }
};

// One sound track: its writer, a scratch file for the chunks, and the PCM owed by each frame.
struct Track {
  std::unique_ptr<CSFile, CSCloser> writer;
  MOXFILE* scratch = nullptr;
  std::string scratch_name;
  uint64_t given = 0;  // PCM bytes the chunks so far stand for
  // Runs on every return from Compress, so the scratch file is removed on early failures too.
  ~Track() {
    MOXFileClose(scratch);
    if (!scratch_name.empty()) std::remove(scratch_name.c_str());
  }
};

// Reads frames from the picture source and feeds each to the Kivo encoder together with the sound
// chunks that belong to it. Along the way it steers the encoder's threshold toward the asked data
// rate. At the end it writes the movie to OUTPUT.tmp and renames it into place.
int Compress(const Settings& s) {
  const auto started = std::chrono::steady_clock::now();
  for (const std::string& in : [&] {
         std::vector<std::string> all{s.input};
         all.insert(all.end(), s.sounds.begin(), s.sounds.end());
         return all;
       }()) {
    // Refuses when any input, whether the picture source or a sound file, is the output itself.
    if (SameFile(in, s.output)) {
      Error(s.output + ": this is one of the inputs; choose another output name");
      return kFailed;
    }
  }
  if (!s.overwrite && !overwrite(s.output.c_str(), 0)) {
    Error(s.output + ": exists; not overwritten (/o overwrites)");
    return kFailed;
  }
  // Graphics: 8-bit frames through the palette options.
  std::vector<char> line(s.rest.begin(), s.rest.end());
  line.push_back('\0');
  int32_t start = 0, end = 0, wx = 0, wy = 0, ww = 0, wh = 0, rw = 0, rh = 0, in_num = 0, out_num = 0, q = 256,
          first = 0, fpp = 65536, bright = 100, contrast = 0, smooth = 0, black = 0, tilde = 0, dollar = 0;
  uint32_t in_den = 0, out_den = 0, flags = 0;
  float gamma = 1.0f;
  uint8_t d = 0, t = 0;
  std::vector<char> palette_file(MOX_MAX_PATH);
  GFileCommandLine(line.data(), &start, &end, &wx, &wy, &ww, &wh, &rw, &rh, &in_num, &in_den, &out_num, &out_den,
                   &flags, &q, &first, &fpp, &bright, &gamma, &tilde, &smooth, &contrast, &black, &dollar, &d, &t,
                   palette_file.data());
  if ((flags & GFILE_ANALYSIS_MASK) == 0) flags |= 1;  // always 8-bit: the existing palette at least
  std::unique_ptr<GFile, GCloser> g(GFileOpen(s.input.c_str(), flags, static_cast<uint32_t>(in_num), in_den,
                                              static_cast<uint32_t>(out_num), out_den, rw, rh, wx, wy, ww, wh, start,
                                              end, static_cast<uint32_t>(fpp), first, q, dollar, d, t,
                                              palette_file.data(), nullptr, Message));
  if (!g) return kFailed;
  // Sizes round up to multiples of 4, e.g. a 321x239 window gives 324x240; the padding is filled
  // from the edges below.
  const uint32_t width = (static_cast<uint32_t>(g->window_width) + 3) & ~3u;
  const uint32_t height = (static_cast<uint32_t>(g->window_height) + 3) & ~3u;
  if (width > 8192 || height > 8192) {
    Error(s.input + ": pictures above 8192 pixels a side do not fit a Kivo movie");
    return kFailed;
  }
  // Sound tracks.
  std::vector<std::unique_ptr<Track>> tracks;
  int32_t sr = 0, sb = 0, sc = 0, ss = 0, se = 0, st = 0, raw = 0;
  uint64_t raw_offset = 0;
  SFileCommandLine(line.data(), &sr, &sb, &sc, &ss, &se, &st, &raw, &raw_offset);
  mox::kivocomp::KivoEncodeSettings es;
  es.width = width;
  es.height = height;
  es.frame_rate = g->frame_time;
  es.line_mode = s.lines == 1 ? mox::kivocomp::KivoLineMode::kInterlaced
                 : s.lines == 2 ? mox::kivocomp::KivoLineMode::kDoubled
                                : mox::kivocomp::KivoLineMode::kProgressive;
  if (s.level >= 0) {
    std::vector<std::string> sources = s.sounds;
    // Without SOUND files, the input's own sound becomes the only track.
    if (sources.empty() && g->has_sound) sources.push_back(s.input);
    for (const std::string& name : sources) {
      auto tr = std::make_unique<Track>();
      // The track starts with the first selected frame.
      tr->writer.reset(CSFileOpen(name.c_str(), s.level, 0, 0, 0, 0, sr, sb, sc, start > 0 ? -start : 0,
                                  end > 0 ? -end : 0, st, 0, 0, Message));
      if (!tr->writer) return kFailed;
      // Scratch names follow the output, e.g. clip.kvo.sound0.tmp for the first track.
      tr->scratch_name = s.output + ".sound" + std::to_string(tracks.size()) + ".tmp";
      tr->scratch = MOXFileCreateWithRead(1 << 16, tr->scratch_name.c_str());
      if (!tr->scratch) {
        Error(tr->scratch_name + ": cannot create a work file");
        return kFailed;
      }
      CSFileSetOutput(tr->writer.get(), tr->scratch);
      const SFile& in = *tr->writer->input;
      es.audio_format[tracks.size()] =
          KivoTrackFormat(static_cast<uint32_t>(in.out_rate), in.out_bits, in.out_channels, s.level,
                          tr->writer->encoder != nullptr, tr->writer->raw != 0, false);
      tracks.push_back(std::move(tr));
    }
  }
  std::string error;
  // The ideal rate control is beyond this tool: the threshold starts from the asked data rate and moves
  // with the bytes the frames take against it.
  uint64_t target = 0;
  // Above 200 the rate is in bytes per second; from 1 to 200 it is a percent of the 8-bit picture
  // data per second. For example, 320x240 at 15/1 frames per second with /n50 gives 76800 * 15 *
  // 50 / 100 = 576000. With /n0 the target stays 0 and the threshold starts at 0.
  if (s.rate > 200) target = static_cast<uint64_t>(s.rate);
  else if (s.rate > 0) target = uint64_t{width} * height * g->output_num / std::max(1u, g->output_den) * s.rate / 100;
  es.threshold = target ? 1500 : 0;
  auto encoder = mox::kivocomp::KivoEncoder::Create(es, &error);
  if (!encoder) {
    Error(s.output + ": " + error);
    return kFailed;
  }
  std::vector<uint8_t> frame(size_t{width} * height);
  uint64_t video_bytes = 0;
  // frame_time is negative, so period is positive; a frame_time of -6667 gives a period of 6667.
  const uint64_t period = static_cast<uint64_t>(-int64_t{g->frame_time});  // 1/100000 s
  uint32_t n = 0;
  for (; !g->at_end; ++n) {
    if (StopRequested()) {
      Error("stopped; nothing written");
      return kFailed;
    }
    // A failed read ends the movie with the frames read so far.
    if (!GFileGet(g.get(), tilde != 0, static_cast<uint32_t>(smooth) * 256u * 0x10001u, contrast, bright, gamma, black)) break;
    // The window, edge-extended to whole blocks.
    for (uint32_t y = 0; y < height; ++y) {
      // Rows below the window reuse its last row, and the memset repeats each row's last pixel out
      // to the padded width.
      const uint32_t sy = std::min<uint32_t>(y, static_cast<uint32_t>(g->window_height) - 1);
      const uint8_t* row = g->output + size_t{sy} * static_cast<uint32_t>(g->output_pitch);
      uint8_t* dst = frame.data() + size_t{y} * width;
      std::memcpy(dst, row, static_cast<size_t>(g->window_width));
      std::memset(dst + g->window_width, row[g->window_width - 1], width - static_cast<uint32_t>(g->window_width));
    }
    // With /kN, frame 0 and every Nth frame after it are key frames; with /k0, every frame is
    // passed as not key.
    const bool key = s.key_interval > 0 && n % static_cast<uint32_t>(s.key_interval) == 0;
    if (!encoder->AddFrame(frame.data(), width, g->palette, key, &error)) {
      Error(s.output + ": " + error);
      return kFailed;
    }
    // The frame's size is only known when the trees are built at the end: estimated from its blocks
    // (a full block about ten bytes, a two-colour one three, a solid one one, an unchanged one little).
    const mox::kivocomp::KivoFrameInfo& info = encoder->frame_info().back();
    video_bytes += (uint64_t{info.blocks[1]} * 100 + uint64_t{info.blocks[0]} * 30 + uint64_t{info.blocks[3]} * 10 +
                    uint64_t{info.blocks[2]} + info.runs * 5) / 10;
    if (target) {
      // Above the asked rate so far: a coarser threshold; well below: a finer one.
      const uint64_t allowed = target * (n + 1) * period / 100000;
      uint32_t th = encoder->settings().threshold;
      // Over budget, the threshold doubles and adds 100, capped at 4194304 (1500 becomes 3100).
      // Below 80% of budget it drops by a quarter (1500 becomes 1125). Between the two it stays as
      // it is.
      if (video_bytes > allowed) th = std::min<uint32_t>(2 * th + 100, 1u << 22);
      else if (video_bytes < allowed * 4 / 5) th = th - th / 4;
      encoder->SetThreshold(th);
    }
    for (size_t k = 0; k < tracks.size(); ++k) {
      Track& tr = *tracks[k];
      const SFile& in = *tr.writer->input;
      // The sound of frames 0..n at the exact output rate.
      const uint64_t owed = uint64_t(in.out_rate) * static_cast<uint32_t>(in.out_bytes_per_frame) * (n + 1) *
                            g->output_den / std::max(1u, g->output_num);
      // Only the shortfall is asked for, at most 16 MiB per frame. Since given comes from the
      // writer's own decoded count, chunks that cover more or less than asked even out on later
      // frames.
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(owed > tr.given ? owed - tr.given : 0, 1u << 24));
      // The chunk just written is read back from where the put started, and the position is set
      // back there, so the next chunk overwrites it.
      const uint64_t at = MOXFileGetPos(tr.scratch);
      if (!CSFilePut(tr.writer.get(), want)) return kFailed;
      tr.given = tr.writer->total_decoded_bytes64;
      if (const uint32_t bytes = tr.writer->last_chunk_bytes) {
        std::vector<uint8_t> chunk(bytes);
        MOXFileSetPos(tr.scratch, at);
        MOXFileGet(tr.scratch, chunk.data(), bytes);
        MOXFileSetPos(tr.scratch, at);
        if (!encoder->AddAudioChunk(n, static_cast<int>(k), chunk, &error)) {
          Error(s.output + ": " + error);
          return kFailed;
        }
      }
    }
    // The callback's stop answer is not used here; the StopRequested check at the top of the next
    // frame ends the run.
    Message(("Compressing frame " + std::to_string(n + 1) + " of " + std::to_string(g->output_frames) + "...").c_str(),
            MOX_MESSAGE_PROGRESS);
  }
  if (n == 0) {
    Error(s.input + ": no frames");
    return kFailed;
  }
  const std::string temp = s.output + ".tmp";
  // The finished movie is renamed over OUTPUT only when complete, and the temporary file is
  // removed on any failure. errno is shown when the encoder gave no message, as after a failed
  // rename.
  if (!encoder->Finish(temp, &error) || std::rename(temp.c_str(), s.output.c_str()) != 0) {
    std::remove(temp.c_str());
    Error(s.output + ": " + (error.empty() ? std::strerror(errno) : error));
    return kFailed;
  }
  EndProgress();
  struct stat out{};
  ::stat(s.output.c_str(), &out);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Seconds of movie from the frame count and the period, used for the kbit/s figure: bytes * 8 /
  // seconds / 1000.
  const double length = double(n) * double(period) / 100000.0;
  std::printf("%s: %u frames of %ux%u, %zu sound track%s, %lld bytes, %.1f kbit/s; %.2f s, %.1f frames/s\n",
              s.output.c_str(), n, width, height, tracks.size(), tracks.size() == 1 ? "" : "s",
              static_cast<long long>(out.st_size), length > 0 ? out.st_size * 8 / length / 1000 : 0.0, seconds,
              seconds > 0 ? n / seconds : 0.0);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version are answered before the signal handlers are installed and before any
  // other parsing.
  if (auto status = StandardOptions(kInfo, argc, argv)) return *status;
  Begin(kInfo);
  const std::optional<std::string> text = CommandText(kInfo, argc, argv);
  if (!text) return kUsage;
  Settings settings;
  std::string error;
  if (!Parse(*text, &settings, &error)) {
    Error(error + " (kivo --help lists the switches)");
    return kUsage;
  }
  return Compress(settings);
}
