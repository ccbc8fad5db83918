// Lists and numbered sequences of media files: the one entry logic that sound input and graphics
// input share. Internal to the media library; not exported.
//
// A name given to MediaList::Open is one of:
//   - a numbered sequence: it holds a "?" (see below) and no file of exactly that name exists;
//   - a list file: otherwise, when its last path component ends in ".lst" (any case);
//   - a plain name: one entry.
// Each may carry trailing " /S" start, " /E" end and " /L" repeat items, and may be given in double
// quotes to hold any characters (blanks, "/", a trailing " /S1"): see entry_text.hpp.
//
// List files are text, one entry per line, lines ended by LF or CR LF (a leading UTF-8 byte order
// mark is ignored). Blank lines are skipped; a line whose first non-blank character is "#" is a
// comment (a name starting with "#" is written quoted or as "./#..."). Lines have no length limit;
// a name (resolved) may be up to MOX_MAX_PATH - 1 bytes. Relative names are taken against the folder
// of the list file that names them. An entry may itself name a list file or a sequence.
//
// Entries:
//   - a plain name gives one entry with its /S and /E exactly as written (has_start / has_end say
//     whether they were written; the callers apply their own defaults and meanings); whether the
//     file exists is left to the caller's open;
//   - "/L n" makes the entry come back n times in a row (below 1 counts as 1); on a sequence or a
//     list file it repeats the whole sequence or list;
//   - a list file line gives the entries of that list, in order; /S and /E cannot be given for a list
//     file (the open fails saying so), since a frame range over a whole list is not an entry's;
//   - a sequence: each "?" stands for one decimal digit, filled from the right with the member's
//     number ("pic???.bmp" gives pic001.bmp for 1). A trailing "*N" (after the first "?") makes
//     numbering start at N (default 1), and "*N-M" caps the last number at M. /S and /E select
//     members by position (1-based; /S below 1 counts as 1, /E below 1 as not given): the numbers
//     run from S + N - 1 to E + N - 1, capped at M (a range whose numbers need more digits than
//     the "?" places hold is refused; numbers never wrap round). The members carry no /S or /E of
//     their own. Without any end (no /E, no M) the sequence
//     ends at the last existing file before the first missing one (checked once, at open, and
//     never past the largest number the "?" places can write); if even
//     its first file is missing, that one name is still given, so that opening it reports it. With
//     an end, every name in the range is given whether or not the file exists. A sequence may not
//     name list files.
//
// Nesting: at most kMaxDepth list files deep (the opened list counts as one); a list that names
// itself, directly or through other lists, is refused at open. Every list file is read once, at open
// (each file once, however often it is named), so errors in any of them are reported by Open and
// iteration never touches a list file again.
//
// Entry names are final: open them as they are, never through something that reads switches, list
// or sequence syntax out of a name again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mox::mediaio {

struct MediaEntry {
  std::string name;  // the file name, relative names resolved against their list file's folder
  bool has_start = false, has_end = false;
  int32_t start = 0, end = 0;  // "/S" and "/E" values as written (valid when has_start / has_end)
};

class MediaList {
 public:
  static constexpr int kMaxDepth = 8;                        // list files inside each other
  static constexpr uint64_t kMaxListBytes = 16u << 20;       // larger list files are refused

  // Opens a list file, a sequence or a plain name (with optional switch items). Null on failure,
  // with a message in *error (for example an unreadable list file, a line that cannot be read, lists
  // nested too deep or naming themselves, a name too long). `error` may be null.
  static std::unique_ptr<MediaList> Open(const std::string& name, std::string* error);

  // The same for list text already in memory: `text` stands for the contents of the list file
  // `list_name` (whose folder resolves relative names; the file need not exist; the text counts as
  // one level of nesting). Lists it names are read from disk as usual.
  static std::unique_ptr<MediaList> OpenText(std::string_view text, const std::string& list_name,
                                             std::string* error);

  ~MediaList();
  MediaList(const MediaList&) = delete;
  MediaList& operator=(const MediaList&) = delete;

  // True when the name opened was one plain file without a repeat count: the caller may open that
  // file directly. Otherwise (a list file, a sequence, or a repeat count) it is a list.
  bool IsSingleFile() const;

  // The next entry into *entry (not null). False at the end of a pass (and at once when there are no entries); the list
  // is then back at its first entry, so the next call starts a new pass.
  bool Next(MediaEntry* entry);

  // Back to the first entry.
  void Rewind();

 private:
  struct State;
  explicit MediaList(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mox::mediaio
