// moxinfo FILE...            names each file's kind and prints the facts of the suite's formats
// moxinfo --decode FILE...   decodes every frame and all sound as fast as possible, prints frames/s
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "tools/moxinfo/moxinfo.hpp"

namespace mox::info {
namespace {

std::vector<Part>& parts() {
  static std::vector<Part> list;
  return list;
}

bool starts(std::span<const uint8_t> h, const char* sig, size_t at = 0) {
  const size_t n = std::strlen(sig);
  return h.size() >= at + n && std::memcmp(h.data() + at, sig, n) == 0;
}

// Kinds the tool only names.
const char* foreign_kind(std::span<const uint8_t> h) {
  if (starts(h, "QABf") || starts(h, "QABg") || starts(h, "QABh") || starts(h, "QABi")) return "Quab file";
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

int usage() {
  std::fprintf(stderr,
               "usage: moxinfo FILE...\n"
               "       moxinfo --decode FILE...\n"
               "Names each file's kind and prints the facts of Kivo files; --decode decodes every\n"
               "frame and all sound as fast as possible and prints the speed.\n");
  return 2;
}

}  // namespace

void register_part(const Part& part) { parts().push_back(part); }

std::string strprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

}  // namespace mox::info

int main(int argc, char** argv) {
  using namespace mox::info;
  bool decode = false;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!options_done && a == "--decode") {
      decode = true;
    } else if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "--help" || a == "-h")) {
      return usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage();

  int failures = 0;
  for (const std::string& path : files) {
    std::string reason;
    bool ok = false;
    const int fd = mox::platform::file_open(path.c_str(), mox::platform::OpenMode::kRead);
    if (fd < 0) {
      reason = std::string("cannot read: ") + std::strerror(errno ? errno : ENOENT);
    } else {
      uint8_t head[16] = {};
      const size_t got = mox::platform::file_read_at(fd, head, sizeof head, 0);
      mox::platform::file_close(fd);
      const std::span<const uint8_t> h(head, got);
      const Part* part = nullptr;
      for (const Part& p : parts())
        if (p.claims(h)) {
          part = &p;
          break;
        }
      if (part) {
        std::string text;
        if (decode && !part->decode) {
          text = "decoding this kind is not supported";
        } else {
          ok = decode ? part->decode(path, &text) : part->describe(path, &text);
        }
        if (ok) {
          std::printf("%s: %s\n%s", path.c_str(), part->kind, text.c_str());
        } else {
          reason = std::string(part->kind) + ", " + text;
        }
      } else if (const char* kind = foreign_kind(h)) {
        reason = std::string("not a file this tool reads (") + kind + ")";
      } else {
        reason = got == 0 ? "empty file" : "unknown kind of file";
      }
    }
    if (!ok) {
      std::printf("%s: %s\n", path.c_str(), reason.c_str());
      ++failures;
    }
    std::fflush(stdout);
  }
  return failures ? 1 : 0;
}
