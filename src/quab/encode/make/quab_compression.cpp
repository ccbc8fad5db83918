/*
 * Turns a validated request into a movie file. PutVideo converts each picture into a slot of a
 * lookahead window. Once the window holds lookahead frames, or the last planned frame arrives,
 * Compress hands the window to rate control and codes its front frame, or every frame when it is
 * the last. CodeFrame gets a budget that allows for sound, codes the video, appends each track's
 * packet and writes the frame. Calls run in the order constructor, Start, PutVideo, then Flush as
 * wanted, then Close. The caller's status block is updated throughout.
 */
#include "quab/encode/make/quab_compression.hpp"

#include <algorithm>
#include <new>
#include <numeric>

#include "moxtools/memory.h"
#include "quab/encode/convert/quab_convert.hpp"
#include "quab/encode/rate/quab_sound_allowance.hpp"

namespace mox::quab {
namespace {

constexpr uint64_t kAutoFlushBytes = 200000;
constexpr uint32_t kAutoFlushMs = 60000;
// The requested lookahead is clamped into this range.
constexpr uint32_t kMaxLookahead = 64, kMinLookahead = 2;
constexpr uint32_t kScaleModes = 8;

}  // namespace

// Checks run in order and the first problem is returned. Fields set before a later check fails
// stay set, but the caller discards the request.
std::string QuabMakeRequest::Take(const char* out, int32_t pitch_, int32_t w, int32_t h, int32_t planned,
                                  int32_t key_every, int32_t options, uint32_t num, uint32_t div, int32_t track_count,
                                  const QuabTrack* track_array, int32_t look) {
  if (!out || !*out) return "No output file name was given.";
  output = out;
  if (w <= 0 || h <= 0) return "The picture size " + std::to_string(w) + "x" + std::to_string(h) + " is not usable.";
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  if (const char* why = QuabFrameCoder::CheckSize(width, height)) return std::string("The picture size is not usable: ") + why + ".";
  // The pitch may be negative; its magnitude must cover 4 bytes per pixel. For example, a width of
  // 100 needs |pitch| of at least 400.
  if (pitch_ == 0 || static_cast<uint64_t>(std::abs(int64_t{pitch_})) < uint64_t{width} * 4)
    return "The row pitch " + std::to_string(pitch_) + " is smaller than a row of " + std::to_string(width) + " pixels.";
  pitch = pitch_;
  if (planned < 1) return "The planned frame count " + std::to_string(planned) + " is not usable (at least 1).";
  planned_frames = static_cast<uint32_t>(planned);
  if (options < 0) return "The options value " + std::to_string(options) + " is not usable.";
  // Decimal fields: the last two digits give the scale mode, a nonzero hundreds digit asks for
  // grayscale, and 1000 or more asks for alpha. Example: 1103 gives scale 3 with grayscale and
  // alpha, and 1003 gives alpha only.
  const uint32_t scale = static_cast<uint32_t>(options % 100);
  if (scale >= kScaleModes) return "The scale mode " + std::to_string(scale) + " is not usable (0 to 7).";
  video_flags = scale << 28;
  if ((options / 100) % 10 != 0) video_flags |= kQuabPictureGrayscale;
  if (options >= 1000) video_flags |= kQuabPictureAlpha;
  if (num == 0 || div == 0) return "The frame rate " + std::to_string(num) + "/" + std::to_string(div) + " is not usable.";
  // The rate is stored in lowest terms; 60000/2000 becomes 30/1.
  const uint32_t g = std::gcd(num, div);
  rate_num = num / g;
  rate_div = div / g;
  if (track_count < 0 || (track_count > 0 && !track_array))
    return "The sound track list is not usable (" + std::to_string(track_count) + " tracks).";
  // Tracks are numbered from 1 in messages.
  for (int32_t i = 0; i < track_count; ++i) {
    const std::string problem = QuabTrackProblem(track_array[i], i + 1);
    if (!problem.empty()) return problem;
    tracks.push_back(track_array[i]);
  }
  // The key interval is kept as given; zero or less turns off forced key frames in PutVideo.
  key_interval = key_every;
  lookahead = static_cast<uint32_t>(std::clamp<int64_t>(look, kMinLookahead, kMaxLookahead));
  return {};
}

// The frame coder and rate control get only the grayscale and alpha bits, not the scale mode.
// report_frame -1 means no frame is being reported.
QuabCompression::QuabCompression(const QuabMakeRequest& request, QuabMakeStatus* status, const QuabReporter& reporter)
    : request_(request),
      status_(status),
      reporter_(reporter),
      coder_(request.width, request.height, request.video_flags & (kQuabPictureGrayscale | kQuabPictureAlpha)),
      rate_(coder_.geometry(), request.video_flags & (kQuabPictureGrayscale | kQuabPictureAlpha)),
      countdown_(request.key_interval) {
  status_->error = 0;
  status_->planned_frames = static_cast<int32_t>(request.planned_frames);
  status_->frames_written = 0;
  status_->file_length = 0;
  status_->report_frame = -1;
}

// Each sound track is opened before the writer, because the writer's header needs each track's
// format word and id. Auto-flush thresholds count from the header length and the current time.
bool QuabCompression::Start() {
  QuabMovieLayout layout;
  layout.index_capacity = request_.planned_frames;
  layout.width = request_.width;
  layout.height = request_.height;
  layout.rate_num = request_.rate_num;
  layout.rate_div = request_.rate_div;
  layout.video_flags = request_.video_flags;
  std::vector<QuabTrackEntry> entries;
  for (const QuabTrack& t : request_.tracks) {
    auto track = QuabSoundTrack::Open(t, request_.planned_frames, request_.rate_num, request_.rate_div, 0,
                                      reporter_.source);
    if (!track) {
      reporter_.Error(kQuabOutOfMemory);
      return false;
    }
    entries.push_back(QuabTrackEntry{0, track->format_word(), track->id()});
    tracks_.push_back(std::move(track));
  }
  writer_ = QuabMovieWriter::Create(request_.output, layout, entries, QuabWork::kCompressing, reporter_);
  if (!writer_) return false;
  // Clamped because the status field is 32-bit.
  status_->file_length = static_cast<uint32_t>(std::min<uint64_t>(writer_->length(), UINT32_MAX));
  next_flush_length_ = writer_->length() + kAutoFlushBytes;
  next_flush_time_ = MOXTimerRead() + kAutoFlushMs;
  return true;
}

// report_frame is set only for the duration of the callback, so the callback can read which frame
// is meant. A nonzero return latches stopped_.
bool QuabCompression::Progress(const char* text, int32_t frame) {
  status_->report_frame = frame;
  const bool stop = reporter_.callback && reporter_.callback(kQuabMessageProgress, reporter_.source, text) != 0;
  status_->report_frame = -1;
  if (stop) stopped_ = true;
  return !stop;
}

void QuabCompression::PutVideo(int32_t target, int32_t maximum, bool key_request, const void* pixels) {
  // Ignored after the end, beyond the planned count, or without pixels.
  if (ended() || given_ >= request_.planned_frames || !pixels) return;
  Slot slot;
  // Picture buffers freed by coded frames are reused.
  if (!spare_.empty()) {
    slot.picture = std::move(spare_.back());
    spare_.pop_back();
  } else {
    slot.picture = QuabPicture(coder_.geometry(), request_.video_flags & kQuabPictureAlpha);
  }
  QuabConvertPicture(static_cast<const uint8_t*>(pixels), request_.pitch, request_.video_flags, slot.picture);
  slot.target = std::max(target, 0);
  slot.maximum = std::max(maximum, 0);
  // Forced key frames: the countdown starts at the interval and runs down by one per frame; a frame
  // that finds it at 1 or less is a key frame, and every key frame starts it again. The first
  // frame is always a key frame: there is nothing to predict it from.
  const bool forced = request_.key_interval > 0 && countdown_ <= 1;
  --countdown_;
  slot.key = key_request || forced || given_ == 0;
  if (slot.key) countdown_ = request_.key_interval;
  slot.number = given_++;
  window_.push_back(std::move(slot));

  const bool last = given_ == request_.planned_frames;
  // Frames are only coded once the window is full, so rate control always sees lookahead frames
  // ahead. The last frame flushes the whole window.
  if (window_.size() >= request_.lookahead || last) {
    Compress(last);
    AutoFlush();
  }
}

void QuabCompression::Compress(bool all) {
  if (window_.empty() || ended()) return;
  std::vector<QuabRateFrame> frames;
  for (const Slot& s : window_) frames.push_back(QuabRateFrame{&s.picture, s.number, s.target, s.maximum, s.key});
  // Rate control gets the previous coded picture, or null before the first frame is coded.
  rate_.Begin(frames, previous_number_ >= 0 ? &previous_ : nullptr, previous_number_);
  size_t n = all ? window_.size() : 1;
  // A stop, failure or end leaves the remaining slots in the window.
  while (n-- > 0 && !ended()) {
    if (!CodeFrame(window_.front())) break;
    // The picture being replaced goes back to spare_. Before the first frame is coded there is
    // nothing to return.
    if (previous_number_ >= 0) spare_.push_back(std::move(previous_));
    previous_ = std::move(window_.front().picture);
    previous_number_ = window_.front().number;
    window_.pop_front();
  }
  rate_.End();
}

bool QuabCompression::CodeFrame(Slot& slot) {
  if (!Progress("Compressing", static_cast<int32_t>(slot.number))) return false;
  std::vector<QuabSoundEstimate> estimates;
  for (const auto& t : tracks_) {
    estimates.push_back(QuabSoundEstimate{static_cast<int64_t>(t->to_come()), static_cast<int64_t>(t->bytes_per_second()),
                                          static_cast<int64_t>(t->pcm_taken()), static_cast<int64_t>(t->coded_written())});
  }
  // Sound still to come is set aside from the byte budget over the frames ahead.
  const int64_t budget =
      rate_.NextBudget(QuabSoundAllowance(estimates, rate_.frames_ahead(), request_.rate_num, request_.rate_div));

  QuabCodedFrame frame;
  const QuabCodeStatus coded =
      coder_.Code(slot.picture, slot.key, budget, rate_.costs(), runner_, QuabWorkerCount(),
                  [&](const char* stage) { return !Progress(stage, -1); }, &frame);
  // Progress has already set stopped_; a stop is not an error.
  if (coded == QuabCodeStatus::kStopped) return false;
  if (coded == QuabCodeStatus::kFailed) {
    status_->error = 1;
    reporter_.Errorf("Frame %lld could not be compressed: %s.", static_cast<long long>(slot.number),
                     coder_.error().c_str());
    return false;
  }

  audio_.clear();
  for (const auto& t : tracks_) {
    if (!t->AppendPacket(static_cast<uint32_t>(slot.number), audio_)) {
      status_->error = 1;
      reporter_.Error(kQuabOutOfMemory);
      return false;
    }
  }
  const std::vector<uint8_t> video = QuabFrameVideo(frame);
  switch (writer_->WriteFrame(audio_, video, slot.key)) {
    case QuabFrameResult::kWritten: break;
    // A frame too large for the file ends compression as a stop, not as an error.
    case QuabFrameResult::kTooLarge: stopped_ = true; return false;
    case QuabFrameResult::kFailed:
    case QuabFrameResult::kRejected: status_->error = 1; return false;
  }
  // Rate control learns the bytes actually written, sound included.
  rate_.Written(static_cast<int64_t>(audio_.size() + video.size()));
  status_->frames_written = static_cast<int32_t>(writer_->frames());
  status_->file_length = static_cast<uint32_t>(std::min<uint64_t>(writer_->length(), UINT32_MAX));
  return true;
}

void QuabCompression::AutoFlush() {
  const uint32_t now = MOXTimerRead();
  // The signed difference stays correct across timer wraparound. Example: next_flush_time_
  // 0xFFFFFF00 and now 0x100 give a difference of 0x200, which is not negative, so the flush
  // happens.
  if (writer_->length() < next_flush_length_ && static_cast<int32_t>(now - next_flush_time_) < 0) return;
  Flush();
  next_flush_length_ = writer_->length() + kAutoFlushBytes;
  next_flush_time_ = now + kAutoFlushMs;
}

bool QuabCompression::Flush() { return writer_ && writer_->Flush(true) == QuabFlushResult::kDone; }

// An earlier error forces an abort. Otherwise, unless the caller aborted or compression stopped,
// the frames left in the window are coded first.
uint64_t QuabCompression::Close(bool abort) {
  if (!writer_) return 0;
  if (status_->error) abort = true;
  if (!abort && !stopped_) Compress(true);
  // The error flag is checked again because the final Compress may have set it. An abort discards
  // the file and returns 0.
  if (abort || status_->error) {
    writer_->Abort();
    return 0;
  }
  return writer_->Close();
}

}  // namespace mox::quab
