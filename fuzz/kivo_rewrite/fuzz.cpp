// Rewrites an arbitrary byte string as a Kivo file the way the Kivo mixer does: once removing a
// track and once putting a small chunk into every frame of it (ring frame included). Whatever the
// input, the source is either refused or rewritten into a file whose frames split cleanly.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/kivomix/run/kivo_rewriter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mox;
  const int fd = memfd_create("kivo", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  std::string error;
  const auto source = tool::KivoSource::Open(name, 0, &error);
  if (source) {
    char out[] = "/tmp/kivo_rewrite_XXXXXX";
    const int ofd = mkstemp(out);
    if (ofd >= 0) {
      close(ofd);
      const int track = size > 0 ? data[size - 1] % 7 : 0;
      for (const bool remove : {true, false}) {
        tool::TrackRewrite rw;
        rw.track = track;
        rw.remove = remove;
        rw.format = 8000 | (1u << 30);
        rw.put = [](uint32_t frame, MOXFILE* f, uint32_t* bytes) {
          const uint8_t chunk[8] = {8, 0, 0, 0, static_cast<uint8_t>(frame), 0x80, 0x80, 0x80};
          *bytes = frame % 3 == 1 ? 0 : 8;
          return *bytes == 0 || MOXFilePut(f, chunk, 8) == 8;
        };
        rw.size = [] { return 0u; };
        if (tool::RewriteKivo(*source, rw, {}, out, &error)) {
          std::string again;
          if (!tool::KivoSource::Open(out, 0, &again)) abort();  // the rewritten file must read back
        }
      }
      std::remove(out);
    }
  }
  close(fd);
  return 0;
}
