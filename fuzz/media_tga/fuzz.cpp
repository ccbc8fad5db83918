// Reads an arbitrary byte string as a Targa picture: probe and load (with and without alpha) must agree,
// stay within the limits and never read outside the input.
#include "mediaio/stills/tga.hpp"
#include "support/stills/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mox::test::FuzzStillReader(mox::mediaio::ProbeTgaBytes, mox::mediaio::LoadTgaBytes, data, size);
  return 0;
}
