#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "quab/encode/blocks/dsp/quab_scaled_sad.hpp"
#include "quab/encode/blocks/quab_block_candidates.hpp"
#include "quab/encode/blocks/quab_intra_codings.hpp"

namespace mox {

using namespace quab_blocks;

namespace {

constexpr int kMaxCandidates = 432;

// Every sample of the reduced block is the mean of the two middle values of its 2x2 square.
void Reduce(const QuabAreaSource& a, uint8_t* reduced) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t* p = a.src + 2 * r * a.src_pitch;
    const uint8_t* q = p + a.src_pitch;
    for (int c = 0; c < 8; ++c) {
      const int v0 = p[2 * c], v1 = p[2 * c + 1], v2 = q[2 * c], v3 = q[2 * c + 1];
      const int lo = std::min({v0, v1, v2, v3}), hi = std::max({v0, v1, v2, v3});
      reduced[8 * r + c] = static_cast<uint8_t>((v0 + v1 + v2 + v3 - lo - hi) / 2);
    }
  }
}

// SAD of the 16x16 source against a reduced block, each sample standing for its 2x2 square.
uint32_t ScaledSad(const QuabAreaSource& a, const uint8_t* reduced) {
  static const QuabScaledSadFn sad = QuabSelectScaledSad();
  return sad(a.src, a.src_pitch, reduced);
}

// Median of the 256 full-resolution samples: the mean of the two middle ones.
int AreaMedian(const QuabAreaSource& a) {
  uint16_t histogram[256] = {};
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) ++histogram[a.src[r * a.src_pitch + c]];
  }
  int seen = 0, v127 = -1;
  for (int v = 0; v < 256; ++v) {
    seen += histogram[v];
    if (v127 < 0 && seen >= 128) v127 = v;
    if (seen >= 129) return (v127 + v) / 2;
  }
  return v127;
}

struct AreaCandidates final : IntraEmit {
  const QuabAreaSource* area;
  QuabCandidate list[kMaxCandidates];
  int n = 0;
  uint32_t operator()(uint8_t type, uint16_t param, uint32_t size, const uint8_t* decoded) override {
    const uint32_t error = ScaledSad(*area, decoded);
    list[n++] = QuabCandidate{size, error, type, param};
    return error;
  }
};

}  // namespace

int QuabAreaCandidates(const QuabAreaSource& area, QuabHull* hull) {
  uint8_t reduced[64], sorted[64];
  Reduce(area, reduced);
  Sort64(reduced, sorted);
  AreaCandidates c;
  c.area = &area;
  IntraCandidates(reduced, sorted, AreaMedian(area), *area.costs, c);
  hull->count = static_cast<uint8_t>(QuabLowerHull(c.list, c.n, kQuabMaxHull - 1, hull->point));
  // Type 1 on both block rows of the area, and its sub-type.
  const uint32_t types = 2 * area.costs->block_type + area.costs->sub_type;
  for (int i = 0; i < hull->count; ++i) hull->point[i].size += types;
  return hull->count;
}

void QuabRealiseArea(const QuabAreaSource& area, const QuabCandidate& cand, QuabBlockCoding* coding,
                     uint8_t* decoded) {
  uint8_t reduced[64], block[64];
  Reduce(area, reduced);
  *coding = QuabBlockCoding{};
  coding->type = kScaled;
  coding->sub_type = cand.type;
  RealiseIntra(reduced, cand.type, cand.param, coding, block);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) decoded[16 * r + c] = block[8 * (r / 2) + c / 2];
  }
}

}  // namespace mox
