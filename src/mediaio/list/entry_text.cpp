// Reading list entries: the name, its trailing switch items, and the sequence suffix.
#include "mediaio/list/entry_text.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "moxtools/switches.h"

namespace mox::mediaio {

namespace {

// Bytes 0 to 32 are blank; bytes from 128 up are not, since the comparison is made on the unsigned
// value.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 32; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_switch_letter(char c) {
  return c == 'S' || c == 's' || c == 'E' || c == 'e' || c == 'L' || c == 'l';
}

std::string_view trim(std::string_view t) {
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  return t;
}

// Reads the S, E and L values out of text made only of switch items and blanks (already checked
// with IsSwitchToken), through the suite's switch reader; the last of repeated items wins.
void read_switches(std::string_view text, EntrySwitches* sw) {
  // GetSwitchNum is handed a zero-terminated, writable buffer, so the view is copied and
  // terminated.
  std::vector<char> line(text.begin(), text.end());
  line.push_back(0);
  struct Slot {
    char letter;
    bool* has;
    int32_t* value;
  };
  const Slot slots[] = {{'S', &sw->has_start, &sw->start},
                        {'E', &sw->has_end, &sw->end},
                        {'L', &sw->has_repeat, &sw->repeat}};
  for (const Slot& s : slots) {
    for (;;) {
      // The loop relies on the line getting shorter when an item is consumed. An unchanged length
      // means no item of this letter is left, and repeated items are read until then.
      const size_t before = std::strlen(line.data());
      const int32_t v = GetSwitchNum(line.data(), s.letter, 0);
      if (std::strlen(line.data()) == before) break;
      *s.has = true;
      *s.value = v;
    }
  }
}

int64_t read_number(std::string_view digits) {
  constexpr int64_t kMax = INT64_C(1000000000000000);  // far above any usable frame number
  int64_t v = 0;
  // The value saturates at kMax, so a long run of digits cannot overflow.
  for (char c : digits) v = std::min(v * 10 + (c - '0'), kMax);
  return v;
}

}  // namespace

bool IsSwitchToken(std::string_view t) {
  if (t.empty()) return false;
  size_t i = 0;
  while (i < t.size()) {
    // Each item is a slash, one of the letters, an optional minus and at least one digit. For
    // example, "/S1/E-5" passes, while "/S", "/X1" and "S1" fail.
    if (t[i] != '/' || i + 1 >= t.size() || !is_switch_letter(t[i + 1])) return false;
    i += 2;
    if (i < t.size() && t[i] == '-') ++i;
    const size_t digits = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == digits) return false;
  }
  return true;
}

bool ParseEntryText(std::string_view text, EntryText* out, std::string* problem) {
  *out = EntryText();
  text = trim(text);
  if (text.empty()) {
    *problem = "no file name";
    return false;
  }
  std::string_view name, rest;
  if (text.front() == '"') {
    // The name ends at the next quote, so a quoted name cannot itself hold a quote.
    const size_t close = text.find('"', 1);
    if (close == std::string_view::npos) {
      *problem = "a quoted name has no closing quote";
      return false;
    }
    name = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    // Only switch items may follow the quoted name.
    size_t i = 0;
    while (i < rest.size()) {
      if (is_blank(rest[i])) {
        ++i;
        continue;
      }
      // Each blank-separated word after the closing quote is checked on its own.
      size_t e = i;
      while (e < rest.size() && !is_blank(rest[e])) ++e;
      if (!IsSwitchToken(rest.substr(i, e - i))) {
        *problem = "unexpected text after the quoted name: " + std::string(rest.substr(i, e - i));
        return false;
      }
      i = e;
    }
  } else {
    // Peel blank-separated switch items off the end; the first word always belongs to the name.
    size_t end = text.size();
    for (;;) {
      // b is the start of the last word. Peeling stops at a word that is not a switch item, or at
      // the first word of the line. For example, "my clip.avi /S2 /E4" loses "/E4", then "/S2",
      // and keeps "my clip.avi".
      size_t b = end;
      while (b > 0 && !is_blank(text[b - 1])) --b;
      if (b == 0 || !IsSwitchToken(text.substr(b, end - b))) break;
      end = b;
      while (end > 0 && is_blank(text[end - 1])) --end;
    }
    name = text.substr(0, end);
    rest = text.substr(end);
  }
  if (name.empty()) {
    *problem = "no file name";
    return false;
  }
  out->name.assign(name);
  // In both branches rest holds only switch items and blanks, which read_switches expects.
  read_switches(rest, &out->sw);
  return true;
}

bool IsSequenceName(std::string_view name, size_t from) {
  return from < name.size() && name.find('?', from) != std::string_view::npos;
}

SequenceName ParseSequenceName(std::string_view name, size_t from) {
  SequenceName s;
  s.pattern.assign(name);
  const size_t first = name.find('?', from);
  const size_t star = name.rfind('*');
  if (first == std::string_view::npos || star == std::string_view::npos || star < first) return s;
  const std::string_view suffix = name.substr(star + 1);
  const size_t dash = suffix.find('-');
  const std::string_view n = suffix.substr(0, dash);
  const std::string_view m = dash == std::string_view::npos ? std::string_view() : suffix.substr(dash + 1);
  auto all_digits = [](std::string_view d) {
    if (d.empty()) return false;
    for (char c : d) {
      if (!is_digit(c)) return false;
    }
    return true;
  };
  // A suffix that is not all digits, such as "*x" or "*3-", leaves the name whole, star included.
  if (!all_digits(n) || (dash != std::string_view::npos && !all_digits(m))) return s;
  s.pattern.resize(star);
  s.offset = read_number(n);
  if (dash != std::string_view::npos) {
    s.has_cap = true;
    s.cap = read_number(m);
  }
  return s;
}

bool HasListExtension(std::string_view name) {
  const std::string copy(name);
  // HasExtension is given a zero-terminated string, hence the copy.
  const char* dot = HasExtension(copy.c_str());
  if (!dot) return false;
  const std::string_view ext(dot);
  // The text HasExtension returns must be four characters, so a longer extension such as ".lsts"
  // is not a list.
  if (ext.size() != 4) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return lower(ext[1]) == 'l' && lower(ext[2]) == 's' && lower(ext[3]) == 't';
}

}  // namespace mox::mediaio
