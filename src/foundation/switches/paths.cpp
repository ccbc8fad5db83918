// File-name helpers: extension test, full paths, directory test, path pieces, temporary names, and
// the two questions about output files.
//
// Full paths are formed on the text (like a full-path function that never touches the disk): the
// current directory is put in front of a relative name, and ".", ".." and repeated slashes are
// resolved; symbolic links are left alone. Every function that lengthens a path builds the result in
// a local buffer first and writes it back only when it fits in MOX_MAX_PATH bytes, so a refusal leaves
// the caller's text as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/switches/text.hpp"
#include "moxtools/switches.h"
#include "moxtools/ui.h"

using namespace mox::sw;

namespace {

// The trimmed part [*b, *e) of text.
void trimmed(const char* text, const char** b, const char** e) {
  const char* s = text;
  while (*s && is_blank(*s)) ++s;
  const char* t = s + std::strlen(s);
  while (t > s && is_blank(t[-1])) --t;
  *b = s;
  *e = t;
}

// Full path of name[0, len) into out (MOX_MAX_PATH bytes). False when the name is empty or too long,
// the current directory is unknown, or the result does not fit.
bool full_path(const char* name, size_t len, char* out) {
  if (len == 0 || len >= MOX_MAX_PATH) return false;
  char cwd[MOX_MAX_PATH];
  size_t cwd_len = 0;
  if (name[0] != '/') {
    if (!::getcwd(cwd, sizeof cwd) || cwd[0] != '/') return false;
    cwd_len = std::strlen(cwd);
  }
  // Every component is stored as "/" + text; both sources together stay below this size.
  char buf[2 * MOX_MAX_PATH + 4];
  size_t o = 0;
  auto walk = [&](const char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
      while (i < n && s[i] == '/') ++i;
      size_t j = i;
      while (j < n && s[j] != '/') ++j;
      const size_t k = j - i;
      if (k == 0 || (k == 1 && s[i] == '.')) {
        // nothing
      } else if (k == 2 && s[i] == '.' && s[i + 1] == '.') {
        while (o > 0 && buf[o - 1] != '/') --o;
        if (o > 0) --o;  // drop the slash too; above the root stays at the root
      } else {
        buf[o++] = '/';
        std::memcpy(buf + o, s + i, k);
        o += k;
      }
      i = j;
    }
  };
  walk(cwd, cwd_len);
  walk(name, len);
  if (o == 0) buf[o++] = '/';
  else if (name[len - 1] == '/') buf[o++] = '/';
  if (o + 1 > MOX_MAX_PATH) return false;
  std::memcpy(out, buf, o);
  out[o] = 0;
  return true;
}

// Full form of the trimmed path without a trailing slash (a root keeps it); an empty path is the
// current directory. Sets *is_dir when it names an existing directory.
bool directory_form(const char* path, char* out, bool* is_dir) {
  const char* b;
  const char* e;
  trimmed(path, &b, &e);
  bool ok = (b == e) ? full_path(".", 1, out) : full_path(b, static_cast<size_t>(e - b), out);
  if (!ok) return false;
  size_t n = std::strlen(out);
  if (n > 1 && out[n - 1] == '/') out[n - 1] = 0;
  struct stat st;
  *is_dir = ::stat(out, &st) == 0 && S_ISDIR(st.st_mode);
  return true;
}

}  // namespace

extern "C" {

MOX_API char* HasExtension(const char* name) {
  if (!name) return nullptr;
  for (const char* p = name + std::strlen(name); p > name;) {
    --p;
    if (*p == '.') return const_cast<char*>(p);
    if (*p == '/') return nullptr;
  }
  return nullptr;
}

MOX_API int AddBackslash(char* path) {
  if (!path) return 0;
  const char* b;
  const char* e;
  trimmed(path, &b, &e);
  const size_t n = static_cast<size_t>(e - b);
  const bool add = n > 0 && e[-1] != '/';
  if (n + (add ? 1 : 0) + 1 > MOX_MAX_PATH) return 0;
  std::memmove(path, b, n);
  if (add) path[n] = '/';
  path[n + (add ? 1 : 0)] = 0;
  return 1;
}

MOX_API int ExpandFileName(char* name) {
  if (!name) return 0;
  char out[MOX_MAX_PATH];
  if (!full_path(name, std::strlen(name), out)) return 0;
  std::memcpy(name, out, std::strlen(out) + 1);
  return 1;
}

MOX_API char GetDrive(char* name) {
  if (!ExpandFileName(name)) return 0;
  return upper(name[0]);
}

MOX_API int IsDirectory(char* path, int change) {
  if (!path) return 0;
  char full[MOX_MAX_PATH];
  bool is_dir = false;
  if (!directory_form(path, full, &is_dir)) return 0;
  std::memcpy(path, full, std::strlen(full) + 1);
  // Only a requested change touches the current directory: testing never moves the process, so
  // other threads' relative names stay valid.
  if (is_dir && change) is_dir = ::chdir(full) == 0;
  return is_dir ? 1 : 0;
}

MOX_API int GetFilePieces(char* path, int want_drive, int want_dir, int want_name, int want_ext) {
  if (!path) return 0;
  const char* b;
  const char* e;
  trimmed(path, &b, &e);
  if (b == e) {
    path[0] = 0;
    return 1;
  }
  char full[MOX_MAX_PATH];
  bool is_dir = false;
  if (!directory_form(path, full, &is_dir)) return 0;
  const size_t n = std::strlen(full);
  // Pieces of full: drive [0,1), directory [1, dir_end), name [dir_end, dot), extension [dot, n).
  size_t dir_end, dot;
  bool dir_slash = false;  // a directory's own name gets a closing slash
  if (is_dir) {
    dir_end = dot = n;
    dir_slash = n > 1;
  } else {
    size_t last = n;
    while (last > 0 && full[last - 1] != '/') --last;
    dir_end = last;
    dot = n;
    for (size_t i = n; i > last; --i) {
      if (full[i - 1] == '.') {
        dot = i - 1;
        break;
      }
    }
  }
  char out[MOX_MAX_PATH + 1];
  size_t o = 0;
  auto add = [&](size_t from, size_t to) {
    std::memcpy(out + o, full + from, to - from);
    o += to - from;
  };
  if (want_drive) add(0, 1);
  if (want_dir) {
    add(1, dir_end);
    if (dir_slash) out[o++] = '/';
  }
  if (want_name && !is_dir) add(dir_end, dot);
  if (want_ext && !is_dir) add(dot, n);
  if (o + 1 > MOX_MAX_PATH) return 0;
  std::memcpy(path, out, o);
  path[o] = 0;
  return 1;
}

MOX_API char* GetTempName(char* dst, const char* dir, const char* prefix, uint32_t number) {
  if (!dst) return nullptr;
  if (!dir) dir = "";
  char name[13];
  for (int i = 0; i < 12; ++i) {
    name[i] = static_cast<char>('A' + ((static_cast<uint64_t>(number) >> (4 * i)) & 15));
  }
  if (prefix) {
    for (int i = 0; i < 8 && prefix[i]; ++i) name[i] = prefix[i];
  }
  name[8] = '.';
  name[12] = 0;
  const size_t dl = std::strlen(dir);
  if (dl + 12 + 1 > MOX_MAX_PATH) return nullptr;
  std::memmove(dst, dir, dl);
  std::memcpy(dst + dl, name, 13);
  return dst;
}

MOX_API int CheckForDup(const char* in, const char* out) {
  if (!in || !out) return 1;
  char a[MOX_MAX_PATH];
  char b[MOX_MAX_PATH];
  bool same;
  if (full_path(in, std::strlen(in), a) && full_path(out, std::strlen(out), b)) {
    same = std::strcmp(a, b) == 0;
  } else {
    same = std::strcmp(in, out) == 0;
  }
  // Two spellings of one file (links, a case-insensitive mount) are the same file too.
  struct stat si, so;
  if (!same && ::stat(in, &si) == 0 && ::stat(out, &so) == 0) {
    same = si.st_dev == so.st_dev && si.st_ino == so.st_ino;
  }
  if (!same) return 1;
  MOXUIMessage(nullptr, "Output filename must be different than the input filename.", MOX_UI_ERROR);
  return 0;
}

MOX_API int overwrite(const char* name, int dialog_flag) {
  if (!name) return 1;
  struct stat st;
  if (::lstat(name, &st) != 0) return 1;                        // no such file
  if (::stat(name, &st) == 0 && S_ISDIR(st.st_mode)) return 1;  // the write itself will refuse
  try {
    std::string q = "File ";
    q += name;
    q += " exists, overwrite?";
    return MOXUIAsk(nullptr, q.c_str(), MOX_UI_QUESTION, MOX_UI_BUTTONS_YESNO, MOX_UI_NO) ==
                   MOX_UI_YES
               ? 1
               : 0;
  } catch (...) {
    return 0;  // keep the file when the question cannot even be built
  }
}

}  // extern "C"
