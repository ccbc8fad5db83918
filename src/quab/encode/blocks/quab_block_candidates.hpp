// Candidate codings of one 8x8 block and of one 16x16 area at half resolution.
//
// Each candidate's error is the SAD between the source and the samples a decoder makes of the
// coding. The same routine that measured it rebuilds a chosen candidate (QuabRealise*): its coding
// for the writer and its decoded samples for the reference picture, so the encoder's picture is the
// decoder's by construction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quab/encode/bitstream/quab_plane_writer.hpp"
#include "quab/encode/blocks/quab_candidate.hpp"

namespace mox {

// What one 8x8 block's candidates are made from. Pointers address the block's top-left sample.
struct QuabBlockSource {
  const uint8_t* src = nullptr;
  ptrdiff_t src_pitch = 0;
  // Inter frames: the reference block at the same position and the motion prediction (the reference
  // displaced by dx, dy, found by the motion search). Both null on key frames.
  const uint8_t* ref = nullptr;
  const uint8_t* pred = nullptr;
  ptrdiff_t ref_pitch = 0;
  int8_t dx = 0, dy = 0;
  const QuabCosts* costs = nullptr;
};

// The candidates' lower convex hull (at most 32 points, thinned evenly, first and last kept), each
// size including one block type value. Returns the number of points (at least 1).
int QuabBlockCandidates(const QuabBlockSource& block, QuabHull* hull);

// The coding of one of the block's candidates and the 64 samples (row by row) a decoder makes of it.
void QuabRealiseBlock(const QuabBlockSource& block, const QuabCandidate& candidate,
                      QuabBlockCoding* coding, uint8_t* decoded);

// A 16x16 area (key and inter frames alike: scaled blocks use no reference).
struct QuabAreaSource {
  const uint8_t* src = nullptr;  // top-left sample of the area
  ptrdiff_t src_pitch = 0;
  const QuabCosts* costs = nullptr;
};

// The scaled candidates' hull, at most 31 points (room for the merge's four-blocks point); each size
// includes two block type values and one sub-block type value (type 1 on both block rows of the
// area, and its sub-type).
int QuabAreaCandidates(const QuabAreaSource& area, QuabHull* hull);

// The coding (a type 1 block with its sub-type) of one of the area's candidates and the 256 samples
// (16 rows of 16) a decoder makes of it.
void QuabRealiseArea(const QuabAreaSource& area, const QuabCandidate& candidate,
                     QuabBlockCoding* coding, uint8_t* decoded);

// Lower convex hull of n candidates (any order): from the smallest (smaller error on equal size),
// repeatedly the point with the largest error reduction per size increase among those both larger
// and better (on equal slope the smaller size increase), until a point with the smallest error is
// reached; more than max_points are thinned to max_points evenly spaced ones, keeping the first and
// the last. Writes the points to out (room for n) and returns their number.
int QuabLowerHull(const QuabCandidate* candidates, int n, int max_points, QuabCandidate* out);

}  // namespace mox
