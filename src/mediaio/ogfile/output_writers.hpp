// The writers behind graphics output: still pictures by format, and movies (Flic, AVI) that take
// frames one after the other and are finished at close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mediaio/picture/picture.hpp"
#include "mediaio/picture/still_out.hpp"

namespace mox::mediaio {

using StillSaver = bool (*)(const std::string& name, const Picture& picture, const StillSaveOptions& options,
                            std::string* error);

// The saver of an output kind (OGFILE_BMP ...), or null for movies and unknown kinds.
StillSaver SaverFor(int32_t kind);

class MovieWriter {
 public:
  virtual ~MovieWriter() = default;
  virtual bool Put(const Picture& frame) = 0;
  // AVI only: the sound track (created on first use) and what is owed to keep it level.
  virtual bool StartSound(uint32_t rate, uint32_t bits, uint32_t channels) { return false; }
  virtual uint32_t SoundOwed(uint32_t frames_written) { return 0; }
  virtual bool PutSound(const uint8_t* samples, uint32_t bytes) { return false; }
  // Finishes the file; false with a reason on failure.
  virtual bool Finish(uint64_t* bytes, std::string* error) = 0;
};

struct MovieRequest {
  std::string name;  // where to write (the temporary name)
  uint32_t width = 0, height = 0;
  FrameRate rate;
  uint32_t frame_count = 0;
  bool eight_bit = true;
};

// Null with a reason when the file cannot be made.
std::unique_ptr<MovieWriter> CreateFlicWriter(const MovieRequest& request, std::string* error);
std::unique_ptr<MovieWriter> CreateAviWriter(const MovieRequest& request, std::string* error);

}  // namespace mox::mediaio
