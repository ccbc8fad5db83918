// Writer of coded Quab planes from chosen block codings.
//
// The writer works in two steps. First it walks the blocks in decoding order and turns each
// coding into bundle values (kept per block row) and the block's own bit fields (kept per row).
// Then it plans the refills exactly as the decoder will ask for them, runs that plan once to count
// the symbols each tree codes, picks for every tree the cheapest of the sixteen codes (code words
// given to the values by frequency, plus the cost of describing the permutation), and runs the
// same plan again to write trees, refills and block fields. Using one plan for counting and
// writing keeps the statistics and the stream in step.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quab/common/quab_tables.hpp"

namespace mox {

class QuabBitWriter;

struct QuabRunSegment {
  bool repeat = false;  // one colour for the whole run, else one colour per position
  uint8_t length = 1;   // 1..16
};

// One 8x8 block's coding. Fields not used by the block's type are ignored.
struct QuabBlockCoding {
  uint8_t type = 0;      // 0-15 (10-15 code nothing)
  uint8_t sub_type = 0;  // scaled blocks (type 1): 3, 5, 6, 8, 9 (other values code nothing)
  int8_t dx = 0, dy = 0;  // motion offset of types 2, 4, 7 (-15..15)
  // Colours: fill [0]; pattern C0 = [0], C1 = [1]; raw the 64 samples row by row; run blocks the
  // colour of each position in scan order (a repeated run takes the colour at its start, and when
  // the runs end at scan position 63 that position takes [63]).
  uint8_t colour[64] = {};
  uint8_t pattern[8] = {};  // pattern rows: bit c set = column c takes C1
  uint8_t scan = 0;         // run blocks: scan pattern 0-15
  uint8_t run_count = 0;
  QuabRunSegment runs[64] = {};
  int16_t coef[64] = {};  // DCT blocks: coefficients in position order, [0] is the DC
  uint8_t q = 0;          // DCT blocks: quantiser index 0-15
  int16_t residue[64] = {};  // residue blocks: values in coded order (|v| <= 255)
  uint8_t limit = 0;         // residue blocks: limit 0-127 (changes beyond limit + 1 are cut)
};

struct QuabPlaneCoding {
  uint32_t width = 0, height = 0;  // the plane's decoding size, multiples of 8
  bool old_colours = false;        // colours in sign-and-magnitude form (versions f, g, h)
  // (width / 8) * (height / 8) codings, row by row. Blocks covered by a scaled block (the right
  // neighbour, and the two blocks below on the odd row) are not read: the writer emits what the
  // decoder expects there.
  std::span<const QuabBlockCoding> blocks;
};

// What a written plane spent on each kind of value: the bits of the values, their refill headers
// and their trees, and the number of values (offsets count in pairs, patterns in bytes).
enum QuabElement : int {
  kQuabElemBlockType,
  kQuabElemSubType,
  kQuabElemColour,
  kQuabElemPattern,
  kQuabElemMotion,
  kQuabElemIntraDc,
  kQuabElemInterDc,
  kQuabElemRun,
  kQuabElements
};
struct QuabElementStats {
  uint64_t bits[kQuabElements] = {};
  uint32_t values[kQuabElements] = {};
};

struct QuabWriteResult {
  bool ok = false;
  std::string error;        // what made the coding unwritable
  std::vector<uint8_t> bytes;  // whole 32-bit words
  size_t bits = 0;             // bits before the padding to a whole word
  QuabElementStats stats;
};

QuabWriteResult QuabWritePlane(const QuabPlaneCoding& plane);

// ---- pieces the encoder also uses for estimates and reconstruction ----

// Number of bit planes a DCT block needs (coefficients 1..63; may exceed 15, then not codable).
int QuabCoefficientPlanes(const int16_t* coef);
// Writes coefficients 1..63 of coef (position order) as the decoder reads them; false when the
// magnitudes need more than 15 bit planes.
bool QuabWriteCoefficients(QuabBitWriter& w, const int16_t* coef);
// Bits QuabWriteCoefficients writes for coef (-1 when not codable).
int QuabCoefficientBits(const int16_t* coef);
// A residue coded up to 128 changes (the most a 7-bit limit can keep), change by change as the
// decoder makes them: after change c (from 0), the stream has used bits[c] bits (with the step
// exponent, without the limit field) and the value at coded index index[c] has become value[c].
struct QuabResidueTrace {
  int changes = 0;
  uint16_t bits[128];
  uint8_t index[128];
  int16_t value[128];
  int16_t decoded[64];  // the residue after all changes, coded order
};
// False when the residue is not codable (values outside -255..255).
bool QuabTraceResidue(const int16_t* residue, QuabResidueTrace* trace);
// Writes a residue (values in coded order) with the given limit; `decoded` receives what the
// decoder reconstructs (the residue cut after limit + 1 changes). False when not codable.
bool QuabWriteResidue(QuabBitWriter& w, const int16_t* residue, int limit, int16_t* decoded);

// Tree choice for one value stream: counts of the values 0-15.
struct QuabTreeChoice {
  int code = 0;
  uint8_t perm[16] = {};
  uint64_t bits = 0;  // description + data bits
};
QuabTreeChoice QuabChooseTree(const uint32_t* counts);
// Writes a tree description as the decoder reads it.
void QuabWriteTree(QuabBitWriter& w, const QuabTreeChoice& t);
// Bits of the cheapest description of `perm` under a non-zero code (-1 if not describable).
int QuabTreeDescriptionBits(const uint8_t* perm);

}  // namespace mox
