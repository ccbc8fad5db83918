/*
 * Implements what the tools share: option handling, stop signals and the message callback. Begin
 * installs the handlers and stores the name that Message and Error put in front of their text.
 * OnSignal only counts signals; Message reports a pending stop by returning 1 to progress and
 * status reports.
 */
#include "tools/common/tool.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "moxtools/switches.h"
#include "platform/cmdline/cmdline.hpp"

namespace mox::tool {
namespace {

std::atomic<int> g_stops{0};
const char* g_name = "moxtools";
bool g_progress_open = false;
std::chrono::steady_clock::time_point g_last_plain;

// The first SIGINT or SIGTERM is only counted; a second one of either kind ends the process at
// once with status 130.
void OnSignal(int) {
  if (g_stops.fetch_add(1) >= 1) _exit(130);
}

bool Terminal() {
  // Checked once and kept for the life of the process.
  static const bool tty = isatty(STDERR_FILENO) != 0;
  return tty;
}

}  // namespace

std::optional<int> StandardOptions(const ToolInfo& info, int argc, char** argv) {
  // The whole argv is scanned, so --help or --version anywhere wins over the other arguments.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s: %s\n\n%s", info.name, info.summary, info.usage);
      return kOk;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s (Moxtools) %s\n", info.name, MOX_VERSION);
      return kOk;
    }
  }
  return std::nullopt;
}

std::optional<std::string> CommandText(const ToolInfo& info, int argc, char** argv) {
  std::optional<std::string> text = command_text(argc, argv);
  if (!text) std::fprintf(stderr, "%s: a file name that holds a double quote cannot be used\n", info.name);
  return text;
}

void Begin(const ToolInfo& info) {
  g_name = info.name;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool StopRequested() { return g_stops.load() > 0; }

void EndProgress() {
  if (g_progress_open) std::fputc('\n', stderr);
  g_progress_open = false;
}

uint8_t Message(const char* text, int32_t kind) {
  const char* t = text ? text : "";
  switch (kind) {
    case MOX_MESSAGE_PROGRESS:
    case MOX_MESSAGE_STATUS:
      if (Terminal()) {
        // A carriage return plus erase-to-end-of-line makes each report replace the previous one
        // on the same line.
        std::fprintf(stderr, "\r\033[K%s", t);
        g_progress_open = true;
      } else {
        const auto now = std::chrono::steady_clock::now();
        // Without a terminal, a progress line is dropped if it comes within 500 ms of the last
        // printed line; status lines always print.
        if (kind == MOX_MESSAGE_STATUS || now - g_last_plain > std::chrono::milliseconds(500)) {
          std::fprintf(stderr, "%s\n", t);
          g_last_plain = now;
        }
      }
      return StopRequested() ? 1 : 0;
    case MOX_MESSAGE_REFUSED:
      EndProgress();
      std::fprintf(stderr, "%s: not overwriting the existing file\n", g_name);
      return 0;
    default:
      EndProgress();
      std::fprintf(stderr, "%s: %s\n", g_name, t);
      return 0;
  }
}

void Error(const std::string& text) {
  EndProgress();
  std::fprintf(stderr, "%s: %s\n", g_name, text.c_str());
}

void SplitFirst(const std::string& text, std::string* first, std::string* rest) {
  // GetAndRemoveFirstQuoted works in place on NUL-terminated buffers, so the text is copied first,
  // and the word buffer is as large as the whole line.
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  std::vector<char> word(line.size());
  GetAndRemoveFirstQuoted(word.data(), line.data());
  *first = word.data();
  *rest = line.data();
}

std::vector<std::string> TakeNames(std::string* rest, bool* empty_name) {
  std::vector<std::string> names;
  if (empty_name) *empty_name = false;
  for (;;) {
    size_t i = 0;
    while (i < rest->size() && static_cast<unsigned char>((*rest)[i]) <= 32) ++i;
    rest->erase(0, i);
    // Leading bytes up to and including space are skipped; a slash starts the switches and ends
    // the names.
    if (rest->empty() || (*rest)[0] == '/') break;
    std::string name;
    SplitFirst(*rest, &name, rest);
    if (name.empty()) {
      if (empty_name) *empty_name = true;
      break;
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace mox::tool
