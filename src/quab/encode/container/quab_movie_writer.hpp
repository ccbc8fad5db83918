// Writes one Quab movie: "<output>.tmp" is created with the header, the track table and an empty
// frame index; frames are appended one by one; a flush rewrites the tables, the index and the header
// so the temporary file is a complete movie of the frames written so far; close renames it over the
// output in one step.
//
// Threads: every file operation (frame writes, flushes, close) takes one timed mutex. Flush is the
// one call that may come from another thread; it gives up after 250 ms when the file stays busy.
// Messages go out only from Create, WriteFrame and Close, on the caller's thread; a flush that fails
// leaves the failure for the next of those to report.
//
// Crash safety of a rewrite: the tables and the index go first and the header's size, frame count and
// largest frame last, so a reader that looks at the file half way through a rewrite sees a frame
// count whose index entries are already there (entries only ever grow at the end).
//
// The index holds 32-bit positions: a frame that would end past 0xFFFFFFFC is refused with a message
// and the file stays a valid movie of the frames before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quab/encode/container/quab_file_writer.hpp"
#include "quab/encode/container/quab_report.hpp"

namespace mox::quab {

// What the header fixes when the file is created.
struct QuabMovieLayout {
  char version = 'i';         // the encoder writes 'i'; a remix keeps its input's letter
  uint32_t index_capacity = 0;  // N, the planned frame count: the index holds N + 1 entries
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rate_num = 1;
  uint32_t rate_div = 1;
  uint32_t video_flags = 0;
};

// One row of the track table.
struct QuabTrackEntry {
  uint32_t largest_packet = 0;  // largest decoded bytes of one packet; grows with the packets written
  uint32_t format = 0;
  uint32_t id = 0;
};

// Which "Couldn't create temporary file." text a failed create sends.
enum class QuabWork { kCompressing, kMixing };

struct QuabMovieOptions {
  size_t buffer_bytes = 128 * 1024;
  // Frames must end at or before this position (the index holds 32-bit positions with bit 0 taken).
  uint64_t end_limit = 0xFFFFFFFCu;
};

enum class QuabFrameResult {
  kWritten,
  kTooLarge,  // the frame would end past the limit: nothing written, a message sent, stop here
  kFailed,    // a write failed (message sent) or the file had already failed: close will delete
  kRejected,  // the index is full or the pieces are malformed: nothing written
};

enum class QuabFlushResult { kDone, kBusy, kFailed };

inline constexpr const char* kQuabOutOfMemory = "Out of memory!";
inline constexpr const char* kQuabRenameFailed = "Quab couldn't rename the temporary file.";
inline constexpr const char* kQuabOverwriteFailed =
    "Quab couldn't overwrite, '%s', so the new Quab file is called: '%s'.";

// The create-failure text for each kind of work.
const char* QuabCreateFailedText(QuabWork work);

class QuabMovieWriter {
 public:
  // Creates "<output>.tmp" and writes the header, the track table and N + 1 zero index entries.
  // On failure sends the create text (or "Out of memory!") and returns null; a file it could not
  // create is left alone, a file it created is deleted.
  static std::unique_ptr<QuabMovieWriter> Create(const std::string& output, const QuabMovieLayout& layout,
                                                 std::span<const QuabTrackEntry> tracks, QuabWork work,
                                                 const QuabReporter& reporter,
                                                 const QuabMovieOptions& options = {});
  ~QuabMovieWriter();  // deletes the temporary file unless Close finished it
  QuabMovieWriter(const QuabMovieWriter&) = delete;
  QuabMovieWriter& operator=(const QuabMovieWriter&) = delete;

  // Appends one frame: `audio` holds the frame's packets of every track in table order (length L,
  // then when L is not 0 the decoded size D and the coded blocks), `video` the video data as the
  // file holds it. Both have lengths that are multiples of 4. Enters the frame in the index (with
  // bit 0 for a key frame), grows the largest frame and each track's largest packet.
  QuabFrameResult WriteFrame(std::span<const uint8_t> audio, std::span<const uint8_t> video, bool key);

  // Rewrites the tables, the index and the header, writes out the buffer and, with `sync`, puts the
  // file on the device. kBusy when the file stayed busy for 250 ms.
  QuabFlushResult Flush(bool sync = true);

  // Finishes the file (rewrite, write-out, sync), closes it and renames it over the output in one
  // step (an existing output stays intact until then). Returns the file size, or 0 when no file is
  // left: a failed write (message sent, temporary file deleted) or no frame at all (deleted). When
  // the rename fails the finished file keeps its temporary name (message sent) and its size is
  // returned. Waits for a flush in progress, without a time limit.
  uint64_t Close();
  // Closes and deletes the temporary file.
  void Abort();

  uint32_t frames() const { return frames_.load(std::memory_order_relaxed); }
  uint64_t length() const { return length_.load(std::memory_order_relaxed); }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  uint32_t largest_frame() const { return largest_frame_; }
  const std::string& temp_name() const { return temp_; }
  // Where the finished movie is: the output, or the temporary name when the rename failed.
  const std::string& final_name() const { return final_; }

 private:
  QuabMovieWriter(std::string output, const QuabMovieLayout& layout, std::span<const QuabTrackEntry> tracks,
                  const QuabReporter& reporter, const QuabMovieOptions& options);
  bool WriteTables();   // tables and index at offset 44
  bool WriteCounts();   // offsets 4 to 15
  bool Rewrite();
  void ReportWriteFailure();
  void Discard();

  std::timed_mutex lock_;
  std::string output_, temp_, final_;
  QuabMovieLayout layout_;
  std::vector<QuabTrackEntry> tracks_;
  std::vector<uint32_t> index_;
  QuabReporter reporter_;
  QuabMovieOptions options_;
  std::optional<QuabFileWriter> file_;
  uint32_t largest_frame_ = 0;
  uint32_t rewritten_frames_ = 0;  // frame count at the last rewrite
  std::atomic<uint32_t> frames_{0};
  std::atomic<uint64_t> length_{0};
  std::atomic<bool> failed_{false};
  bool failure_reported_ = false;
  bool finished_ = false;
};

}  // namespace mox::quab
