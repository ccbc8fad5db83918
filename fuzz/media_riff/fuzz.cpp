// Reads an arbitrary byte string as a RIFF file: walks every list, parses it as a WAV file and as
// an AVI file, and reads sound through the AVI byte-stream view at several positions. Everything
// it is given back must lie inside the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaio/riff/avi.hpp"
#include "mediaio/riff/riff_chunks.hpp"
#include "mediaio/riff/wav.hpp"

namespace {

using namespace mox::riff;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void walk(const RiffReader& r, RiffWalker w, int* budget) {
  RiffChunk c;
  while (*budget > 0 && w.next(&c)) {
    --*budget;
    require(c.end() <= r.size() && c.data_offset == c.offset + 8);
    if (c.list) walk(r, RiffWalker::Children(r, c), budget);
  }
}

void read_sound(const RiffReader& r, const AviStream& s) {
  AviAudioReader a(r, s);
  require(a.size() == s.chunk_bytes || s.chunks.empty() || a.size() <= s.chunk_bytes);
  std::vector<uint8_t> buf(4096);
  const uint64_t positions[] = {0, a.size() / 2, a.size() > 3 ? a.size() - 3 : 0, a.size(), UINT64_MAX};
  for (uint64_t pos : positions) {
    const size_t n = a.read(pos, buf.data(), buf.size());
    require(n <= buf.size() && (n == 0 || pos + n <= a.size()));
  }
  uint64_t boundary = 0;
  for (size_t i = 0; i < s.chunks.size() && i < 8; ++i) {
    boundary += s.chunks[i].size;
    a.read(boundary > 2 ? boundary - 2 : 0, buf.data(), 5);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RiffReader r;
  r.attach_memory({data, size});

  int budget = 4096;
  walk(r, RiffWalker(r, 0, r.size()), &budget);

  WavInfo w;
  if (ParseWav(r, &w, nullptr)) {
    require(w.data_offset <= size && w.data_bytes <= size - w.data_offset);
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(w.data_bytes, 4096)));
    require(r.read_exact(w.data_offset, buf.data(), buf.size()));
  }

  AviFile avi;
  if (ParseAvi(r, &avi, nullptr)) {
    require(!avi.streams.empty() && avi.streams.size() <= kMaxAviStreams);
    for (const AviStream& s : avi.streams) {
      require(s.format.size() <= kMaxAviFormatBytes);
      for (const AviChunk& c : s.chunks) require(c.offset <= size && c.size <= size - c.offset);
      if (s.is_audio()) read_sound(r, s);
    }
    avi.audio_stream(0);
    avi.first_video_stream();
    const AviFramePeriod p = VideoFramePeriod(avi);
    p.milliseconds(1);
    p.milliseconds(UINT64_MAX);
    require(!p.usable || (p.rate != 0 && p.scale != 0));
  }
  return 0;
}
