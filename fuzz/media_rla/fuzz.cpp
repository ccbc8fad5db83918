// Reads an arbitrary byte string as an RLA picture: probe and load (with and without alpha) must agree,
// stay within the limits and never read outside the input.
#include "mediaio/stills/rla.hpp"
#include "support/stills/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mox::test::FuzzStillReader(mox::mediaio::ProbeRlaBytes, mox::mediaio::LoadRlaBytes, data, size);
  return 0;
}
