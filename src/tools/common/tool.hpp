// What every command-line tool of the suite shares: --help and --version, exit statuses, the
// command text rebuilt from argv, messages and progress on stderr, and a clean stop on Ctrl-C.
//
// Exit statuses: 0 done, 1 failed, 2 wrong usage.
// Progress: one line rewritten in place on a terminal, plain lines (at most a few a second)
// otherwise. Errors go to stderr as "<tool>: <text>".
// SIGINT and SIGTERM ask the work to stop: the message callback then answers progress reports with
// a nonzero value, which the libraries take as a cancel; a second SIGINT ends the program at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "moxtools/media.h"

namespace mox::tool {

inline constexpr int kOk = 0, kFailed = 1, kUsage = 2;

struct ToolInfo {
  const char* name;     // the program's name
  const char* summary;  // one line
  const char* usage;    // the --help text after the summary (switches and examples)
};

// Handles --help and --version (printing to stdout); returns the exit status to end with, or
// nothing when the program should go on.
std::optional<int> StandardOptions(const ToolInfo& info, int argc, char** argv);

// The command text of argv (names in double quotes, switch text as it stands); nothing after
// reporting a usage error.
std::optional<std::string> CommandText(const ToolInfo& info, int argc, char** argv);

// Installs the stop handlers and remembers the tool's name for messages.
void Begin(const ToolInfo& info);
// True once a stop was asked for.
bool StopRequested();

// The message callback for the libraries: progress lines, errors and warnings on stderr.
uint8_t Message(const char* text, int32_t kind);
// Reports an error of the tool itself.
void Error(const std::string& text);
// Ends a progress line that is being rewritten (before printing the summary).
void EndProgress();

// Splits "name /switches" text: the first word (quoted or not) and the rest.
void SplitFirst(const std::string& text, std::string* first, std::string* rest);

// Takes the names at the start of a command text (quoted or not), up to the first switch or an empty
// name (then *empty_name is set); *rest keeps the switch text.
std::vector<std::string> TakeNames(std::string* rest, bool* empty_name = nullptr);

}  // namespace mox::tool
