// A PCM WAV file written front to back: the header is filled in at Finish.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.hpp"

namespace mox::quabconv {

class WavOut {
 public:
  // Creates (or replaces) the file; false with a reason.
  bool Create(const std::string& name, uint32_t rate, uint32_t bits, uint32_t channels, std::string* error);
  // Appends samples; false when the file cannot take them (a write failed or past 4 GB).
  bool Put(const void* samples, size_t bytes, std::string* error);
  // Writes the header; false with a reason.
  bool Finish(std::string* error);
  uint64_t data_bytes() const { return data_; }

 private:
  bool WriteHeader(std::string* error);
  platform::File file_;
  uint32_t rate_ = 0, bits_ = 0, channels_ = 0;
  uint64_t data_ = 0;
};

}  // namespace mox::quabconv
