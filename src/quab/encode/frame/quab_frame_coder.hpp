// The Quab frame coder: one picture in, its coded planes and the decoder's reconstruction out.
//
// Per frame, for every plane (Y, Cr, Cb unless grayscale, alpha when present): a colour cost from
// the plane, a motion search per 8x8 block (inter frames), the candidate hull of every 8x8 block and
// of every whole 16x16 area at half resolution (these three stages run on the stage runner's
// workers). Then one greedy allocation spends the byte budget over all 8x8 blocks of all planes, a
// second one decides per 16x16 area between its four 8x8 choices and one scaled coding, and each
// plane is written and reconstructed. The reconstruction is built from the very samples each
// chosen candidate's error was measured on, so it is the picture a decoder makes of the planes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "quab/encode/blocks/quab_candidate.hpp"
#include "quab/encode/picture/quab_picture.hpp"

namespace mox {

class QuabCostModel;
class QuabStageRunner;

struct QuabCodedFrame {
  std::vector<uint8_t> plane[kQuabPlanes];  // coded planes, whole 32-bit words; empty if not coded
  QuabElementStats stats[kQuabPlanes];
  uint64_t error = 0;                           // SAD of reconstruction and source, all planes
  std::vector<uint32_t> block_error[kQuabPlanes];  // the same per 8x8 block, row by row
};

// The frame's video bytes as a file holds them: the alpha plane behind its length field (when
// coded), the Y plane behind its length field, then Cr and Cb (unless grayscale).
std::vector<uint8_t> QuabFrameVideo(const QuabCodedFrame& frame);

// Called with each stage's text ("Compressing Y plane", ...); true asks the coder to stop.
using QuabStageReport = std::function<bool(const char* stage)>;

enum class QuabCodeStatus { kCoded, kStopped, kFailed };

class QuabFrameCoder {
 public:
  // Widest picture: a block row of raw blocks must fit one refill of the colour bundle.
  static constexpr uint32_t kMaxWidth = 4088;
  // Null when pictures of this size can be coded, else why not.
  static const char* CheckSize(uint32_t width, uint32_t height);

  // flags: kQuabPictureGrayscale, kQuabPictureAlpha. The size must pass CheckSize.
  QuabFrameCoder(uint32_t width, uint32_t height, uint32_t flags);
  ~QuabFrameCoder();
  QuabFrameCoder(const QuabFrameCoder&) = delete;
  QuabFrameCoder& operator=(const QuabFrameCoder&) = delete;

  const QuabPictureGeometry& geometry() const { return geometry_; }
  bool grayscale() const { return flags_ & kQuabPictureGrayscale; }
  bool has_alpha() const { return flags_ & kQuabPictureAlpha; }

  // Codes `source` (this coder's geometry; planes filled over their decoding size) with a budget
  // in bytes (kQuabNoLimitBytes or more: no limit, lossless). Inter frames predict from the
  // reconstruction of the last frame coded (all zero before the first). On kCoded the reference
  // becomes this frame's reconstruction; a stopped or failed frame changes nothing.
  QuabCodeStatus Code(const QuabPicture& source, bool key, int64_t budget_bytes, QuabCostModel& costs,
                      QuabStageRunner& runner, int workers, const QuabStageReport& report,
                      QuabCodedFrame* out);

  const QuabPicture& reference() const { return reference_; }
  // The codings the last coded frame wrote for a plane (row by row, one per 8x8 block).
  const std::vector<QuabBlockCoding>& codings(int plane) const;
  // Why the last Code failed.
  const std::string& error() const { return error_; }

  // From now on, each coded frame's reconstruction is written into `dir` as fNNN_Y.raw,
  // fNNN_Cr.raw, fNNN_Cb.raw and fNNN_A.raw (whole plane buffers; NNN counts coded frames from 0).
  // Empty: no dump. Returns false (with error()) when the directory is not writable.
  bool SetDumpDirectory(const std::string& dir);

 private:
  struct Plane;
  bool Coded(int plane) const;
  bool Dump(const QuabPicture& picture);

  QuabPictureGeometry geometry_;
  uint32_t flags_;
  QuabPicture reference_;
  QuabPicture next_;
  std::vector<Plane> planes_;
  std::string error_;
  std::string dump_dir_;
  uint32_t frame_number_ = 0;
};

}  // namespace mox
