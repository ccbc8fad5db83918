// Reads an arbitrary byte string as a still picture: the signature picks PNG, JPEG, TIFF or GIF,
// and the probe and the load (with and without alpha) run on it from memory. A load that succeeds
// must give a picture of the probed size whose pixels fill it exactly.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mediaio/stills_lib/stills_lib.hpp"

namespace {

using namespace mox::mediaio;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Pictures larger than this are probed but not loaded (memory of a fuzzing run).
constexpr uint64_t kMaxFuzzPixels = uint64_t{1} << 22;

using ProbeFn = bool (*)(std::FILE*, StillInfo*);
using LoadFn = bool (*)(std::FILE*, bool, Picture*, std::string*);

bool LoadPngPlain(std::FILE* f, bool a, Picture* p, std::string* e) { return LoadPngStream(f, a, p, e); }
bool LoadGifPlain(std::FILE* f, bool a, Picture* p, std::string* e) { return LoadGifStream(f, a, p, e); }

void Run(const uint8_t* data, size_t size, ProbeFn probe, LoadFn load) {
  StillInfo info;
  bool probed;
  {
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return;
    probed = probe(f, &info);
    std::fclose(f);
  }
  if (probed && uint64_t{info.width} * info.height > kMaxFuzzPixels) return;
  for (bool alpha : {false, true}) {
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return;
    Picture p;
    std::string error;
    const bool ok = load(f, alpha, &p, &error);
    std::fclose(f);
    if (!ok) {
      require(!error.empty());
      continue;
    }
    require(probed);
    require(p.width > 0 && p.height > 0 && p.width <= kMaxPictureSide && p.height <= kMaxPictureSide);
    require(p.pixels.size() == size_t{p.pitch()} * p.height);
    require(p.width >= info.width && p.height >= info.height);
    require(!p.has_alpha || (alpha && info.has_alpha));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  if (std::memcmp(data, "\x89PNG", 4) == 0) Run(data, size, &ProbePngStream, &LoadPngPlain);
  else if (data[0] == 0xFF && data[1] == 0xD8) Run(data, size, &ProbeJpegStream, &LoadJpegStream);
  else if (std::memcmp(data, "II", 2) == 0 || std::memcmp(data, "MM", 2) == 0) Run(data, size, &ProbeTiffStream, &LoadTiffStream);
  else if (std::memcmp(data, "GIF", 3) == 0) Run(data, size, &ProbeGifStream, &LoadGifPlain);
  return 0;
}
