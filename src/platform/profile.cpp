/*
 * Reads and rewrites the user's INI settings file. Every read loads the whole file afresh through
 * read_file and parse into a vector of Line records, then scans it with for_each_entry; nothing is
 * kept between calls. profile_write_string rebuilds that vector with one entry replaced, removed
 * or added, or one section dropped, writes each kept line back with its original text, and hands
 * the joined result to replace_file. Writers take g_write_lock and then ProcessLock before reading
 * the file, so writers in this code never both start from the same old text.
 */
#include "platform/profile.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace mox::platform {
namespace {

// A profile larger than this is not a settings file: it is treated as unreadable and never rewritten.
constexpr size_t kMaxProfileBytes = 4u << 20;

// Held for the whole read-modify-write in profile_write_string and taken before ProcessLock.
std::mutex g_write_lock;

// kOther covers blank lines, comments and anything that does not parse; writing uses only text, so
// name and value serve lookups only.
struct Line {
  enum Kind { kOther, kSection, kEntry } kind = kOther;
  std::string text;   // the line as it was read, without its line end
  std::string name;   // section name or key, trimmed
  std::string value;  // entry value, trimmed and unquoted
};

// Strips spaces and tabs at both ends and also '\r' at the end, so " a\t\r" gives "a".
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only A-Z, so bytes outside ASCII letters must match exactly.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A header needs only "[" and a later "]", and text after "]" is ignored: "[Main] x" names section
// "Main". An entry splits at the first "=", so "a=b=c" gives key "a" and value "b=c".
Line parse_line(std::string_view raw) {
  Line line;
  line.text.assign(raw);
  const std::string_view t = trim(raw);
  // A comment is recognised only by its first non-blank character; a ';' later in a value stays
  // part of it.
  if (t.empty() || t[0] == ';' || t[0] == '#') return line;
  if (t[0] == '[') {
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return line;
    line.kind = Line::kSection;
    line.name.assign(trim(t.substr(1, close - 1)));
    return line;
  }
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return line;
  const std::string_view key = trim(t.substr(0, eq));
  if (key.empty()) return line;
  // The value is trimmed before unquoting, so "' x '" keeps its inner blanks as " x ". Quotes go
  // only when both ends hold the same quote character.
  std::string_view value = trim(t.substr(eq + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  line.kind = Line::kEntry;
  line.name.assign(key);
  line.value.assign(value);
  return line;
}

// Reads the whole file; false when it is missing, unreadable or implausibly large.
bool read_file(const std::string& path, std::string* out) {
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxProfileBytes) {
    ::close(fd);
    return false;
  }
  out->clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > kMaxProfileBytes) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// One Line per '\n'; a final line end adds no empty line, so "a\nb\n" gives two lines, and empty
// text gives none. One trailing '\r' is dropped, which turns CRLF files into LF files when they
// are rewritten.
std::vector<Line> parse(const std::string& text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view raw(text.data() + start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    lines.push_back(parse_line(raw));
    start = end + 1;
  }
  return lines;
}

// An unreadable profile yields no lines, so every lookup falls back to its default.
std::vector<Line> load() {
  std::string text;
  if (!read_file(profile_path(), &text)) return {};
  return parse(text);
}

// Calls fn(line) for each entry of every section named `section`.
template <typename Fn>
void for_each_entry(const std::vector<Line>& lines, std::string_view section, Fn fn) {
  bool inside = false;
  for (const Line& l : lines) {
    if (l.kind == Line::kSection) {
      inside = same_name(l.name, section);
    } else if (inside && l.kind == Line::kEntry) {
      if (!fn(l)) return;
    }
  }
}

// The first match in file order wins, even across repeated sections. The pointer points into
// `lines` and is valid only while that vector lives.
const Line* find_entry(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  const Line* found = nullptr;
  for_each_entry(lines, section, [&](const Line& l) {
    if (!same_name(l.name, key)) return true;
    found = &l;
    return false;
  });
  return found;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Values that reading would change (surrounding blanks, a surrounding pair of quotes) are written
// inside double quotes, which reading removes again.
std::string quote_if_needed(std::string_view v) {
  const bool blank_edge = !v.empty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t');
  const bool quoted = v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
  std::string out;
  out.reserve(v.size() + 2);
  if (blank_edge || quoted) out.push_back('"');
  out.append(v);
  if (blank_edge || quoted) out.push_back('"');
  return out;
}

// Creates missing directories from the deepest existing ancestor down, with mode 0700; an existing
// ancestor that is not a directory fails. EEXIST is accepted because another process may create
// the directory in between.
bool make_parent_dirs(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!make_parent_dirs(dir)) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// A write returning 0 counts as failure, so the loop cannot spin forever.
bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Writes `text` to a temporary file beside `path` and renames it over `path`.
bool replace_file(const std::string& path, const std::string& text) {
  std::string target = path;
  if (char* real = realpath(path.c_str(), nullptr)) {  // keep a symbolic link pointing at the profile
    target = real;
    free(real);
  }
  if (!make_parent_dirs(target)) return false;
  std::string temp = target + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // mkostemp creates the file with mode 0600; this copies the old file's mode, or uses 0644 for a
  // new profile.
  fchmod(fd, stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  // fsync before rename, so the name never points at data still only in the cache.
  const bool ok = write_all(fd, text) && fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Serialises writers of other processes: a lock file beside the profile.
class ProcessLock {
 public:
  explicit ProcessLock(const std::string& path) {
    if (!make_parent_dirs(path)) return;
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~ProcessLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// XDG_CONFIG_HOME counts only when absolute; an empty HOME falls back to the password database.
std::string profile_path() {
  if (const char* env = getenv("MOXTOOLS_PROFILE"); env && *env) return env;
  if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    return std::string(xdg) + "/moxtools/moxtools.ini";
  const char* home = getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
  }
  if (!home || !*home) return {};
  return std::string(home) + "/.config/moxtools/moxtools.ini";
}

std::string profile_get_string(std::string_view section, std::string_view key, std::string_view def) {
  const std::vector<Line> lines = load();
  if (const Line* l = find_entry(lines, section, key)) return l->value;
  return std::string(def);
}

// Digits accumulate in uint32_t, so overflow wraps modulo 2^32: "-12" gives v = 12, then 0 - 12 =
// 4294967284, which casts to -12; "4294967297" gives 1.
int32_t profile_get_int(std::string_view section, std::string_view key, int32_t def) {
  const std::vector<Line> lines = load();
  const Line* l = find_entry(lines, section, key);
  if (!l || l->value.empty()) return def;
  const char* p = l->value.c_str();
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

// Names are checked after trimming, as parse would see them. A key may not start with '[', ';' or
// '#', since it would read back as a header or a comment.
bool profile_write_string(std::string_view section, std::optional<std::string_view> key,
                          std::optional<std::string_view> value) {
  section = trim(section);
  if (section.empty() || has_line_break(section) || section.find(']') != std::string_view::npos) return false;
  if (key) {
    *key = trim(*key);
    if (key->empty() || has_line_break(*key) || key->find('=') != std::string_view::npos ||
        key->front() == '[' || key->front() == ';' || key->front() == '#')
      return false;
  }
  if (value && has_line_break(*value)) return false;

  const std::string path = profile_path();
  if (path.empty()) return false;
  std::lock_guard<std::mutex> guard(g_write_lock);
  ProcessLock process_lock(path);

  std::string text;
  std::vector<Line> lines;
  if (read_file(path, &text)) {
    lines = parse(text);
  } else {
    struct stat st {};
    // A file that exists but could not be read is left alone rather than replaced by a nearly
    // empty one.
    if (stat(path.c_str(), &st) == 0) return false;  // exists but unreadable or too large: keep it
  }

  std::vector<Line> out;
  out.reserve(lines.size() + 3);
  bool inside = false;
  bool done = false;
  // Ends up after the last entry of any occurrence of the section, or after its first header when
  // the section has no entries.
  long last_of_section = -1;  // index in `out` after which a new key of the section goes
  for (const Line& l : lines) {
    if (l.kind == Line::kSection) inside = same_name(l.name, section);
    // The matching header is dropped too, since inside is set before this test; other headers
    // reset inside and are kept.
    if (inside && !key) continue;  // deleting the section: drop its header and every line in it
    // Reached with inside only when key holds a value. Only the first match is replaced or
    // removed; later duplicates are copied unchanged.
    if (inside && l.kind == Line::kEntry && !done && same_name(l.name, *key)) {
      done = true;
      if (value) {
        Line repl;
        repl.kind = Line::kEntry;
        // Keeps the key's spelling as stored in the file, not the caller's case.
        repl.text = l.name + "=" + quote_if_needed(*value);
        out.push_back(std::move(repl));
        last_of_section = static_cast<long>(out.size()) - 1;
      }
      continue;
    }
    out.push_back(l);
    if (inside && last_of_section < 0 && l.kind == Line::kSection) last_of_section = static_cast<long>(out.size()) - 1;
    if (inside && l.kind == Line::kEntry) last_of_section = static_cast<long>(out.size()) - 1;
  }
  if (key && value && !done) {
    Line entry;
    entry.kind = Line::kEntry;
    entry.text = std::string(*key) + "=" + quote_if_needed(*value);
    if (last_of_section >= 0) {
      out.insert(out.begin() + last_of_section + 1, std::move(entry));
    } else {
      // An empty Line writes a bare "\n", separating the new section unless the file already ends
      // with a blank line.
      if (!out.empty() && !trim(out.back().text).empty()) out.push_back(Line{});
      Line header;
      header.kind = Line::kSection;
      header.text = "[" + std::string(section) + "]";
      out.push_back(std::move(header));
      out.push_back(std::move(entry));
    }
  }

  std::string result;
  for (const Line& l : out) {
    result += l.text;
    result += '\n';
  }
  return replace_file(path, result);
}

// Duplicates are removed without regard to case, keeping the first spelling seen.
std::vector<std::string> profile_sections() {
  std::vector<std::string> names;
  for (const Line& l : load()) {
    if (l.kind != Line::kSection) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || same_name(n, l.name);
    if (!seen) names.push_back(l.name);
  }
  return names;
}

// Keys are gathered from every occurrence of the section, with duplicates removed as in
// profile_sections.
std::vector<std::string> profile_keys(std::string_view section) {
  std::vector<std::string> keys;
  const std::vector<Line> lines = load();
  for_each_entry(lines, section, [&](const Line& l) {
    bool seen = false;
    for (const std::string& k : keys) seen = seen || same_name(k, l.name);
    if (!seen) keys.push_back(l.name);
    return true;
  });
  return keys;
}

}  // namespace mox::platform
