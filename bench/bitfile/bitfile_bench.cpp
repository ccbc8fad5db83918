// Throughput of the buffered bit file: bit fields, single bytes and 32-bit values through the
// exported functions and through the library's inline fast paths, and long block reads.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/bitfile/bitfile.hpp"
#include "moxtools/bitfile.h"

namespace {

// 4 << 20 = 4194304 bytes of data per run.
constexpr uint32_t kBytes = 4 << 20;
// Buffer size passed to every open in the timed loops.
constexpr int32_t kBuffer = 16384;

// mkstemp creates an empty file with a unique name; the descriptor is closed at once, and the name
// is reopened through the bit file calls.
std::string temp_name() {
  std::string t = "/tmp/moxbench-XXXXXX";
  const int fd = mkstemp(t.data());
  close(fd);
  return t;
}

// Bit field widths like an entropy coder's: mostly short, some long.
std::vector<uint8_t> widths() {
  // 4096 widths, indexed with i & 4095, so the pattern repeats.
  std::vector<uint8_t> w(4096);
  uint32_t s = 12345;
  for (auto& v : w) {
    // Linear congruential step from a fixed seed, so every run sees the same widths.
    s = s * 1103515245u + 12345u;
    // Widths run from 1 to 13, because (s >> 16) % 13 is 0 to 12.
    v = static_cast<uint8_t>(1 + ((s >> 16) % 13));
  }
  return w;
}

void BM_PutBits(benchmark::State& state) {
  const std::string name = temp_name();
  const auto w = widths();
  // Argument 0 times the exported function; a nonzero argument times the inline one.
  const bool inl = state.range(0) != 0;
  uint64_t bits = 0;
  for (auto _ : state) {
    MOXFILE* f = MOXFileCreate(kBuffer, name.c_str());
    uint64_t written = 0;
    // Writes fields until 4 MiB worth of bits. The last field may pass that by up to 12 bits, and
    // written counts those too.
    for (uint32_t i = 0; written < uint64_t{kBytes} * 8; ++i) {
      const uint32_t n = w[i & 4095];
      if (inl) {
        mox::bitfile::put_bits(f, i, n);
      } else {
        MOXFilePutBits(f, i, n);
      }
      written += n;
    }
    MOXFileClose(f);
    bits += written;
  }
  // Bytes processed come from the bits actually written, not from kBytes.
  state.SetBytesProcessed(static_cast<int64_t>(bits / 8));
  unlink(name.c_str());
}
BENCHMARK(BM_PutBits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GetBits(benchmark::State& state) {
  const std::string name = temp_name();
  {
    MOXFILE* f = MOXFileCreate(kBuffer, name.c_str());
    // kBytes / 4 = 1048576 words of varied bits fill the file with kBytes bytes to read back.
    for (uint32_t i = 0; i < kBytes / 4; ++i) MOXFilePut32(f, i * 2654435761u);
    MOXFileClose(f);
  }
  auto w = widths();
  // Argument 2 keeps the inline reader but makes every width 7.
  if (state.range(0) == 2) w.assign(w.size(), 7);  // one fixed width: no unpredictable branches
  const bool inl = state.range(0) != 0;
  uint64_t bits = 0;
  for (auto _ : state) {
    MOXFILE* f = MOXFileOpen(kBuffer, name.c_str(), MOXFILE_READ);
    uint64_t read = 0;
    uint32_t sum = 0;
    // Stops 64 bits short of the file's end, so no field of at most 13 bits reads past the data
    // written.
    for (uint32_t i = 0; read < uint64_t{kBytes} * 8 - 64; ++i) {
      const uint32_t n = w[i & 4095];
      sum += inl ? mox::bitfile::get_bits(f, n) : MOXFileGetBits(f, n);
      read += n;
    }
    // The sum keeps the reads from being optimised away.
    benchmark::DoNotOptimize(sum);
    MOXFileClose(f);
    bits += read;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bits / 8));
  unlink(name.c_str());
}
BENCHMARK(BM_GetBits)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Put8(benchmark::State& state) {
  const std::string name = temp_name();
  const bool inl = state.range(0) != 0;
  for (auto _ : state) {
    MOXFILE* f = MOXFileCreate(kBuffer, name.c_str());
    for (uint32_t i = 0; i < kBytes; ++i) {
      if (inl) {
        mox::bitfile::put8(f, i);
      } else {
        MOXFilePut8(f, i);
      }
    }
    MOXFileClose(f);
  }
  // Every iteration writes exactly kBytes single bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
  unlink(name.c_str());
}
BENCHMARK(BM_Put8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Get8(benchmark::State& state) {
  const std::string name = temp_name();
  {
    std::vector<uint8_t> data(kBytes, 7);
    // The file is written once before timing; only reading is measured.
    MOXFILE* f = MOXFileCreate(0, name.c_str());
    MOXFilePutNB(f, data.data(), kBytes);
    MOXFileClose(f);
  }
  const bool inl = state.range(0) != 0;
  for (auto _ : state) {
    MOXFILE* f = MOXFileOpen(kBuffer, name.c_str(), MOXFILE_READ);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kBytes; ++i) sum += inl ? mox::bitfile::get8(f) : MOXFileGet8(f);
    benchmark::DoNotOptimize(sum);
    MOXFileClose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
  unlink(name.c_str());
}
BENCHMARK(BM_Get8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Get32(benchmark::State& state) {
  const std::string name = temp_name();
  {
    std::vector<uint8_t> data(kBytes, 7);
    MOXFILE* f = MOXFileCreate(0, name.c_str());
    MOXFilePutNB(f, data.data(), kBytes);
    MOXFileClose(f);
  }
  for (auto _ : state) {
    MOXFILE* f = MOXFileOpen(kBuffer, name.c_str(), MOXFILE_READ);
    uint32_t sum = 0;
    // kBytes / 4 words read, the whole file.
    for (uint32_t i = 0; i < kBytes / 4; ++i) sum += MOXFileGet32(f);
    benchmark::DoNotOptimize(sum);
    MOXFileClose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
  unlink(name.c_str());
}
BENCHMARK(BM_Get32)->Unit(benchmark::kMillisecond);

void BM_GetNBBlocks(benchmark::State& state) {
  const std::string name = temp_name();
  {
    std::vector<uint8_t> data(kBytes, 7);
    MOXFILE* f = MOXFileCreate(0, name.c_str());
    MOXFilePutNB(f, data.data(), kBytes);
    MOXFileClose(f);
  }
  // Block size comes from the argument: 100 bytes means many calls, 65536 means few long copies.
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> out(block);
  for (auto _ : state) {
    MOXFILE* f = MOXFileOpen(kBuffer, name.c_str(), MOXFILE_READ);
    for (uint32_t done = 0; done < kBytes; done += block) MOXFileGetNB(f, out.data(), block);
    MOXFileClose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
  unlink(name.c_str());
}
BENCHMARK(BM_GetNBBlocks)->Arg(100)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
