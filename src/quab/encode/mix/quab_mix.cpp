/*
 * Remixes a movie's sound in one pass. QuabMixInput opens and checks the input, and each input
 * track and each extra description gets a mode in a plan. Every track to be coded is checked and
 * opened before the writer exists. Frames are then read in order, their audio rebuilt in plan
 * order from copied and newly coded packets, and written with the unchanged video. Any failure
 * once the writer exists calls Abort before returning 0, and an out-of-memory exception is
 * reported through the callback with an empty progress.
 */
#include "quab/encode/mix/quab_mix.hpp"

#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "quab/encode/container/quab_movie_writer.hpp"
#include "quab/encode/mix/quab_mix_input.hpp"
#include "quab/encode/sound/quab_sound_track.hpp"

namespace mox::quab {
namespace {

constexpr const char* kCannotOpen = "Couldn't open input Quab file.";
constexpr const char* kNotQuab = "Input file isn't a Quab file.";
constexpr const char* kDamaged = "The input Quab file '%s' is damaged: %s.";

// kCopy keeps the input packet bytes, kEncode codes new sound through a QuabSoundTrack, and kGone
// drops the track from the output.
enum class Mode { kCopy, kEncode, kGone };

struct OutputTrack {
  Mode mode = Mode::kCopy;
  uint32_t input = UINT32_MAX;  // the input track it stands for, if any
  int32_t description = -1;     // the description that codes it, if any
  // Set only for kEncode tracks, and only after every coded description has passed its check.
  std::unique_ptr<QuabSoundTrack> sound;
};

}  // namespace

// Uses 128-bit arithmetic so the products cannot overflow before dividing. Example: offset -3 at
// 176400 bytes per second gives 529 bytes, rounded down to 528. An offset of 0 or 1, or a zero
// numerator, gives none.
uint64_t QuabMixSilence(int32_t sound_offset, uint64_t bytes_per_second, uint32_t rate_num, uint32_t rate_div) {
  unsigned __int128 bytes = 0;
  if (sound_offset < 0)
    bytes = static_cast<unsigned __int128>(-int64_t{sound_offset}) * bytes_per_second / 1000;
  else if (sound_offset > 1 && rate_num != 0)
    bytes = static_cast<unsigned __int128>(sound_offset - 1) * bytes_per_second * rate_div / rate_num;
  return static_cast<uint64_t>(bytes) & ~uint64_t{3};
}

uint64_t QuabMixMovie(const char* input, const char* output, int64_t input_offset, uint32_t rate_numerator,
                      uint32_t rate_divisor, int32_t sound_offset, int32_t track_count, QuabTrack* tracks,
                      QuabMessageFn callback) try {
  // The reporter, the sound tracks and the progress messages all share this one progress record,
  // so they see the frame and position set in the loop.
  QuabMixProgress progress{};
  const QuabReporter reporter{callback, &progress};
  // With no descriptions, this returns 0 without a message and without opening the input.
  if (track_count <= 0) return 0;
  if (!tracks) {
    reporter.Error("No sound track descriptions were given.");
    return 0;
  }

  QuabMixInput in;
  switch (in.Open(input, input_offset)) {
    case QuabMixInput::Status::kOk: break;
    case QuabMixInput::Status::kCannotOpen: reporter.Error(kCannotOpen); return 0;
    case QuabMixInput::Status::kNotQuab: reporter.Error(kNotQuab); return 0;
    case QuabMixInput::Status::kDamaged: reporter.Errorf(kDamaged, input, in.problem().c_str()); return 0;
  }
  const Header& h = in.header();

  QuabMovieLayout layout;
  layout.version = h.version;  // the video is copied as it is, so its version letter stays
  layout.index_capacity = h.index_capacity;
  layout.width = h.width;
  layout.height = h.height;
  layout.rate_num = h.rate_num;
  layout.rate_div = h.rate_div;
  layout.video_flags = h.video_flags;
  // A requested rate replaces the input's only when both parts are nonzero, reduced by their gcd:
  // 60/2 becomes 30/1.
  if (rate_numerator != 0 && rate_divisor != 0) {
    const uint32_t g = std::gcd(rate_numerator, rate_divisor);
    layout.rate_num = rate_numerator / g;
    layout.rate_div = rate_divisor / g;
  }
  // Can only fail with the input's own rate, because a reduced requested rate has both parts
  // nonzero.
  if (layout.rate_num == 0 || layout.rate_div == 0) {
    reporter.Errorf(kDamaged, input, "its frame rate is 0");
    return 0;
  }

  // Which description decides each input track, and which descriptions add tracks.
  std::vector<OutputTrack> plan(h.tracks);
  std::vector<bool> taken(static_cast<size_t>(track_count), false);
  // Every plan entry starts as kCopy. Each description matches at most once, so two input tracks
  // with one ID take two distinct descriptions in array order.
  for (uint32_t t = 0; t < h.tracks; ++t) {
    plan[t].input = t;
    for (int32_t d = 0; d < track_count; ++d) {
      if (taken[d] || static_cast<uint32_t>(tracks[d].id) != in.id(t)) continue;
      taken[d] = true;
      plan[t].description = d;
      plan[t].mode = tracks[d].read ? Mode::kEncode : Mode::kGone;
      break;
    }
  }
  // The read check means a matched description without a callback can only remove a track, and an
  // unmatched one without a callback or rate is ignored.
  for (int32_t d = 0; d < track_count; ++d) {
    if (taken[d] || tracks[d].rate == 0 || !tracks[d].read) continue;
    OutputTrack added;
    added.mode = Mode::kEncode;
    added.description = d;
    plan.push_back(std::move(added));
  }

  // Every description that will be coded must be usable before anything is written.
  for (const OutputTrack& o : plan) {
    if (o.mode != Mode::kEncode) continue;
    // Track numbers in messages count from 1.
    const std::string problem = QuabTrackProblem(tracks[o.description], o.description + 1);
    if (!problem.empty()) {
      reporter.Error(problem.c_str());
      return 0;
    }
  }
  std::vector<QuabTrackEntry> entries;
  for (OutputTrack& o : plan) {
    if (o.mode == Mode::kGone) continue;
    if (o.mode == Mode::kCopy) {
      // A copied track keeps its input largest packet, format word and ID, while a coded track
      // enters with largest packet 0.
      entries.push_back({in.largest_packet(o.input), in.format(o.input), in.id(o.input)});
      continue;
    }
    const QuabTrack& desc = tracks[o.description];
    const uint64_t silence =
        QuabMixSilence(sound_offset, QuabTrackBytesPerSecond(desc), layout.rate_num, layout.rate_div);
    // Opens the track for the input's frame count at the output rate, with the leading silence
    // computed above.
    o.sound = QuabSoundTrack::Open(desc, h.frames, layout.rate_num, layout.rate_div, silence, &progress);
    if (!o.sound) {
      reporter.Error(kQuabOutOfMemory);
      return 0;
    }
    entries.push_back({0, o.sound->format_word(), o.sound->id()});
  }
  // Rates are marked only after every track has opened, so a return before this point leaves the
  // caller's descriptions unchanged.
  for (int32_t d = 0; d < track_count; ++d)
    if (taken[d]) tracks[d].rate = 0;

  QuabMovieOptions options;
  options.buffer_bytes = 256 * 1024;
  auto writer = QuabMovieWriter::Create(output ? output : "", layout, entries, QuabWork::kMixing, reporter, options);
  // A null writer returns 0 here without a further message.
  if (!writer) return 0;

  std::vector<uint8_t> frame, audio;
  std::vector<size_t> packets;
  for (uint32_t i = 0; i < h.frames; ++i) {
    progress.frame = static_cast<int32_t>(i);
    progress.position = writer->length();
    // A nonzero answer to the progress message stops the remix and aborts the output.
    if (callback && callback(kQuabMessageProgress, &progress, "") != 0) {
      writer->Abort();
      return 0;
    }
    const int64_t video_at = in.ReadFrame(i, frame, packets);
    if (video_at < 0) {
      reporter.Errorf(kDamaged, input, in.problem().c_str());
      writer->Abort();
      return 0;
    }
    audio.clear();
    for (OutputTrack& o : plan) {
      bool ok = true;
      if (o.mode == Mode::kCopy) {
        // ReadFrame has just checked each packet's length field and length against the bytes read,
        // so this copy stays inside `frame`.
        const size_t at = packets[o.input];
        const size_t length = 4 + size_t{load_le32(frame.data() + at)};
        audio.insert(audio.end(), frame.begin() + static_cast<ptrdiff_t>(at),
                     frame.begin() + static_cast<ptrdiff_t>(at + length));
      } else if (o.mode == Mode::kEncode) {
        // Packets are appended in plan order with kGone skipped, the same order as `entries`.
        ok = o.sound->AppendPacket(i, audio);
      }
      if (!ok) {
        reporter.Error(kQuabOutOfMemory);
        writer->Abort();
        return 0;
      }
    }
    // Everything after the last packet is video, written with the input frame's key flag.
    const auto video = std::span<const uint8_t>(frame).subspan(static_cast<size_t>(video_at));
    const QuabFrameResult r = writer->WriteFrame(audio, video, in.key(i));
    if (r != QuabFrameResult::kWritten) {
      // Only kRejected gets a message here; other results that are not kWritten abort silently at
      // this point.
      if (r == QuabFrameResult::kRejected) reporter.Errorf(kDamaged, input, "its frames can't be copied");
      writer->Abort();
      return 0;
    }
  }
  progress.position = writer->length();
  in.Close();
  return writer->Close();
} catch (const std::bad_alloc&) {
  if (callback) {
    QuabMixProgress progress{};
    callback(kQuabMessageError, &progress, kQuabOutOfMemory);
  }
  return 0;
}

}  // namespace mox::quab
