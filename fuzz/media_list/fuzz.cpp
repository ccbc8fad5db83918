// Fuzz target for list files: the input is the text of a list file in a private folder that holds
// a short numbered series (f1.avi .. f3.avi), a list naming it (sub.lst), a list naming itself
// (self.lst) and a chain of lists one deeper than allowed (deep0.lst ..). Checked: opening either
// succeeds or says why; one pass gives sound names and ends within a bounded number of entries of
// a bounded walk; rewinding gives the same entries again; each line read as an entry gives a
// non-empty name no longer than the line; the first line opened as a name behaves alike.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mediaio/list/entry_text.hpp"
#include "mediaio/list/media_list.hpp"
#include "moxtools/switches.h"
#include "support/media_list/media_list_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

using mox::mediaio::MediaEntry;
using mox::mediaio::MediaList;

void check(bool ok) {
  if (!ok) std::abort();
}

const mox::testing::TempDir& folder() {
  static const mox::testing::TempDir dir;  // removed at exit
  static const bool filled = [] {
    mox::test::MakeSeries(dir.path(), "f", 1, 1, 3, ".avi");
    mox::test::WriteFile(dir.file("sub.lst"), mox::test::ListText({"f?.avi", "x.avi /S2 /L2"}));
    mox::test::WriteFile(dir.file("self.lst"), mox::test::ListText({"a.avi", "self.lst"}));
    for (int i = 0; i <= MediaList::kMaxDepth; ++i) {
      const std::string next = i < MediaList::kMaxDepth ? "deep" + std::to_string(i + 1) + ".lst" : "end.avi";
      mox::test::WriteFile(dir.file("deep" + std::to_string(i) + ".lst"), mox::test::ListText({next}));
    }
    return true;
  }();
  (void)filled;
  return dir;
}

constexpr int kMaxEntries = 2000;

void walk(MediaList& list) {
  std::vector<MediaEntry> first;
  MediaEntry e;
  int n = 0;
  while (n < kMaxEntries && list.Next(&e)) {
    check(!e.name.empty() && e.name.size() < MOX_MAX_PATH);
    check(e.name.find('\0') == std::string::npos);
    if (first.size() < 16) first.push_back(e);
    ++n;
  }
  list.Rewind();
  for (const MediaEntry& want : first) {
    check(list.Next(&e));
    check(e.name == want.name && e.has_start == want.has_start && e.has_end == want.has_end &&
          e.start == want.start && e.end == want.end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const mox::testing::TempDir& dir = folder();

  std::string error;
  if (auto list = MediaList::OpenText(text, dir.file("fuzz.lst"), &error)) {
    walk(*list);
  } else {
    check(!error.empty());
  }

  // Each line as one entry.
  std::string_view rest = text;
  for (int lines = 0; lines < 64 && !rest.empty(); ++lines) {
    const size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (line.find('\0') != std::string_view::npos) continue;
    mox::mediaio::EntryText entry;
    std::string problem;
    if (mox::mediaio::ParseEntryText(line, &entry, &problem)) {
      check(!entry.name.empty() && entry.name.size() <= line.size());
      if (mox::mediaio::IsSequenceName(entry.name)) {
        check(mox::mediaio::ParseSequenceName(entry.name).pattern.size() <= entry.name.size());
      }
    } else {
      check(!problem.empty());
    }
  }

  // The first line as a name given directly, taken inside the private folder.
  const std::string_view first = text.substr(0, text.find('\n'));
  if (first.find('\0') == std::string_view::npos) {
    const std::string name = first.empty() || first.front() == '"' ? std::string(first)
                                                                     : dir.file(std::string(first));
    if (auto list = MediaList::Open(name, &error)) {
      walk(*list);
    } else {
      check(!error.empty());
    }
  }
  return 0;
}
