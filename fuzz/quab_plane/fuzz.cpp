// Fuzz target: one frame of Quab video. The first 8 bytes choose the picture size, the version and
// the layout flags; the rest is the frame's video data. Decoded twice, the second time with the
// first result as the previous picture (inter blocks then read real data).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quab/decode/video/quab_video.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint32_t width = 1 + (data[0] | (data[1] & 1) << 8);   // 1..512
  const uint32_t height = 1 + (data[2] | (data[3] & 1) << 8);  // 1..512
  const uint8_t mode = data[4];
  const uint32_t handle_flags = ((mode & 1) ? mox::kQuabHandleOldVersion : 0) |
                                ((mode & 2) ? mox::kQuabHandleGrayscale : 0) | ((mode & 4) ? mox::kQuabHandleAlpha : 0);
  const uint32_t video_flags = (mode & 8) ? mox::kQuabVideoAlpha : 0;
  const mox::QuabPlaneGeometry g = mox::QuabPlaneSizes(width, height);
  auto work = mox::QuabVideoWork::Create(g.y_width);
  if (!work) return 0;
  std::vector<uint8_t> a(g.plane_set_bytes()), b(g.plane_set_bytes());
  std::vector<uint8_t> aa(g.y_bytes()), ab(g.y_bytes()), mask(g.mask_bytes());
  mox::QuabFrameArgs args;
  args.video = std::span<const uint8_t>(data + 8, size - 8);
  args.width = width;
  args.height = height;
  args.y_pitch = g.y_width;
  args.y_rows = g.y_height;
  args.mask = mask;
  args.handle_flags = handle_flags;
  args.video_flags = video_flags;
  for (int pass = 0; pass < 2; ++pass) {
    args.dst = pass ? std::span<uint8_t>(b) : std::span<uint8_t>(a);
    args.prev = pass ? std::span<const uint8_t>(a) : std::span<const uint8_t>(b);
    args.dst_alpha = pass ? std::span<uint8_t>(ab) : std::span<uint8_t>(aa);
    args.prev_alpha = pass ? std::span<const uint8_t>(aa) : std::span<const uint8_t>(ab);
    const mox::QuabFrameResult r = mox::QuabDecodeVideo(args, *work);
    if (r.end > args.video.size()) __builtin_trap();
  }
  // The previous picture may be the destination itself (movies of key frames only).
  args.dst = a;
  args.prev = a;
  mox::QuabDecodeVideo(args, *work);
  return 0;
}
