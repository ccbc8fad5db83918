/*
 * Writes a movie to a temporary file beside the output and renames it into place on Close. Create
 * lays out the header, the per-track tables and a zero-filled index for index_capacity frames.
 * WriteFrame appends each frame under lock_ and records its offsets in memory. Flush and Close
 * then patch tables, index and counts in place. Discard erases the temporary file unless finished_
 * is already set.
 */
#include "quab/encode/container/quab_movie_writer.hpp"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "foundation/endian.hpp"

namespace mox::quab {
namespace {

// The magic word plus ten 32-bit fields make 11 * 4 = 44 bytes; the track tables follow.
constexpr uint64_t kHeaderBytes = 44;
constexpr uint32_t kKeyFlag = 1;
constexpr int kFlushWaitMs = 250;  // a flush gives up when the file stays busy this long

void put32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  store_le32(out.data() + at, v);
}

}  // namespace

const char* QuabCreateFailedText(QuabWork work) {
  return work == QuabWork::kMixing
             ? "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
               "  1) mixing to a read-only drive (like a CD-ROM),\n"
               "  2) mixing to a drive that is full (out of disk space), or\n"
               "  3) mixing multiple files to the same Quab output filename."
             : "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
               "  1) compressing to a read-only drive (like a CD-ROM),\n"
               "  2) compressing to a drive that is full (out of disk space), or\n"
               "  3) compressing multiple files to the same Quab output filename.";
}

// One index entry more than the capacity: frame f starts at entry f and ends at entry f + 1.
QuabMovieWriter::QuabMovieWriter(std::string output, const QuabMovieLayout& layout,
                                 std::span<const QuabTrackEntry> tracks, const QuabReporter& reporter,
                                 const QuabMovieOptions& options)
    : output_(std::move(output)),
      temp_(output_ + ".tmp"),
      layout_(layout),
      tracks_(tracks.begin(), tracks.end()),
      index_(size_t{layout.index_capacity} + 1, 0),
      reporter_(reporter),
      options_(options) {}

std::unique_ptr<QuabMovieWriter> QuabMovieWriter::Create(const std::string& output, const QuabMovieLayout& layout,
                                                         std::span<const QuabTrackEntry> tracks, QuabWork work,
                                                         const QuabReporter& reporter,
                                                         const QuabMovieOptions& options) {
  // The fixed part is the header, 12 bytes per track and 4 per index entry: 2 tracks and 1000
  // frames give 44 + 24 + 4004 = 4072 bytes. It is checked before anything is created.
  const uint64_t tables_end = kHeaderBytes + 12 * uint64_t{tracks.size()} + 4 * (uint64_t{layout.index_capacity} + 1);
  if (tables_end > options.end_limit) {
    reporter.Errorf("A Quab file can't hold %u frames and %zu sound tracks.", layout.index_capacity,
                    tracks.size());
    return nullptr;
  }
  std::unique_ptr<QuabMovieWriter> w;
  try {
    w.reset(new QuabMovieWriter(output, layout, tracks, reporter, options));
  } catch (const std::bad_alloc&) {
    reporter.Error(kQuabOutOfMemory);
    return nullptr;
  }
  w->file_.emplace(w->temp_.c_str(), options.buffer_bytes);
  if (!w->file_->is_open()) {
    w->finished_ = true;  // not ours: leave whatever holds that name alone
    reporter.Error(QuabCreateFailedText(work));
    return nullptr;
  }
  std::vector<uint8_t> head;
  head.reserve(kHeaderBytes + 12 * tracks.size());
  put32(head, 0x00424151u | (uint32_t{static_cast<uint8_t>(layout.version)} << 24));  // "QAB" + version
  for (uint32_t v : {0u, 0u, 0u, layout.index_capacity, layout.width, layout.height, layout.rate_num,
                     layout.rate_div, layout.video_flags, static_cast<uint32_t>(tracks.size())})
    put32(head, v);
  for (const auto& t : tracks) put32(head, t.largest_packet);
  for (const auto& t : tracks) put32(head, t.format);
  for (const auto& t : tracks) put32(head, t.id);
  bool ok = w->file_->Append(head);
  const std::vector<uint8_t> zeros(64 * 1024, 0);
  // The zeros reserve the whole index on disk, because WriteAt refuses offsets past the written
  // bytes.
  for (uint64_t left = 4 * (uint64_t{layout.index_capacity} + 1); ok && left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    ok = w->file_->Append(std::span(zeros).first(n));
    left -= n;
  }
  if (!ok) {
    w->Discard();
    reporter.Error(QuabCreateFailedText(work));
    return nullptr;
  }
  // length_ starts at the end of the fixed part, where the first frame goes.
  w->length_ = w->file_->end();
  return w;
}

QuabMovieWriter::~QuabMovieWriter() {
  if (!finished_) Discard();
}

// Erases the temporary file only while this writer holds it open, so a name another writer held is
// never erased. Setting finished_ makes the destructor, Abort and Close do nothing.
void QuabMovieWriter::Discard() {
  finished_ = true;
  if (file_ && file_->is_open()) {
    file_->Close();
    platform::file_erase(temp_.c_str());
  }
}

void QuabMovieWriter::ReportWriteFailure() {
  // Reports once, with the file's errno, or EIO when there is none.
  if (failure_reported_) return;
  failure_reported_ = true;
  const int err = file_ ? file_->error_number() : 0;
  reporter_.Errorf("Couldn't write the Quab file '%s': %s.", temp_.c_str(), strerror(err ? err : EIO));
}

QuabFrameResult QuabMovieWriter::WriteFrame(std::span<const uint8_t> audio, std::span<const uint8_t> video,
                                            bool key) {
  std::lock_guard<std::timed_mutex> guard(lock_);
  if (failed()) {
    ReportWriteFailure();
    return QuabFrameResult::kFailed;
  }
  const uint32_t f = frames();
  // Rejections leave the file and failed_ untouched. Sizes in multiples of 4 keep every offset
  // 4-aligned, leaving bit 0 of an index entry free for the key flag.
  if (finished_ || f >= layout_.index_capacity || audio.size() % 4 != 0 || video.size() % 4 != 0)
    return QuabFrameResult::kRejected;

  // The packets must be exactly one per track; their decoded sizes grow the track table.
  uint32_t decoded[64];
  std::vector<uint32_t> many;
  uint32_t* d = decoded;
  if (tracks_.size() > 64) {
    many.resize(tracks_.size());
    d = many.data();
  }
  size_t at = 0;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    // Per track, the audio holds a 4-byte length and then that many bytes, e.g. packets of 8 and 0
    // bytes make 4 + 8 + 4 = 16. Since at never passes audio.size(), this subtraction cannot wrap.
    if (audio.size() - at < 4) return QuabFrameResult::kRejected;
    const uint32_t length = load_le32(audio.data() + at);
    at += 4;
    if (length % 4 != 0 || length > audio.size() - at) return QuabFrameResult::kRejected;
    // A packet's first word is its decoded size; an empty packet counts as 0.
    d[t] = length >= 4 ? load_le32(audio.data() + at) : 0;
    at += length;
  }
  if (at != audio.size()) return QuabFrameResult::kRejected;

  // The limit is checked before anything is appended, so a frame that doesn't fit leaves the file
  // as it was.
  const uint64_t start = file_->end();
  const uint64_t end = start + audio.size() + video.size();
  if (end > options_.end_limit) {
    reporter_.Errorf("The Quab file can't grow past the 4 GB its format allows: frame %u doesn't fit.", f + 1);
    return QuabFrameResult::kTooLarge;
  }
  if (!file_->Append(audio) || !file_->Append(video)) {
    failed_ = true;
    ReportWriteFailure();
    return QuabFrameResult::kFailed;
  }
  // The next frame starts where this one ends, so it overwrites entry f + 1 with that start and
  // its key flag.
  index_[f] = static_cast<uint32_t>(start) | (key ? kKeyFlag : 0);
  index_[f + 1] = static_cast<uint32_t>(end);
  largest_frame_ = std::max(largest_frame_, static_cast<uint32_t>(end - start));
  for (size_t t = 0; t < tracks_.size(); ++t) tracks_[t].largest_packet = std::max(tracks_[t].largest_packet, d[t]);
  frames_.store(f + 1, std::memory_order_relaxed);
  length_.store(end, std::memory_order_relaxed);
  return QuabFrameResult::kWritten;
}

bool QuabMovieWriter::WriteTables() {
  // Entries before the frame count of the last rewrite are final on disk; the one at that count was
  // the end entry and is now the next frame's start. Entries past the current end entry are still
  // the zeros written at creation.
  const uint32_t from = rewritten_frames_;
  // After a rewrite at 3 frames and two more frames, entries 3 to 5 are written. The track tables
  // are rewritten whole because largest_packet can grow with any frame.
  const uint32_t to = frames() + 1;
  std::vector<uint8_t> bytes;
  bytes.reserve(12 * tracks_.size() + 4 * size_t{to - from});
  for (const auto& t : tracks_) put32(bytes, t.largest_packet);
  for (const auto& t : tracks_) put32(bytes, t.format);
  for (const auto& t : tracks_) put32(bytes, t.id);
  if (!file_->WriteAt(kHeaderBytes, bytes)) return false;
  bytes.clear();
  for (uint32_t i = from; i < to; ++i) put32(bytes, index_[i]);
  if (!file_->WriteAt(kHeaderBytes + 12 * tracks_.size() + 4 * uint64_t{from}, bytes)) return false;
  // Not frames() + 1: the entry at frames() is an end entry that the next frame replaces.
  rewritten_frames_ = frames();
  return true;
}

bool QuabMovieWriter::WriteCounts() {
  std::vector<uint8_t> bytes;
  // The file length less 8 (a 1000-byte file stores 992), the frame count and the largest frame
  // fill the header's three zero words at offset 4.
  put32(bytes, static_cast<uint32_t>(file_->end() - 8));
  put32(bytes, frames());
  put32(bytes, largest_frame_);
  return file_->WriteAt(4, bytes);
}

bool QuabMovieWriter::Rewrite() {
  if (!file_->Drain(false) || !WriteTables() || !WriteCounts()) {
    failed_ = true;
    return false;
  }
  return true;
}

QuabFlushResult QuabMovieWriter::Flush(bool sync) {
  // Polls try_lock rather than try_lock_for: the timed wait goes through pthread_mutex_clocklock,
  // which thread checkers do not see, so they would report every later access as a race. A
  // millisecond of latency does not matter here.
  std::unique_lock<std::timed_mutex> guard(lock_, std::try_to_lock);
  // Gives up with kBusy after about kFlushWaitMs one-millisecond sleeps, e.g. while a WriteFrame
  // holds the lock.
  for (int waited = 0; !guard.owns_lock(); ++waited) {
    if (waited == kFlushWaitMs) return QuabFlushResult::kBusy;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    guard.try_lock();
  }
  // After Rewrite, the header, tables and index on disk describe every frame appended so far.
  if (finished_ || failed() || !Rewrite()) return QuabFlushResult::kFailed;
  if (sync && !file_->Drain(true)) {
    failed_ = true;
    return QuabFlushResult::kFailed;
  }
  return QuabFlushResult::kDone;
}

uint64_t QuabMovieWriter::Close() {
  std::lock_guard<std::timed_mutex> guard(lock_);
  if (finished_) return 0;
  // Rewrite, then sync; a failure at either step latches failed_ and leads to the discard below.
  if (!failed() && Rewrite() && !file_->Drain(true)) failed_ = true;
  if (failed()) {
    ReportWriteFailure();
    Discard();
    return 0;
  }
  if (frames() == 0) {
    reporter_.Error("No frame was written, so no Quab file was made.");
    Discard();
    return 0;
  }
  // The buffer is empty after Drain(true), so end() is the file size; finished_ keeps the
  // destructor from erasing the closed file.
  const uint64_t size = file_->end();
  file_->Close();
  finished_ = true;
  // rename(2) replaces the output in one step: until it succeeds the old output is untouched.
  if (::rename(temp_.c_str(), output_.c_str()) == 0) {
    final_ = output_;
    return size;
  }
  // When the rename fails, the movie stays under the temporary name that final_ records; lstat
  // tells an output that exists apart from a missing one.
  final_ = temp_;
  struct stat st {};
  if (lstat(output_.c_str(), &st) == 0)
    reporter_.Errorf(kQuabOverwriteFailed, output_.c_str(), temp_.c_str());
  else
    reporter_.Error(kQuabRenameFailed);
  return size;
}

void QuabMovieWriter::Abort() {
  std::lock_guard<std::timed_mutex> guard(lock_);
  if (!finished_) Discard();
}

}  // namespace mox::quab
