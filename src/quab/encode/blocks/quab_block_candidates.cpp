/*
 * Lists every coding of one 8x8 block with its size and SAD error, keeps their lower hull, and
 * later rebuilds a chosen candidate's coding and decoded samples. Candidates come in stages: skip
 * (inter only), the shared intra codings, then residue, inter DCT and motion. A skip with zero
 * error ends the search, and the intra stage's result decides whether the inter stages run.
 * QuabRealiseBlock repeats the same gathering, residue wrapping, quantiser and inverse transform,
 * so a realised block matches its measured candidate.
 */
#include "quab/encode/blocks/quab_block_candidates.hpp"

#include <cstdlib>
#include <cstring>

#include "quab/common/quab_tables.hpp"
#include "quab/common/quab_transform.hpp"
#include "quab/encode/blocks/quab_forward_dct.hpp"
#include "quab/encode/blocks/quab_intra_codings.hpp"
#include "quab/encode/motion/dsp/quab_sad.hpp"

namespace mox {

using namespace quab_blocks;

namespace {

// Enough for every candidate a block can have: skip, fill, pattern, up to 256 run steps, 15 intra
// and 16 inter DCTs, 128 residue points, motion, raw.
constexpr int kMaxCandidates = 432;

struct Block {
  uint8_t s[64];     // source
  uint8_t m[64];     // motion prediction (inter)
};

void Gather(const uint8_t* p, ptrdiff_t pitch, uint8_t* out) {
  for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, p + r * pitch, 8);
}

// The kernel is chosen once, at first use; both blocks are packed with pitch 8.
uint32_t Sad64(const uint8_t* a, const uint8_t* b) {
  static const QuabSad8x8Fn sad = QuabSelectSad8x8();
  return sad(a, 8, b, 8);
}

// The residue a block sends: source minus prediction in coded order, wrapped to -128..127 when
// any difference is out of that range (the decoder's 8-bit sums make both forms exact).
void ResidueValues(const Block& b, int16_t* residue) {
  bool wide = false;
  for (int k = 0; k < 64; ++k) {
    const int p = kQuabCoefOrder[k];
    residue[k] = static_cast<int16_t>(b.s[p] - b.m[p]);
    wide |= residue[k] < -127 || residue[k] > 127;
  }
  if (wide) {
    // Every value is wrapped, not only the wide ones. For example, source 230 and prediction 20
    // give 210, stored as -46, and the decoder's 8-bit sum 20 - 46 wraps back to 230.
    for (int k = 0; k < 64; ++k) residue[k] = static_cast<int8_t>(residue[k]);
  }
}

void InterTransform(const Block& b, int32_t* F) {
  int32_t in[64];
  for (int i = 0; i < 64; ++i) in[i] = b.s[i] - b.m[i];
  QuabForwardTransform(in, F);
}

// An inter DC must fit the 10-bit first value of a refill.
constexpr int kMaxInterDc = 1023;

struct Candidates final : IntraEmit {
  const uint8_t* source;
  QuabCandidate list[kMaxCandidates];
  int n = 0;
  bool ErrorOnSamples() const override { return true; }
  uint32_t Add(uint8_t type, uint16_t param, uint32_t size, uint32_t error) override {
    list[n++] = QuabCandidate{size, error, type, param};
    return error;
  }
  uint32_t operator()(uint8_t type, uint16_t param, uint32_t size, const uint8_t* decoded) override {
    return Add(type, param, size, Sad64(source, decoded));
  }
};

}  // namespace

int QuabBlockCandidates(const QuabBlockSource& src, QuabHull* hull) {
  const QuabCosts& costs = *src.costs;
  Block b;
  Gather(src.src, src.src_pitch, b.s);
  Candidates c;
  c.source = b.s;
  const bool inter = src.ref != nullptr;

  bool more = true;
  if (inter) {
    uint8_t r[64];
    Gather(src.ref, src.ref_pitch, r);
    // A skip that reproduces the source exactly leaves nothing to gain, so no other candidate is
    // tried. Its size is zero because the block type cost is added to every hull point at the end.
    more = c.Add(kSkip, 0, 0, Sad64(b.s, r)) != 0;
  }
  if (more) {
    uint8_t sorted[64];
    Sort64(b.s, sorted);
    more = IntraCandidates(b.s, sorted, MiddleMean(sorted, 64), costs, c);
  }
  if (more && inter) {
    const uint32_t raw_size = 64 * costs.colour;  // candidates this large are never chosen
    Gather(src.pred, src.ref_pitch, b.m);
    const uint32_t motion_error = Sad64(b.s, b.m);

    // Residue: one candidate per change, the error followed change by change.
    int16_t residue[64];
    ResidueValues(b, residue);
    QuabResidueTrace trace;
    // A zero motion error needs no residue. A residue with values outside -255..255 gives no
    // residue candidates.
    if (motion_error != 0 && QuabTraceResidue(residue, &trace)) {
      int16_t now[64] = {};
      int64_t error = motion_error;
      for (int i = 0; i < trace.changes; ++i) {
        const int k = trace.index[i], p = kQuabCoefOrder[k];
        // Sums wrap to 8 bits as the decoder's do, so 250 plus 10 gives 4. The error is updated by
        // the change at that one sample.
        const int before = static_cast<uint8_t>(b.m[p] + now[k]);
        const int after = static_cast<uint8_t>(b.m[p] + trace.value[i]);
        error += std::abs(b.s[p] - after) - std::abs(b.s[p] - before);
        now[k] = trace.value[i];
        // Sizes are in 256ths of a bit, so a 12-bit trace gives 3072 before the limit field and
        // the motion cost.
        const uint32_t size = uint32_t{trace.bits[i]} * 256 + kQuabLimitFieldCost + costs.motion;
        if (size >= raw_size) break;  // never chosen over raw, nor is any longer residue
        c.Add(kResidue, static_cast<uint16_t>(i + 1), size, static_cast<uint32_t>(error));
      }
    }

    // Inter DCT, up to and including the first quantiser that leaves no AC coefficient.
    int32_t F[64];
    InterTransform(b, F);
    int16_t K[64];
    uint8_t decoded[64];
    for (int q = 0; q < 16; ++q) {
      const bool ac = QuabQuantise(F, kQuabInterReciprocal[q], K);
      // A DC beyond 1023 or more than 15 bit planes makes this quantiser uncodable. It is skipped,
      // but the next quantiser is still tried.
      const int bits = std::abs(K[0]) <= kMaxInterDc ? QuabCoefficientBits(K) : -1;
      const uint32_t size = static_cast<uint32_t>(bits) * 256 + costs.motion + costs.inter_dc + kQuabIndexFieldCost;
      if (bits >= 0 && size < raw_size) {
        std::memcpy(decoded, b.m, 64);
        QuabInverseTransform(K, kQuabInterDequant[q], QuabIdctForm::kAdd, decoded, 8);
        c(kInterDct, static_cast<uint16_t>(q), size, decoded);
      }
      if (!ac) break;
    }

    c.Add(kMotion, 0, costs.motion, motion_error);
  }

  // The block type cost is added after the hull is built, because it is the same for every
  // candidate.
  hull->count = static_cast<uint8_t>(QuabLowerHull(c.list, c.n, kQuabMaxHull, hull->point));
  for (int i = 0; i < hull->count; ++i) hull->point[i].size += costs.block_type;
  return hull->count;
}

void QuabRealiseBlock(const QuabBlockSource& src, const QuabCandidate& cand, QuabBlockCoding* coding,
                      uint8_t* decoded) {
  *coding = QuabBlockCoding{};
  coding->type = cand.type;
  Block b;
  Gather(src.src, src.src_pitch, b.s);
  switch (cand.type) {
    case kSkip:
      Gather(src.ref, src.ref_pitch, decoded);
      return;
    case kMotion:
    case kResidue:
    case kInterDct:
      coding->dx = src.dx;
      coding->dy = src.dy;
      Gather(src.pred, src.ref_pitch, b.m);
      std::memcpy(decoded, b.m, 64);
      if (cand.type == kResidue) {
        ResidueValues(b, coding->residue);
        // param counts the changes kept (i + 1), and a limit keeps limit + 1 changes.
        coding->limit = static_cast<uint8_t>(cand.param - 1);
        QuabResidueTrace trace;
        QuabTraceResidue(coding->residue, &trace);
        int16_t now[64] = {};
        // Replays the first param changes, so decoded matches the error the candidate was given.
        for (int i = 0; i < cand.param; ++i) now[trace.index[i]] = trace.value[i];
        for (int k = 0; k < 64; ++k) {
          const int p = kQuabCoefOrder[k];
          decoded[p] = static_cast<uint8_t>(b.m[p] + now[k]);
        }
      } else if (cand.type == kInterDct) {
        int32_t F[64];
        InterTransform(b, F);
        // This uses the same transform and quantiser as the candidate search, so the coefficients
        // are those whose size was measured.
        QuabQuantise(F, kQuabInterReciprocal[cand.param], coding->coef);
        coding->q = static_cast<uint8_t>(cand.param);
        QuabInverseTransform(coding->coef, kQuabInterDequant[cand.param], QuabIdctForm::kAdd, decoded, 8);
      }
      return;
    default:
      RealiseIntra(b.s, cand.type, cand.param, coding, decoded);
      return;
  }
}

}  // namespace mox
