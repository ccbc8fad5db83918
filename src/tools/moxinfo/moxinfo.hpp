// moxinfo: names files by their signature and prints what the suite's own formats hold.
//
// Each format the tool knows in detail is a Part in a file of its own (kivo_info.cpp, ...), which
// registers itself with a static Registrar; main.cpp reads the first bytes of every file and hands
// it to the first Part that claims them. A Part gives its findings twice: as the text lines the
// tool prints, and as Facts from which json.cpp writes the --json object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mox::info {

struct TrackFacts {
  uint32_t number = 0;
  uint32_t rate = 0;  // samples per second
  uint32_t bits = 0;
  uint32_t channels = 0;
  std::string coding;                     // as in the text ("raw PCM", "transform-coded (DCT)", ...)
  std::optional<uint32_t> id;             // formats with track IDs
  std::optional<uint32_t> largest_packet;  // bytes, formats that index packets
};

struct Facts {
  std::string signature;  // the first four bytes as text ("KVO4", "QABi")
  uint64_t file_bytes = 0;
  uint32_t width = 0, height = 0;                // the picture as shown
  uint32_t stored_width = 0, stored_height = 0;  // as stored in the file
  uint32_t frames = 0;
  std::optional<uint32_t> key_frames;  // formats that mark key frames
  std::optional<double> frame_rate;    // frames per second; none = as fast as possible
  std::optional<uint32_t> rate_num, rate_div;  // the exact rate, formats that store a fraction
  std::vector<TrackFacts> tracks;
  uint32_t largest_frame = 0;    // bytes
  uint32_t peak_rate_bytes = 0;  // most bytes in one second of frames
  uint32_t peak_rate_frame = 0;  // 1-based first frame of that second
};

struct DecodeFacts {
  uint32_t frames = 0;  // frames decoded
  double seconds = 0;
  uint64_t sound_bytes = 0;
  uint32_t tracks = 0;
  uint32_t damaged_frames = 0;
  bool ended_early = false;  // a read came back short
};

struct Part {
  const char* kind;  // e.g. "Kivo file"
  // True when the first bytes of a file (up to 16) belong to this format.
  bool (*claims)(std::span<const uint8_t> head);
  // The file's facts, one per line, each line starting with two blanks, and in `facts`; or false
  // and a one-line reason in `text` when the file cannot be read.
  bool (*describe)(const std::string& path, Facts* facts, std::string* text);
  // Decodes everything as fast as possible; the speed (and what was decoded) in `text` and
  // `facts`, or false and a reason. Null when the kind cannot be decoded.
  bool (*decode)(const std::string& path, DecodeFacts* facts, std::string* text);
};

void register_part(const Part& part);

// printf into a std::string (for the facts text).
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct Registrar {
  explicit Registrar(const Part& part) { register_part(part); }
};

// One file's findings as a JSON object on one line (no line end). `facts` and `decoded` are
// present for what was read; `error` when the file failed (then `kind` may still name it).
std::string json_object(const std::string& path, const char* kind, const Facts* facts, const DecodeFacts* decoded,
                        const std::string* error);

// A JSON string literal of `text`: quotes, backslashes and control characters escaped; bytes that
// are not UTF-8 become U+FFFD.
std::string json_string(const std::string& text);

}  // namespace mox::info
