// moxinfo FILE...            names each file's kind and prints the facts of the suite's formats
// moxinfo --decode FILE...   decodes every frame and all sound as fast as possible, prints frames/s
// moxinfo --json [--decode] FILE...   the same as one JSON object per file and line
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "tools/common/tool.hpp"
#include "tools/moxinfo/moxinfo.hpp"

namespace mox::info {
namespace {

// A function-local static is built on first use. Registrars in other files can therefore add to it
// during static initialization, whatever order those files start in.
std::vector<Part>& parts() {
  static std::vector<Part> list;
  return list;
}

bool starts(std::span<const uint8_t> h, const char* sig, size_t at = 0) {
  const size_t n = std::strlen(sig);
  // Compares strlen(sig) bytes at offset `at`; a head too short for them never matches.
  return h.size() >= at + n && std::memcmp(h.data() + at, sig, n) == 0;
}

// Kinds the tool only names.
const char* foreign_kind(std::span<const uint8_t> h) {
  if (starts(h, "QABf") || starts(h, "QABg") || starts(h, "QABh") || starts(h, "QABi")) return "Quab file";
  // RIFF files carry their form type at byte 8, which tells the WAV and AVI kinds apart.
  if (starts(h, "RIFF") && starts(h, "WAVE", 8)) return "WAV sound";
  if (starts(h, "RIFF") && starts(h, "AVI ", 8)) return "AVI movie";
  if (starts(h, "\x89PNG")) return "PNG image";
  if (starts(h, "GIF8")) return "GIF image";
  if (starts(h, "\xFF\xD8\xFF")) return "JPEG image";
  if (starts(h, "II*") || starts(h, "MM\x00*")) return "TIFF image";
  if (starts(h, "BM")) return "BMP image";
  if (h.size() >= 6 && h[4] == 0x12 && h[5] == 0xAF) return "Flic animation";
  return nullptr;
}

const mox::tool::ToolInfo kInfo{
    "moxinfo", "names files and prints the facts of Kivo and Quab files",
    "usage: moxinfo [--json] [--decode] [--] FILE...\n"
    "\n"
    "  (no switch)  names each file's kind and prints the facts of Kivo and Quab files\n"
    "  --decode     decodes every frame and all sound as fast as possible and prints the speed\n"
    "               and any damage found\n"
    "  --json       one JSON object per file and line: kind, sizes, frames, key frames, rate,\n"
    "               tracks, largest frame, peak rate; with --decode also the decoding and damage\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when any was not, 2 for wrong usage.\n"};

int usage(const char* problem) {
  std::fprintf(stderr, "moxinfo: %s\nusage: moxinfo [--json] [--decode] [--] FILE... (moxinfo --help tells more)\n",
               problem);
  // main returns this as its exit status for wrong usage.
  return mox::tool::kUsage;
}

}  // namespace

void register_part(const Part& part) { parts().push_back(part); }

std::string strprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  // A first pass with no buffer only measures. That pass consumes its va_list, which is why a copy
  // was made for the second pass.
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The string already has n characters, and size + 1 lets vsnprintf write its terminator into the
  // slot std::string keeps for it. For example, strprintf("%u", 42) measures 2 and fills "42". A
  // formatting error (n < 0) yields an empty string.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

}  // namespace mox::info

int main(int argc, char** argv) {
  using namespace mox::info;
  // --help and --version count only before "--": after it every word is a file name.
  int switch_words = argc;
  // switch_words stops at the first --, so StandardOptions sees only the words before it.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0) {
      switch_words = i;
      break;
    }
  // A value means StandardOptions answered a switch itself, and main exits with that status.
  if (std::optional<int> done = mox::tool::StandardOptions(kInfo, switch_words, argv)) return *done;

  bool decode = false, json = false;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!options_done && a == "--decode") {
      decode = true;
    } else if (!options_done && a == "--json") {
      json = true;
    } else if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      return usage(("unknown switch " + a + " (a file whose name starts with - goes after --)").c_str());
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage("no file named");

  int failures = 0;
  for (const std::string& path : files) {
    std::string reason;
    bool ok = false;
    const char* kind = nullptr;
    Facts facts;
    DecodeFacts decoded;
    bool have_facts = false, have_decoded = false;
    const int fd = mox::platform::file_open(path.c_str(), mox::platform::OpenMode::kRead);
    if (fd < 0) {
      // Falls back to ENOENT when the open left errno at 0, so strerror still gives a reason.
      reason = std::string("cannot read: ") + std::strerror(errno ? errno : ENOENT);
    } else {
      // Zero-filled, but the span below covers only the bytes read, so the padding never takes
      // part in a match.
      uint8_t head[16] = {};
      const size_t got = mox::platform::file_read_at(fd, head, sizeof head, 0);
      // Closed at once, because parts reopen the file by its path.
      mox::platform::file_close(fd);
      const std::span<const uint8_t> h(head, got);
      const Part* part = nullptr;
      // The first registered part whose claims accepts the head handles the file.
      for (const Part& p : parts())
        if (p.claims(h)) {
          part = &p;
          break;
        }
      if (part) {
        kind = part->kind;
        std::string text;
        // ok stays false, so this text becomes the failure reason.
        if (decode && !part->decode) {
          text = "decoding this kind is not supported";
        } else if (json) {
          // The object carries the facts, and with --decode what decoding found as well.
          ok = have_facts = part->describe(path, &facts, &text);
          if (ok && decode) ok = have_decoded = part->decode(path, &decoded, &text);
        } else {
          // Without --json, only one of describe or decode runs.
          ok = decode ? part->decode(path, &decoded, &text) : part->describe(path, &facts, &text);
        }
        if (ok && !json) {
          std::printf("%s: %s\n%s", path.c_str(), part->kind, text.c_str());
        } else if (!ok) {
          // JSON keeps the kind in its own key, so only the text line names the kind before the
          // reason.
          reason = json ? text : std::string(part->kind) + ", " + text;
        }
      } else if (const char* foreign = foreign_kind(h)) {
        kind = foreign;
        reason = json ? std::string("not a file this tool reads")
                      : std::string("not a file this tool reads (") + foreign + ")";
      } else {
        // got == 0 means the file opened but held no bytes.
        reason = got == 0 ? "empty file" : "unknown kind of file";
      }
    }
    if (json) {
      // JSON mode prints exactly one line per file, failures included. In text mode, successful
      // files were already printed above.
      std::printf("%s\n", json_object(path, kind, have_facts ? &facts : nullptr, have_decoded ? &decoded : nullptr,
                                      ok ? nullptr : &reason)
                              .c_str());
    } else if (!ok) {
      std::printf("%s: %s\n", path.c_str(), reason.c_str());
    }
    if (!ok) ++failures;
    // Flushing after each file makes every result appear as soon as it is known.
    std::fflush(stdout);
  }
  return failures ? mox::tool::kFailed : mox::tool::kOk;
}
