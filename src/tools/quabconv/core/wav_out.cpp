/*
 * Writes a PCM WAV file: Create writes a 44-byte header with a data size of 0, Put writes samples
 * at absolute offsets after it and counts them in data_, and Finish writes the header again with
 * the final sizes and closes the file. Create must come first; Put and Finish use its file.
 */
#include "tools/quabconv/core/wav_out.hpp"

#include <cerrno>
#include <cstring>

namespace mox::quabconv {
namespace {

constexpr uint64_t kHeaderBytes = 44;
// The RIFF size fields are 32 bits, so header plus data must fit in 0xFFFFFFFF bytes.
constexpr uint64_t kMaxData = 0xFFFFFFFFull - kHeaderBytes;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Little-endian, low half first, as WAV fields are stored.
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

}  // namespace

bool WavOut::Create(const std::string& name, uint32_t rate, uint32_t bits, uint32_t channels, std::string* error) {
  rate_ = rate;
  bits_ = bits;
  channels_ = channels;
  data_ = 0;
  file_ = platform::File(name.c_str(), platform::OpenMode::kCreateExclusive);
  if (!file_.is_open()) {
    *error = "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  return WriteHeader(error);
}

bool WavOut::WriteHeader(std::string* error) {
  uint8_t h[kHeaderBytes];
  // Bytes per sample frame: 2 channels of 16 bits give 4, and 44100 Hz then gives a byte rate of
  // 176400.
  const uint32_t block = channels_ * (bits_ / 8);
  std::memcpy(h, "RIFF", 4);
  // The RIFF size counts the whole file except its first 8 bytes.
  Put32(h + 4, static_cast<uint32_t>(data_ + kHeaderBytes - 8));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, channels_);
  Put32(h + 24, rate_);
  Put32(h + 28, rate_ * block);
  Put16(h + 32, block);
  Put16(h + 34, bits_);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, static_cast<uint32_t>(data_));
  if (platform::file_write_at(file_.fd(), h, sizeof h, 0) != sizeof h) {
    *error = std::string("write failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool WavOut::Put(const void* samples, size_t bytes, std::string* error) {
  if (data_ + bytes > kMaxData) {
    *error = "a WAV file holds at most 4 GB of sound";
    return false;
  }
  // Writing at header plus data_ keeps samples in order without relying on the file position.
  if (platform::file_write_at(file_.fd(), samples, bytes, kHeaderBytes + data_) != bytes) {
    *error = std::string("write failed: ") + std::strerror(errno);
    return false;
  }
  data_ += bytes;
  return true;
}

bool WavOut::Finish(std::string* error) {
  if (!WriteHeader(error)) return false;
  file_.reset();
  return true;
}

}  // namespace mox::quabconv
