/*
 * Plays the entries of a media list one after the other as one sequential source. OpenSoundList
 * opens every entry once to learn the output format from the first and add up the output lengths,
 * then rewinds the list. ListSource then opens each entry in turn with the settled request, reads
 * it through SFileGet until it ends, and closes it.
 */
#include "mediaio/sfile/list_source.hpp"

#include <algorithm>

namespace mox::mediaio {
namespace {

struct Closer {
  // Lets Entry own an open SFile and close it when reset or destroyed.
  void operator()(SFile* s) const { SFileClose(s); }
};
using Entry = std::unique_ptr<SFile, Closer>;

class ListSource final : public SequentialSource {
 public:
  ListSource(std::unique_ptr<MediaList> list, SoundRequest entry_request, PcmFormat format, uint64_t length,
             VideoRate video)
      : list_(std::move(list)), request_(std::move(entry_request)), format_(format), length_(length), video_(video) {}

  PcmFormat format() const override { return format_; }
  uint64_t length() const override { return length_; }
  VideoRate video_rate() const override { return video_; }
  const char* kind_name() const override { return "List"; }
  int32_t kind() const override { return SFILE_LIST; }

  uint64_t Read(uint8_t* dst, uint64_t bytes) override {
    bytes = std::min(bytes, length_ - at_) / format_.frame_bytes() * format_.frame_bytes();
    uint64_t done = 0;
    while (done < bytes) {
      // With no entry open, the next one with sound is opened; at the list's end the read stops
      // short.
      if (!current_ && !OpenNext()) break;
      const int64_t got = SFileGet(current_.get(), dst + done, static_cast<int64_t>(bytes - done));
      // A negative result counts as nothing read.
      done += static_cast<uint64_t>(std::max<int64_t>(got, 0));
      // An entry that has ended is closed so the next pass of the loop opens the following entry.
      if (current_->at_end) current_.reset();
    }
    at_ += done;
    return done;
  }

 private:
  bool Restart() override {
    list_->Rewind();
    current_.reset();
    return true;
  }

  // Opens the next entry that has sound left; false at the end of the list.
  bool OpenNext() {
    MediaEntry e;
    while (list_->Next(&e)) {
      current_.reset(OpenSound(EntryRequest(request_, e)));
      if (current_ && !current_->at_end) {
        current_->message = nullptr;  // the list reports the progress
        return true;
      }
      current_.reset();
    }
    return false;
  }

 public:
  // An entry opens at the list's format, its /S and /E as frame numbers (absent: 0).
  static SoundRequest EntryRequest(const SoundRequest& list, const MediaEntry& e) {
    SoundRequest r = list;
    r.name = e.name;
    r.name_is_final = true;
    // Taking -abs makes a listed start of 5 or -5 both come out as -5.
    r.start = e.has_start ? -std::abs(e.start) : 0;
    r.end = e.has_end ? -std::abs(e.end) : 0;
    // Entries are never opened as raw PCM, even when the list's own request was.
    r.raw_format = 0;
    r.raw_offset = 0;
    return r;
  }

 private:
  std::unique_ptr<MediaList> list_;
  SoundRequest request_;
  PcmFormat format_;
  uint64_t length_;
  VideoRate video_;
  Entry current_;
};

}  // namespace

std::unique_ptr<SoundSource> OpenSoundList(std::unique_ptr<MediaList> list, const SoundRequest& request) {
  SoundRequest entries = request;
  // The list's own start and end are not passed on to its entries.
  entries.start = entries.end = 0;
  PcmFormat format;
  VideoRate video;
  uint64_t length = 0;
  bool first = true;
  MediaEntry e;
  while (list->Next(&e)) {
    // Each entry is closed again when it leaves scope at the end of the pass.
    Entry entry(OpenSound(ListSource::EntryRequest(entries, e)));
    if (!entry) return nullptr;  // the entry has said why
    if (first) {
      // The first entry settles what the caller left to the source.
      format = {static_cast<uint32_t>(entry->out_rate), static_cast<uint32_t>(entry->out_bits),
                static_cast<uint32_t>(entry->out_channels)};
      // Later entries are asked for the first entry's format, so every entry delivers frames of
      // the same size.
      entries.rate = static_cast<int32_t>(format.rate);
      entries.bits = static_cast<int32_t>(format.bits);
      entries.channels = static_cast<int32_t>(format.channels);
      video = entry->source->source->video_rate();
      first = false;
    }
    length += OutputBytes(*entry);
  }
  if (first) {
    if (request.message) request.message(kNoFilesInList, MOX_MESSAGE_ERROR);
    return nullptr;
  }
  // The counting pass used the list up; rewinding lets ListSource start at the first entry.
  list->Rewind();
  return std::make_unique<ListSource>(std::move(list), entries, format, length, video);
}

}  // namespace mox::mediaio
