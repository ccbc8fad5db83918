// Kind-2 messages (errors and warnings) to the caller's message callback, with printf formatting.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "moxtools/quabmake.h"

namespace mox::quab {

inline constexpr int32_t kQuabMessageProgress = 1;
inline constexpr int32_t kQuabMessageError = 2;

struct QuabReporter {
  QuabMessageFn callback = nullptr;
  void* source = nullptr;  // the compression handle or the mix progress

  void Error(const char* text) const {
    if (callback) callback(kQuabMessageError, source, text);
  }
  [[gnu::format(printf, 2, 3)]] void Errorf(const char* format, ...) const {
    if (!callback) return;
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    Error(text.c_str());
  }
};

}  // namespace mox::quab
