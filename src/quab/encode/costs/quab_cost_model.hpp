// The coder's cost model: per plane kind, the estimated cost of every kind of value a plane codes,
// learnt from the planes written so far, and the colour cost estimated from each plane itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "quab/encode/blocks/quab_candidate.hpp"

namespace mox {

enum QuabPlaneKindIndex : int { kQuabPlaneY, kQuabPlaneCr, kQuabPlaneCb, kQuabPlaneAlpha, kQuabPlaneKinds };

class QuabCostModel {
 public:
  QuabCostModel();  // the starting costs; Cb starts equal to Cr

  // Before each frame: every adaptive cost's history moves on by one entry.
  void Step();

  // Colour cost estimate of a plane before its candidates are made (width x height samples, pitch
  // apart; `ref` is the reference plane of an inter frame, null on key frames). Returns the estimate
  // e (before the correction); ColourCost gives the cost used.
  uint32_t ColourEstimate(const uint8_t* plane, const uint8_t* ref, uint32_t width, uint32_t height,
                          ptrdiff_t pitch) const;
  uint32_t ColourCost(int kind, uint32_t estimate) const;

  // The costs the candidates of a plane of this kind are made with.
  QuabCosts Costs(int kind, uint32_t colour_cost) const;

  // After a plane is written: learns from what the writer counted.
  void Learn(int kind, const QuabElementStats& stats, uint32_t colour_estimate, uint32_t colour_cost);

 private:
  struct Adaptive {
    uint32_t bits[4], count[4];
    uint32_t min, max;
    uint32_t value() const;
  };
  enum { kBlockType, kSubType, kPattern, kMotion, kIntraDc, kInterDc, kRun, kAdaptive };
  Adaptive cost_[kQuabPlaneKinds][kAdaptive];
  int32_t colour_correction_[kQuabPlaneKinds] = {};
};

// Entropy in bytes of a histogram of byte values: the sum over the values present of
// count * min(-log2(count / total), 32), divided by 8 and rounded.
uint32_t QuabEntropyBytes(const uint32_t* histogram256);

}  // namespace mox
