// Lists and numbered sequences: every list file is read once at open into a tree of items (plain
// names, sequences, nested lists); Next walks that tree with one frame per open list.
#include "mediaio/list/media_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "mediaio/list/entry_text.hpp"
#include "moxtools/switches.h"
#include "platform/file.hpp"

namespace mox::mediaio {

namespace {

// The end a sequence has when none is given: the last member position that can be asked for.
constexpr int64_t kDefaultLast = 1073741823;

// An entry of a list body once resolved. It is a file with its own /S and /E, a sequence whose
// members are written from places when asked for, or a reference to another body by index. repeat
// is at least 1.
struct Item {
  enum class Kind : uint8_t { kFile, kSequence, kList };
  Kind kind = Kind::kFile;
  uint32_t repeat = 1;
  std::string name;                // file name, or the sequence's pattern
  bool has_start = false, has_end = false;
  int32_t start = 0, end = 0;
  std::vector<uint32_t> places;    // sequence: indices of the digit places, left to right
  int64_t first = 0, last = -1;    // sequence: member numbers (none when last < first)
  uint32_t list = 0;               // list: index of its body
};

struct Body {
  std::vector<Item> items;
  // Set once at load, so Next can skip a list that yields nothing without walking it.
  bool has_entries = false;
};

// One level of Next's walk: the body being walked, the item within it and the passes of that item
// done so far.
struct Frame {
  uint32_t list = 0;
  uint32_t item = 0;
  uint32_t pass = 0;      // passes of the current item done
  bool started = false;   // sequence: number holds the next member
  int64_t number = 0;
};

// An item that yields nothing in one pass yields nothing in any, so Next skips it whatever its
// repeat.
bool yields(const Item& it, const std::vector<Body>& lists) {
  switch (it.kind) {
    case Item::Kind::kFile:
      return true;
    case Item::Kind::kSequence:
      return it.last >= it.first;
    case Item::Kind::kList:
      return lists[it.list].has_entries;
  }
  return false;
}

std::string member_name(const Item& it, int64_t number) {
  std::string name = it.name;
  for (size_t i = it.places.size(); i-- > 0;) {
    name[it.places[i]] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  return name;
}

bool is_file(const std::string& name) {
  struct stat st;
  // True for a path that exists and is not a directory.
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string_view trim(std::string_view t) {
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= 32) t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.remove_suffix(1);
  return t;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The trailing slash is kept so the folder can be put directly in front of a relative name; a
  // path with no slash has an empty folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads list files into bodies, each file once (known by device and inode), refusing cycles and
// nesting beyond kMaxDepth.
class Loader {
 public:
  // lists_ refers to the caller's vector. Bodies are appended to it and named by index, so it must
  // outlive the loader.
  explicit Loader(std::vector<Body>* lists) : lists_(*lists) {}

  // Turns the text of one entry into an item. `depth` is that of the list holding the entry (0 for
  // the name given to Open); `where` starts every message.
  bool MakeItem(std::string_view text, const std::string& folder, int depth, const std::string& where,
                Item* item, std::string* error) {
    EntryText et;
    std::string problem;
    if (!ParseEntryText(text, &et, &problem)) {
      *error = where + problem;
      return false;
    }
    *item = Item();
    // An /L of 1 or less, or none at all, means a single pass.
    item->repeat = et.sw.has_repeat && et.sw.repeat > 1 ? static_cast<uint32_t>(et.sw.repeat) : 1;
    std::string full = Resolve(folder, et.name);
    // A "?" makes a sequence, unless a file of exactly that name exists (a folder named "take?").
    if (IsSequenceName(et.name) && (full.size() >= MOX_MAX_PATH || !is_file(full))) {
      return MakeSequence(et, folder, where, item, error);
    }
    if (full.size() >= MOX_MAX_PATH) {
      *error = where + "the name is longer than " + std::to_string(MOX_MAX_PATH - 1) + " bytes";
      return false;
    }
    // A list file is loaded right away, one level deeper. Its /L repeats the whole nested list.
    if (HasListExtension(et.name)) {
      if (et.sw.has_start || et.sw.has_end) {
        *error = where + "/S and /E cannot be given for a list file (" + full + ")";
        return false;
      }
      item->kind = Item::Kind::kList;
      return LoadFile(full, depth + 1, &item->list, error);
    }
    item->kind = Item::Kind::kFile;
    item->name = std::move(full);
    item->has_start = et.sw.has_start;
    item->has_end = et.sw.has_end;
    item->start = et.sw.start;
    item->end = et.sw.end;
    return true;
  }

  // Reads the list file `path` (at nesting depth `depth`, 1 for the outermost) into a body.
  bool LoadFile(const std::string& path, int depth, uint32_t* index, std::string* error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = "Cannot open the list file " + path;
      return false;
    }
    // Files are known by device and inode, so two paths to one file share one body.
    const auto key = std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    if (auto known = files_.find(key); known != files_.end()) {
      // A file seen but not yet done is still being read further up, so naming it again is a
      // cycle. A finished file is reused, but only if its subtree still fits at this depth.
      if (!known->second.done) {
        *error = "The list file " + path + " names itself (directly or through other list files)";
        return false;
      }
      // depth + height - 1 is the deepest level the file's subtree reaches when placed at depth.
      if (depth + heights_[known->second.index] - 1 > MediaList::kMaxDepth) return TooDeep(path, error);
      *index = known->second.index;
      return true;
    }
    if (depth > MediaList::kMaxDepth) return TooDeep(path, error);
    std::string text;
    if (!ReadAll(path, &text, error)) return false;
    *index = NewBody();
    // The file is recorded as not done before its text is read, so a nested entry naming it is
    // caught as a cycle.
    files_[key] = Known{*index, false};
    if (!LoadText(text, path, depth, *index, error)) return false;
    files_[key].done = true;
    // The height is only known once the text is loaded, so the depth is checked again here.
    if (depth + heights_[*index] - 1 > MediaList::kMaxDepth) return TooDeep(path, error);
    return true;
  }

  // Fills body `index` from list text standing for the file `path`.
  bool LoadText(std::string_view text, const std::string& path, int depth, uint32_t index,
                std::string* error) {
    // A UTF-8 byte order mark at the start is skipped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (text.find('\0') != std::string_view::npos) {
      *error = "The list file " + path + " is not a text file (it holds a zero byte)";
      return false;
    }
    const std::string folder = folder_of(path);
    std::vector<Item> items;
    int height = 1;
    size_t line_no = 0;
    while (!text.empty()) {
      ++line_no;
      const size_t lf = text.find('\n');
      // The last line need not end in a newline, and a carriage return before the newline is
      // trimmed away as a blank.
      const std::string_view line = trim(text.substr(0, lf));
      text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
      // Blank lines and lines starting with '#' yield no item.
      if (line.empty() || line.front() == '#') continue;
      Item item;
      const std::string where = path + ", line " + std::to_string(line_no) + ": ";
      if (!MakeItem(line, folder, depth, where, &item, error)) return false;
      // A list is one taller than the tallest list it names.
      if (item.kind == Item::Kind::kList) height = std::max(height, 1 + heights_[item.list]);
      items.push_back(std::move(item));
    }
    // This runs after every nested body is complete, so yields on a list item sees that body's
    // final has_entries.
    bool any = false;
    for (const Item& it : items) any = any || yields(it, lists_);
    lists_[index].items = std::move(items);
    lists_[index].has_entries = any;
    heights_[index] = height;
    return true;
  }

  // Marks `path` (when it exists) as being read, so that the text standing for it cannot name it.
  void Claim(const std::string& path, uint32_t index) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      files_[std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))] =
          Known{index, false};
    }
  }

  uint32_t NewBody() {
    lists_.emplace_back();
    // heights_ grows with lists_ so both index the same bodies, and each new body starts at height
    // 1.
    heights_.resize(lists_.size(), 1);
    return static_cast<uint32_t>(lists_.size() - 1);
  }

 private:
  struct Known {
    uint32_t index;
    bool done;
  };

  static std::string Resolve(const std::string& folder, const std::string& name) {
    // Absolute names and names with no folder are kept as given. name is never empty on either
    // call path.
    if (folder.empty() || name.front() == '/') return name;
    return folder + name;
  }

  static bool TooDeep(const std::string& path, std::string* error) {
    *error = "List files are nested more than " + std::to_string(MediaList::kMaxDepth) +
             " deep (at " + path + ")";
    return false;
  }

  static bool ReadAll(const std::string& path, std::string* text, std::string* error) {
    platform::File f(path.c_str(), platform::OpenMode::kRead);
    uint64_t size = 0;
    if (!f.is_open() || !platform::file_size(f.fd(), &size)) {
      *error = "Cannot open the list file " + path;
      return false;
    }
    // The size is checked before the whole file is read in a single call at offset 0; a short read
    // fails.
    if (size > MediaList::kMaxListBytes) {
      *error = "The list file " + path + " is too large (more than " +
               std::to_string(MediaList::kMaxListBytes >> 20) + " MiB)";
      return false;
    }
    text->resize(static_cast<size_t>(size));
    if (platform::file_read_at(f.fd(), text->data(), text->size(), 0) != text->size()) {
      *error = "Cannot read the list file " + path;
      return false;
    }
    return true;
  }

  bool MakeSequence(const EntryText& et, const std::string& folder, const std::string& where,
                    Item* item, std::string* error) {
    const SequenceName seq = ParseSequenceName(et.name);
    if (HasListExtension(seq.pattern)) {
      *error = where + "a numbered sequence cannot name list files (" + seq.pattern + ")";
      return false;
    }
    item->kind = Item::Kind::kSequence;
    item->name = Resolve(folder, seq.pattern);
    if (item->name.size() >= MOX_MAX_PATH) {
      *error = where + "the name is longer than " + std::to_string(MOX_MAX_PATH - 1) + " bytes";
      return false;
    }
    // Only '?' characters in the entry's own part become places, so a '?' in the folder stays
    // literal.
    const size_t literal = item->name.size() - seq.pattern.size();  // the folder put in front
    for (size_t i = literal; i < item->name.size(); ++i) {
      if (item->name[i] == '?') item->places.push_back(static_cast<uint32_t>(i));
    }
    // The largest number the digit places can write.
    int64_t writable = 0;
    // writable is 10^k - 1 for k places. Growth stops at 18 nines, which keeps it within int64.
    for (size_t i = 0; i < item->places.size() && writable < INT64_C(100000000000000000); ++i) {
      writable = writable * 10 + 9;
    }
    const int64_t s = et.sw.has_start && et.sw.start >= 1 ? et.sw.start : 1;
    const bool has_end = et.sw.has_end && et.sw.end >= 1;
    item->first = s + seq.offset - 1;
    if (has_end || seq.has_cap) {
      // /E counts members as /S does, so it is shifted by the offset, and the cap can clip it. For
      // example, offset 5, /E4 and cap 7 give last min(8, 7) = 7.
      int64_t last = has_end ? et.sw.end + seq.offset - 1 : seq.cap;
      if (seq.has_cap) last = std::min(last, seq.cap);
      item->last = last;
      // An empty range, with last below first, is accepted and yields nothing.
      if (last >= item->first && last > writable) {
        *error = where + "the numbers of " + seq.pattern + " go up to " + std::to_string(last) +
                 ", more digits than its \"?\" places hold";
        return false;
      }
      return true;
    }
    if (item->first > writable) {
      *error = where + "the numbers of " + seq.pattern + " start at " + std::to_string(item->first) +
               ", more digits than its \"?\" places hold";
      return false;
    }
    // Open-ended: up to the last existing member before the first missing one; at least the first.
    const int64_t limit = std::min(kDefaultLast + seq.offset - 1, writable);
    int64_t n = item->first;
    while (n <= limit && is_file(member_name(*item, n))) ++n;
    item->last = std::max(n - 1, item->first);
    return true;
  }

  std::vector<Body>& lists_;
  std::vector<int> heights_;
  std::map<std::pair<uint64_t, uint64_t>, Known> files_;
};

}  // namespace

// lists[0] is the root body holding one item, and stack holds one Frame per open list, innermost
// last.
struct MediaList::State {
  std::vector<Body> lists;
  std::vector<Frame> stack;
};

// Rewinding at construction starts the walk at the root.
MediaList::MediaList(std::unique_ptr<State> state) : state_(std::move(state)) { Rewind(); }
MediaList::~MediaList() = default;

std::unique_ptr<MediaList> MediaList::Open(const std::string& name, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (name.find('\0') != std::string::npos) {
    *error = "The name holds a zero byte";
    return nullptr;
  }
  auto state = std::make_unique<State>();
  Loader loader(&state->lists);
  const uint32_t root = loader.NewBody();
  Item item;
  // The name given to Open is a single entry at depth 0, so it may be a file, a sequence or a list
  // file, with switches.
  if (!loader.MakeItem(name, std::string(), 0, name + ": ", &item, error)) {
    return nullptr;
  }
  const bool any = yields(item, state->lists);
  state->lists[root].items.push_back(std::move(item));
  state->lists[root].has_entries = any;
  return std::unique_ptr<MediaList>(new MediaList(std::move(state)));
}

std::unique_ptr<MediaList> MediaList::OpenText(std::string_view text, const std::string& list_name,
                                               std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  auto state = std::make_unique<State>();
  Loader loader(&state->lists);
  const uint32_t root = loader.NewBody();
  const uint32_t body = loader.NewBody();
  // Body 1 stands for list_name; claiming it makes any entry in the text that names the same file
  // a cycle.
  loader.Claim(list_name, body);
  if (!loader.LoadText(text, list_name, 1, body, error)) return nullptr;
  Item item;
  item.kind = Item::Kind::kList;
  item.list = body;
  // yields on a list item reads the has_entries that LoadText just set for its body.
  state->lists[root].has_entries = yields(item, state->lists);
  state->lists[root].items.push_back(std::move(item));
  return std::unique_ptr<MediaList>(new MediaList(std::move(state)));
}

bool MediaList::IsSingleFile() const {
  // Root always holds exactly one item, pushed by Open or OpenText, so indexing items[0] is in
  // range.
  const Item& it = state_->lists[0].items[0];
  return it.kind == Item::Kind::kFile && it.repeat == 1;
}

void MediaList::Rewind() {
  state_->stack.clear();
  state_->stack.push_back(Frame());
}

bool MediaList::Next(MediaEntry* entry) {
  State& st = *state_;
  // One pass of the current item is over: repeat it, or go on to the next item.
  auto finish_pass = [](Frame& f, const Item& it) {
    // The item moves on only after its last pass, and pass is reset for the next item.
    if (++f.pass >= it.repeat) {
      ++f.item;
      f.pass = 0;
    }
  };
  while (!st.stack.empty()) {
    Frame& f = st.stack.back();
    const Body& body = st.lists[f.list];
    if (f.item >= body.items.size()) {
      // A finished nested list ends one pass of the parent's list item. With /L2, the list is
      // pushed again and walked from its start.
      st.stack.pop_back();
      if (st.stack.empty()) break;
      Frame& parent = st.stack.back();
      finish_pass(parent, st.lists[parent.list].items[parent.item]);
      continue;
    }
    const Item& it = body.items[f.item];
    if (!yields(it, st.lists)) {  // nothing in it, however often repeated
      ++f.item;
      f.pass = 0;
      continue;
    }
    switch (it.kind) {
      case Item::Kind::kFile:
        entry->name = it.name;
        entry->has_start = it.has_start;
        entry->has_end = it.has_end;
        entry->start = it.start;
        entry->end = it.end;
        finish_pass(f, it);
        return true;
      case Item::Kind::kSequence:
        // The member number lives in the frame and is reset after the last member, so each pass of
        // a sequence starts again at first.
        if (!f.started) {
          f.started = true;
          f.number = it.first;
        }
        entry->name = member_name(it, f.number);
        entry->has_start = entry->has_end = false;
        entry->start = entry->end = 0;
        if (f.number >= it.last) {
          f.started = false;
          finish_pass(f, it);
        } else {
          ++f.number;
        }
        return true;
      case Item::Kind::kList:
        // The parent frame stays on the list item, and its pass ends only when this child frame
        // pops.
        st.stack.push_back(Frame{it.list, 0, 0, false, 0});
        continue;
    }
  }
  // After the last entry the walk rewinds, so the next call starts again at the first entry.
  Rewind();
  return false;
}

}  // namespace mox::mediaio
