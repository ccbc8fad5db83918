// Stand-in for libFuzzer's driver when the tree is built without it: feeds every file of the given
// corpus folders (or files) to LLVMFuzzerTestOneInput, then a fixed, reproducible set of mutations
// of them (bit flips, byte overwrites, truncations, splices), so the corpus replay in CTest also
// explores near-miss inputs. MOX_FUZZ_MUTATIONS sets the mutations per file (default 300).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const std::vector<uint8_t>& bytes) {
  // Copy into an exactly sized heap block so ASan sees any read past the end.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  LLVMFuzzerTestOneInput(exact.get(), bytes.size());
}

std::vector<uint8_t> mutate(const std::vector<uint8_t>& in, const std::vector<uint8_t>& other,
                            std::mt19937& rng) {
  std::vector<uint8_t> v = in;
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 5) {
      case 0:
        if (!v.empty()) v[rng() % v.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!v.empty()) v[rng() % v.size()] = static_cast<uint8_t>(rng());
        break;
      case 2:
        if (!v.empty()) v.resize(rng() % v.size());
        break;
      case 3: {
        static const uint8_t specials[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
        if (!v.empty()) v[rng() % v.size()] = specials[rng() % 5];
        break;
      }
      default:
        if (!other.empty() && !v.empty()) {
          size_t at = rng() % v.size();
          size_t from = rng() % other.size();
          v.resize(at);
          v.insert(v.end(), other.begin() + static_cast<long>(from), other.end());
        }
        break;
    }
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) inputs.push_back(read_all(f));
    } else if (std::filesystem::is_regular_file(p)) {
      inputs.push_back(read_all(p));
    } else {
      std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) inputs.emplace_back();
  for (const auto& in : inputs) run(in);

  const char* env = std::getenv("MOX_FUZZ_MUTATIONS");
  const int per_file = env ? std::atoi(env) : 300;
  std::mt19937 rng(12345);
  for (size_t i = 0; i < inputs.size(); ++i)
    for (int m = 0; m < per_file; ++m) run(mutate(inputs[i], inputs[(i + 1) % inputs.size()], rng));
  std::printf("replayed %zu inputs and %zu mutations\n", inputs.size(), inputs.size() * per_file);
  return 0;
}
