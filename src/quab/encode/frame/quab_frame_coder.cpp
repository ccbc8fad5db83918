/*
 * Codes one picture per Code call into per-plane byte streams plus the reconstruction a decoder
 * would make. Per-plane working arrays live in Plane, are sized once by the constructor and are
 * overwritten each frame. Code runs a fixed order of stages: colour costs, then motion search and
 * 8x8 candidate hulls, then 16x16 area hulls, a block allocation, an area allocation, realisation
 * into next_, plane writing, errors and cost learning. reference_ and next_ form a pair that is
 * swapped only once a frame has been fully coded. Each stage first asks the report callback
 * whether to stop.
 */
#include "quab/encode/frame/quab_frame_coder.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quab/encode/allocate/quab_allocate.hpp"
#include "quab/encode/blocks/quab_block_candidates.hpp"
#include "quab/encode/costs/quab_cost_model.hpp"
#include "quab/encode/motion/dsp/quab_sad.hpp"
#include "quab/encode/motion/quab_motion.hpp"
#include "quab/encode/stages/quab_stages.hpp"

namespace mox {

// Per-plane scratch that is reused across frames. Block i is at column i % cols and row i / cols.
// Area a is at column a % area_cols and row a / area_cols.
struct QuabFrameCoder::Plane {
  bool coded = false;
  uint32_t width = 0, height = 0, pitch = 0;  // decoding size and buffer pitch
  uint32_t cols = 0, rows = 0;                // 8x8 blocks
  // Integer halves of the block counts, so with an odd column count the last block column belongs
  // to no area. Example: width 40 gives cols 5 and area_cols 2, so blocks with bx 4 are outside
  // every area.
  uint32_t area_cols = 0, area_rows = 0;      // whole 16x16 areas
  std::vector<QuabMotion> motion;
  std::vector<QuabHull> hulls;
  std::vector<uint8_t> chosen;
  std::vector<QuabHull> areas;  // scaled candidates; after the merge with the four-blocks point
  std::vector<uint8_t> area_chosen;
  std::vector<QuabBlockCoding> codings;
  QuabCosts costs;
  uint32_t colour_estimate = 0, colour_cost = 0;

  uint32_t blocks() const { return cols * rows; }
  uint32_t area_count() const { return area_cols * area_rows; }
  // Block (bx, by) lies in area (bx/2, by/2) only when that area is whole. Example: with area_cols
  // 2, bx 4 gives 2, which is not below 2, so the block is in no area.
  bool in_area(uint32_t bx, uint32_t by) const { return bx / 2 < area_cols && by / 2 < area_rows; }
  // True when the area allocation picked one of the area's own scaled points instead of the
  // appended four-blocks point. It is only meaningful after area_chosen has been filled in Code.
  bool scaled(uint32_t ax, uint32_t ay) const {
    const QuabHull& h = areas[ay * area_cols + ax];
    return h.point[area_chosen[ay * area_cols + ax]].type != kQuabFourBlocks;
  }
};

namespace {

constexpr const char* kCompressing[kQuabPlanes] = {"Compressing Y plane", "Compressing Cr plane",
                                                   "Compressing Cb plane", "Compressing alpha plane"};
constexpr const char* kEncoding[kQuabPlanes] = {"Encoding Y plane", "Encoding Cr plane", "Encoding Cb plane",
                                                "Encoding alpha plane"};
constexpr const char* kDumpName[kQuabPlanes] = {"Y", "Cr", "Cb", "A"};
// Passed to QuabMotionSearch as the search range for every block.
constexpr int kMotionRange = 15;

// Writes the low 32 bits of v, least significant byte first.
void PutLe32(std::vector<uint8_t>& out, size_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Each length field counts its own 4 bytes; a Y plane of 1000 bytes gets the field 1004. Cr and Cb
// carry no length field and are appended as they are; in grayscale they are empty and add nothing.
std::vector<uint8_t> QuabFrameVideo(const QuabCodedFrame& f) {
  std::vector<uint8_t> out;
  auto append = [&](const std::vector<uint8_t>& p) { out.insert(out.end(), p.begin(), p.end()); };
  if (!f.plane[kQuabAlpha].empty()) {
    PutLe32(out, f.plane[kQuabAlpha].size() + 4);
    append(f.plane[kQuabAlpha]);
  }
  PutLe32(out, f.plane[kQuabY].size() + 4);
  append(f.plane[kQuabY]);
  append(f.plane[kQuabCr]);
  append(f.plane[kQuabCb]);
  return out;
}

// Only the width has an upper limit here; any nonzero height passes.
const char* QuabFrameCoder::CheckSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return "the picture has no samples";
  if (width > kMaxWidth) return "pictures wider than 4088 samples cannot be coded";
  return nullptr;
}

// reference_ and next_ share one geometry so their plane buffers and pitches match. planes_ always
// has kQuabPlanes entries, and planes that are not coded keep empty vectors.
QuabFrameCoder::QuabFrameCoder(uint32_t width, uint32_t height, uint32_t flags)
    : geometry_(QuabPictureGeometry::For(width, height)),
      flags_(flags),
      reference_(geometry_, flags & kQuabPictureAlpha),
      next_(geometry_, flags & kQuabPictureAlpha),
      planes_(kQuabPlanes) {
  for (int p = 0; p < kQuabPlanes; ++p) {
    Plane& P = planes_[p];
    const bool chroma = p == kQuabCr || p == kQuabCb;
    // Cr and Cb are coded together or not at all. The high-plane stage in Code relies on this when
    // it gates the Cr/Cb pair on Cr alone.
    P.coded = p == kQuabY || (chroma && !grayscale()) || (p == kQuabAlpha && has_alpha());
    if (!P.coded) continue;
    P.width = reference_.code_width(p);
    P.height = reference_.code_height(p);
    P.pitch = reference_.pitch(p);
    P.cols = P.width / 8;
    P.rows = P.height / 8;
    P.area_cols = P.width / 16;
    P.area_rows = P.height / 16;
    // Every per-block and per-area vector is sized here once; Code writes into them by index and
    // never resizes them.
    P.motion.resize(P.blocks());
    P.hulls.resize(P.blocks());
    P.chosen.resize(P.blocks());
    P.areas.resize(P.area_count());
    P.area_chosen.resize(P.area_count());
    P.codings.resize(P.blocks());
  }
}

QuabFrameCoder::~QuabFrameCoder() = default;

bool QuabFrameCoder::Coded(int plane) const { return planes_[plane].coded; }

// Holds the codings of the last frame that reached the writing stage, one per 8x8 block, row by
// row.
const std::vector<QuabBlockCoding>& QuabFrameCoder::codings(int plane) const { return planes_[plane].codings; }

// An empty directory turns dumping off without any check. On failure dump_dir_ keeps its previous
// value and error_ says why.
bool QuabFrameCoder::SetDumpDirectory(const std::string& dir) {
  if (!dir.empty() && access(dir.c_str(), W_OK) != 0) {
    error_ = "cannot write into '" + dir + "': " + std::strerror(errno);
    return false;
  }
  dump_dir_ = dir;
  return true;
}

// Writes each coded plane's whole buffer, pitch padding included, numbered by frame_number_ before
// it is incremented.
bool QuabFrameCoder::Dump(const QuabPicture& picture) {
  for (int p = 0; p < kQuabPlanes; ++p) {
    if (!Coded(p)) continue;
    char name[32];
    // Frame 7 gives "/f007_Y.raw"; from frame 1000 on, the number simply grows wider.
    std::snprintf(name, sizeof name, "/f%03u_%s.raw", frame_number_, kDumpName[p]);
    const std::string path = dump_dir_ + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    const std::vector<uint8_t>& v = picture.plane[p];
    const bool ok = f && std::fwrite(v.data(), 1, v.size(), f) == v.size();
    if (f && std::fclose(f) != 0) return false;
    if (!ok) {
      error_ = "cannot write '" + path + "'";
      return false;
    }
  }
  return true;
}

// Stages run in the order below. A stop or failure returns before the swap of reference_ and
// next_, so the reference a later inter frame predicts from is left unchanged, although planes_
// scratch may be partly overwritten.
QuabCodeStatus QuabFrameCoder::Code(const QuabPicture& source, bool key, int64_t budget_bytes,
                                    QuabCostModel& costs, QuabStageRunner& runner, int workers,
                                    const QuabStageReport& report, QuabCodedFrame* out) {
  error_.clear();
  // With no report callback the coder never stops.
  auto stop = [&](const char* stage) { return report && report(stage); };
  const bool inter = !key;
  const QuabBudget budget = QuabBudget::FromBytes(budget_bytes);

  // Source, reference and new reconstruction of a block.
  auto block_source = [&](int p, uint32_t i) {
    const Plane& P = planes_[p];
    const size_t x = (i % P.cols) * 8, y = (i / P.cols) * 8;
    QuabBlockSource b;
    b.src = source.plane[p].data() + y * P.pitch + x;
    b.src_pitch = P.pitch;
    b.costs = &P.costs;
    if (inter) {
      const uint8_t* ref = reference_.plane[p].data();
      const QuabMotion m = P.motion[i];
      b.ref = ref + y * P.pitch + x;
      b.pred = ref + static_cast<ptrdiff_t>(y + m.dy) * P.pitch + static_cast<ptrdiff_t>(x + m.dx);
      b.ref_pitch = P.pitch;
      b.dx = m.dx;
      b.dy = m.dy;
    }
    return b;
  };
  // Area sources carry no reference, so area candidates are made from the source alone.
  auto area_source = [&](int p, uint32_t a) {
    const Plane& P = planes_[p];
    const size_t x = (a % P.area_cols) * 16, y = (a / P.area_cols) * 16;
    QuabAreaSource s;
    s.src = source.plane[p].data() + y * P.pitch + x;
    s.src_pitch = P.pitch;
    s.costs = &P.costs;
    return s;
  };

  // All colour costs and cost tables are taken before any plane is coded, and learning happens
  // only at the end. Every plane of this frame is therefore coded with the costs as they stood
  // before the frame.
  for (int p = 0; p < kQuabPlanes; ++p) {
    Plane& P = planes_[p];
    if (!P.coded) continue;
    P.colour_estimate = costs.ColourEstimate(source.plane[p].data(), inter ? reference_.plane[p].data() : nullptr,
                                             P.width, P.height, P.pitch);
    P.colour_cost = costs.ColourCost(p, P.colour_estimate);
    P.costs = costs.Costs(p, P.colour_cost);
  }

  // Motion search and the candidates of every 8x8 block.
  for (int p = 0; p < kQuabPlanes; ++p) {
    Plane& P = planes_[p];
    if (!P.coded) continue;
    if (stop(kCompressing[p])) return QuabCodeStatus::kStopped;
    // The search must finish before candidates are made, because block_source reads P.motion.
    if (inter) {
      const uint8_t* src = source.plane[p].data();
      const uint8_t* ref = reference_.plane[p].data();
      // Each task writes only P.motion[i], so the workers never write the same element.
      runner.Run(P.blocks(), workers, [&](uint32_t i) {
        const uint32_t x = (i % P.cols) * 8, y = (i / P.cols) * 8;
        P.motion[i] = QuabMotionSearch(src + size_t{y} * P.pitch + x, P.pitch, ref, P.pitch, P.width, P.height, x, y,
                                       kMotionRange);
      });
    }
    runner.Run(P.blocks(), workers, [&](uint32_t i) { QuabBlockCandidates(block_source(p, i), &P.hulls[i]); });
  }

  // Scaled candidates of every whole 16x16 area.
  const int high_planes[][2] = {{kQuabY, -1}, {kQuabCr, kQuabCb}, {kQuabAlpha, -1}};
  const char* high_texts[] = {"Compressing Y high-plane", "Compressing Cr high-plane", "Compressing alpha high-plane"};
  for (int s = 0; s < 3; ++s) {
    if (!planes_[high_planes[s][0]].coded) continue;
    if (stop(high_texts[s])) return QuabCodeStatus::kStopped;
    for (int p : high_planes[s]) {
      if (p < 0) continue;
      Plane& P = planes_[p];
      runner.Run(P.area_count(), workers, [&](uint32_t a) { QuabAreaCandidates(area_source(p, a), &P.areas[a]); });
    }
  }

  // One allocation over all 8x8 blocks of all planes.
  if (stop("Allocating bandwidth")) return QuabCodeStatus::kStopped;
  // Hulls are gathered plane by plane, block by block. The loop below splits chosen back into the
  // planes in exactly this order, so the two loops must stay in step.
  std::vector<const QuabHull*> hulls;
  for (const Plane& P : planes_) {
    for (const QuabHull& h : P.hulls) {
      if (P.coded) hulls.push_back(&h);
    }
  }
  std::vector<uint8_t> chosen(hulls.size());
  // The greedy allocation picks one point index per hull so that the sizes fit the budget over all
  // planes at once.
  QuabAllocate(hulls, budget, chosen);
  {
    size_t n = 0;
    for (Plane& P : planes_) {
      if (!P.coded) continue;
      std::copy_n(chosen.begin() + static_cast<ptrdiff_t>(n), P.blocks(), P.chosen.begin());
      n += P.blocks();
    }
  }

  // Per 16x16 area: its four 8x8 choices as one more point of its scaled hull, and a second
  // allocation over the areas with what the blocks outside whole areas leave of the budget.
  if (stop("Merging multi-resolution planes")) return QuabCodeStatus::kStopped;
  // Blocks outside whole areas keep their first-allocation choice. Their sizes come off the
  // budget, so the area allocation spends only what remains; for example, a budget of 1000 units
  // with 120 spent on edge blocks leaves 880 for the areas.
  QuabBudget area_budget = budget;
  std::vector<const QuabHull*> area_hulls;
  for (Plane& P : planes_) {
    if (!P.coded) continue;
    for (uint32_t i = 0; i < P.blocks(); ++i) {
      if (!P.in_area(i % P.cols, i / P.cols)) area_budget.units -= P.hulls[i].point[P.chosen[i]].size;
    }
    for (uint32_t a = 0; a < P.area_count(); ++a) {
      // Top-left block of area a. Example: cols 5, area_cols 2, a 3 gives ax 1, ay 1 and b0 =
      // 1*2*5 + 2 = 12, so the area's blocks are 12, 13, 17 and 18.
      const uint32_t b0 = (a / P.area_cols) * 2 * P.cols + (a % P.area_cols) * 2;
      QuabCandidate four;
      four.type = kQuabFourBlocks;
      // Summing the four chosen block points means that picking this point reproduces the first
      // allocation's outcome for the area.
      for (uint32_t b : {b0, b0 + 1, b0 + P.cols, b0 + P.cols + 1}) {
        const QuabCandidate& c = P.hulls[b].point[P.chosen[b]];
        four.size += c.size;
        four.error += c.error;
      }
      QuabHull& h = P.areas[a];
      // The array has room for the hull plus the appended point. QuabLowerHull writes at most
      // kQuabMaxHull points back. If the four-blocks point is dropped, every remaining point is
      // scaled, so scaled() will be true for that area.
      QuabCandidate points[kQuabMaxHull + 1];
      std::copy_n(h.point, h.count, points);
      points[h.count] = four;
      h.count = static_cast<uint8_t>(QuabLowerHull(points, h.count + 1, kQuabMaxHull, h.point));
      area_hulls.push_back(&h);
    }
  }
  std::vector<uint8_t> area_chosen(area_hulls.size());
  QuabAllocate(area_hulls, area_budget, area_chosen);
  {
    size_t n = 0;
    for (Plane& P : planes_) {
      if (!P.coded) continue;
      std::copy_n(area_chosen.begin() + static_cast<ptrdiff_t>(n), P.area_count(), P.area_chosen.begin());
      n += P.area_count();
    }
  }

  // Codings, reconstruction and the written planes.
  QuabCodedFrame frame;
  // Realisation writes next_, not reference_, because inter blocks still read their predictions
  // from reference_.
  for (int p = 0; p < kQuabPlanes; ++p) {
    Plane& P = planes_[p];
    if (!P.coded) continue;
    if (stop(kEncoding[p])) return QuabCodeStatus::kStopped;
    uint8_t* recon = next_.plane[p].data();
    for (uint32_t i = 0; i < P.blocks(); ++i) {
      const uint32_t bx = i % P.cols, by = i / P.cols;
      // Blocks of scaled areas get a placeholder coding and no reconstruction here; the area loop
      // below fills both.
      if (P.in_area(bx, by) && P.scaled(bx / 2, by / 2)) {
        P.codings[i] = QuabBlockCoding{};
        P.codings[i].type = 1;  // covered by the area's scaled block, or that block itself (below)
        continue;
      }
      uint8_t decoded[64];
      // The decoded samples are the ones the chosen candidate's error was measured on; they are
      // copied row by row into next_ at the block's place.
      QuabRealiseBlock(block_source(p, i), P.hulls[i].point[P.chosen[i]], &P.codings[i], decoded);
      for (int r = 0; r < 8; ++r) std::memcpy(recon + (by * 8 + r) * size_t{P.pitch} + bx * 8, decoded + 8 * r, 8);
    }
    // This runs after the block loop, so the area's coding replaces the placeholder in its
    // top-left block slot.
    for (uint32_t a = 0; a < P.area_count(); ++a) {
      const uint32_t ax = a % P.area_cols, ay = a / P.area_cols;
      if (!P.scaled(ax, ay)) continue;
      uint8_t decoded[256];
      QuabRealiseArea(area_source(p, a), P.areas[a].point[P.area_chosen[a]], &P.codings[ay * 2 * P.cols + ax * 2],
                      decoded);
      for (int r = 0; r < 16; ++r)
        std::memcpy(recon + (ay * 16 + r) * size_t{P.pitch} + ax * 16, decoded + 16 * r, 16);
    }
    // A write failure returns before the swap, and error_ names the plane by its short name.
    QuabPlaneCoding coding;
    coding.width = P.width;
    coding.height = P.height;
    coding.blocks = P.codings;
    QuabWriteResult written = QuabWritePlane(coding);
    if (!written.ok) {
      error_ = std::string("the ") + kDumpName[p] + " plane could not be written: " + written.error;
      return QuabCodeStatus::kFailed;
    }
    frame.plane[p] = std::move(written.bytes);
    frame.stats[p] = written.stats;
  }

  // Errors of the reconstruction, per block and in all.
  const QuabSad8x8Fn sad = QuabSelectSad8x8();
  for (int p = 0; p < kQuabPlanes; ++p) {
    const Plane& P = planes_[p];
    if (!P.coded) continue;
    frame.block_error[p].resize(P.blocks());
    for (uint32_t i = 0; i < P.blocks(); ++i) {
      const size_t at = (i / P.cols) * 8 * size_t{P.pitch} + (i % P.cols) * 8;
      frame.block_error[p][i] = sad(source.plane[p].data() + at, P.pitch, next_.plane[p].data() + at, P.pitch);
      frame.error += frame.block_error[p][i];
    }
    // The cost model learns from what the writer actually counted for this plane, and from the
    // colour estimate and cost this frame used.
    costs.Learn(p, frame.stats[p], P.colour_estimate, P.colour_cost);
  }
  // next_ becomes the reference, and the old reference buffer becomes next_ to be overwritten by
  // the next frame. If the dump fails, the swap is undone.
  std::swap(reference_, next_);
  if (!dump_dir_.empty() && !Dump(reference_)) {
    std::swap(reference_, next_);
    return QuabCodeStatus::kFailed;
  }
  // Counts only frames that got through the dump, so dump file numbers have no gaps.
  ++frame_number_;
  // out may be null when the caller only needs the reconstruction.
  if (out) *out = std::move(frame);
  return QuabCodeStatus::kCoded;
}

}  // namespace mox
