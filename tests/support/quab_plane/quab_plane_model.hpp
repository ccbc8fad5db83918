// Test helpers for Quab planes: a plain reconstruction of a plane from its block codings (the
// picture a decoder must produce), and random block codings of every type and coding form.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "quab/encode/bitstream/quab_plane_writer.hpp"

namespace mox::test {

struct ModelPlane {
  uint32_t width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> samples;  // pitch * height
};

// Reconstructs the plane the decoder builds from `codings`, starting from `start` (the
// destination's previous content) with `prev` as the previous picture. `mask` (optional) gets the
// change mask (mask_unit 16 for luma-type planes, 8 for chroma) with mask_pitch bytes per row.
void ModelDecode(const QuabPlaneCoding& coding, const ModelPlane& prev, ModelPlane& dst,
                 std::vector<uint8_t>* mask = nullptr, uint32_t mask_unit = 16, uint32_t mask_pitch = 0);

struct RandomPlaneOptions {
  bool inter = true;       // allow types 0, 2, 4, 7
  bool scaled = true;      // allow scaled blocks
  bool old_colours = false;
  int untouched_percent = 2;  // types 10-15 and scaled sub-types that code nothing
};

// Random codings for a plane of width x height (multiples of 8); every coding is writable.
std::vector<QuabBlockCoding> RandomCodings(std::mt19937& rng, uint32_t width, uint32_t height,
                                           const RandomPlaneOptions& opt);

// A random coding of one block of the given type (sub-types for type 1 are chosen too).
QuabBlockCoding RandomBlock(std::mt19937& rng, int type, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height, const RandomPlaneOptions& opt);

}  // namespace mox::test
