// moxinfo: names files by their signature and prints what the suite's own formats hold.
//
// Each format the tool knows in detail is a Part in a file of its own (kivo_info.cpp, ...), which
// registers itself with a static Registrar; main.cpp reads the first bytes of every file and hands
// it to the first Part that claims them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mox::info {

struct Part {
  const char* kind;  // e.g. "Kivo file"
  // True when the first bytes of a file (up to 16) belong to this format.
  bool (*claims)(std::span<const uint8_t> head);
  // The file's facts, one per line, each line starting with two blanks; or false and a one-line
  // reason in `text` when the file cannot be read.
  bool (*describe)(const std::string& path, std::string* text);
  // Decodes everything as fast as possible; the speed (and what was decoded) in `text`, or false
  // and a reason. Null when the kind cannot be decoded.
  bool (*decode)(const std::string& path, std::string* text);
};

void register_part(const Part& part);

// printf into a std::string (for the facts text).
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct Registrar {
  explicit Registrar(const Part& part) { register_part(part); }
};

}  // namespace mox::info
