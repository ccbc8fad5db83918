// Fuzz target for the command-line readers and the path helpers.
//
// Byte 0 is the switch letter, the rest (up to the first zero byte) the line. Every reader runs on
// an exactly sized heap copy, so ASan sees any access past the terminator. Checked invariants: the
// switch readers and RemoveMinusSwitches only remove characters (the result is a subsequence of the
// line), token readers never grow the line, and the path helpers stay within MOX_MAX_PATH bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "moxtools/switches.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_subsequence(const char* small, const std::string& big) {
  size_t j = 0;
  for (const char* p = small; *p; ++p) {
    while (j < big.size() && big[j] != *p) ++j;
    if (j == big.size()) return false;
    ++j;
  }
  return true;
}

std::vector<char> exact(const std::string& s) {
  std::vector<char> v(s.begin(), s.end());
  v.push_back(0);
  v.shrink_to_fit();
  return v;
}

std::vector<char> path_buffer(const std::string& s) {
  std::vector<char> v(MOX_MAX_PATH, 0);
  std::memcpy(v.data(), s.data(), std::min(s.size(), size_t(MOX_MAX_PATH - 1)));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char letter = static_cast<char>(data[0]);
  std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  line.resize(std::strlen(line.c_str()));

  // Switch readers: repeated until they find nothing, as tools do.
  {
    auto v = exact(line);
    for (int i = 0; i < 64 && GetSwitch(v.data(), letter); ++i) {}
    check(is_subsequence(v.data(), line));
  }
  {
    auto v = exact(line);
    for (int i = 0; i < 64 && GetSwitchNum(v.data(), letter, INT32_MIN + 7) != INT32_MIN + 7; ++i) {}
    check(is_subsequence(v.data(), line));
  }
  {
    auto v = exact(line);
    int32_t n;
    uint32_t d;
    for (int i = 0; i < 64 && GetSwitchFractional(v.data(), letter, &n, &d, 0, 1); ++i) {}
    check(is_subsequence(v.data(), line));
  }
  {
    auto v = exact(line);
    std::vector<char> dst(line.size() + 1);
    for (int i = 0; i < 64 && GetSwitchStr(v.data(), letter, dst.data(), ""); ++i) {
      check(std::strlen(dst.data()) <= line.size());
    }
    check(is_subsequence(v.data(), line));
  }
  {
    auto v = exact(line);
    RemoveMinusSwitches(v.data());
    check(is_subsequence(v.data(), line));
  }
  // Token readers.
  for (int quoted = 0; quoted < 2; ++quoted) {
    auto v = exact(line);
    std::vector<char> dst(line.size() + 1);
    size_t before = line.size();
    for (int i = 0; i < 64 && v[0]; ++i) {
      if (quoted) GetAndRemoveFirstQuoted(dst.data(), v.data());
      else GetAndRemoveFirst(dst.data(), v.data());
      size_t now = std::strlen(v.data());
      check(now < before || now == 0);
      before = now;
    }
  }
  {
    auto v = exact(line);
    RemoveQuotes(v.data());
    check(std::strlen(v.data()) <= line.size());
    (void)HasExtension(line.c_str());
    (void)findchar(line.c_str(), letter);
  }
  // Path helpers in buffers of exactly MOX_MAX_PATH bytes. The current directory is never changed.
  {
    auto a = path_buffer(line);
    AddBackslash(a.data());
    auto b = path_buffer(line);
    ExpandFileName(b.data());
    auto c = path_buffer(line);
    IsDirectory(c.data(), 0);
    auto d = path_buffer(line);
    GetFilePieces(d.data(), data[0] & 1, data[0] & 2, data[0] & 4, data[0] & 8);
    auto e = path_buffer("");
    GetTempName(e.data(), line.c_str(), line.c_str() + line.size() / 2, static_cast<uint32_t>(size));
    for (auto* v : {&a, &b, &c, &d, &e}) check(std::strlen(v->data()) < MOX_MAX_PATH);
  }
  return 0;
}
