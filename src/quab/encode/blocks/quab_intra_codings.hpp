// The intra codings an 8x8 block and a scaled 16x16 area share: fill, pattern, run, intra DCT and
// raw. Each is made from 64 samples (row by row) and gives the 64 samples a decoder makes of it;
// the caller measures the error against its own source (the block itself, or the full-resolution
// area each sample stands for).
#pragma once

#include <cstdint>

#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "quab/encode/blocks/quab_candidate.hpp"

namespace mox::quab_blocks {

// Block type values.
enum : uint8_t { kSkip = 0, kScaled = 1, kMotion = 2, kRun = 3, kResidue = 4, kIntraDct = 5, kFill = 6,
                 kInterDct = 7, kPattern = 8, kRaw = 9 };

// Mean of the two middle values of n sorted samples (n even), integer halving.
inline int MiddleMean(const uint8_t* sorted, int n) { return (sorted[n / 2 - 1] + sorted[n / 2]) / 2; }

void Sort64(const uint8_t* samples, uint8_t* sorted);

// Pattern colours from 64 sorted samples: the split of the sorted samples into a low and a high
// group whose medians fit them best. False when all samples are equal.
bool PatternColours(const uint8_t* sorted, int* low, int* high);

// Called for each candidate with its type, parameter, size (without type costs) and the samples it
// decodes to; returns the candidate's error.
struct IntraEmit {
  virtual uint32_t operator()(uint8_t type, uint16_t param, uint32_t size, const uint8_t* decoded) = 0;
  // When the error is the SAD against the coded samples themselves, codings that know their error
  // without decoding hand it to Add instead.
  virtual bool ErrorOnSamples() const { return false; }
  virtual uint32_t Add(uint8_t /*type*/, uint16_t /*param*/, uint32_t /*size*/, uint32_t error) { return error; }
 protected:
  ~IntraEmit() = default;
};

// Fill with `fill_colour` (stopping there when its error is 0: returns false), pattern, the run
// candidates, the intra DCT candidates up to the first quantiser that leaves no AC coefficient, and
// raw. `sorted` holds the 64 samples in increasing order.
bool IntraCandidates(const uint8_t* samples, const uint8_t* sorted, int fill_colour, const QuabCosts& costs,
                     IntraEmit& emit);

// The coding of one of those candidates (coding->type / sub_type are left to the caller) and its
// 64 decoded samples.
void RealiseIntra(const uint8_t* samples, uint8_t type, uint16_t param, QuabBlockCoding* coding, uint8_t* decoded);

}  // namespace mox::quab_blocks
