// One sound track of a movie being written: takes PCM from the caller's read callback, codes it with
// the transform audio encoder and forms the track's audio packet for each frame.
//
// Timing: the packet of frame n carries coded sound until the track's decoded output reaches the
// start of frame n plus 0.75 s (the lead), so the sound always runs ahead of the picture; the packet
// of the last planned frame takes everything still to come. The track's length is the planned
// duration (planned frames at the frame rate), rounded up to whole 32-bit words.
//
// End of the sound: a read that returns fewer bytes than asked (or a negative count) ends the sound.
// The block it was reading is completed with silence (never past the planned length), and the track
// keeps coding silence only as far as the sound actually delivered needs to be covered; after that
// every packet is empty. Reading padded silence up to the planned length was the other possible
// choice; ending the track where its sound ends keeps movies with short sound small.
//
// All byte counts are 16-bit PCM bytes, whatever the caller delivers: 8-bit tracks are asked for half
// the bytes, and their unsigned samples become (v - 128) << 8, so silence (and the silence lead of
// a remix) is 16-bit zero, the 8-bit 0x80. Every counter is 64-bit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/encode/audio_encoder.hpp"
#include "moxtools/quabmake.h"

namespace mox::quab {

// The lead: 0.75 s of sound ahead of the picture.
inline constexpr uint32_t kQuabLeadNumerator = 3, kQuabLeadDenominator = 4;

// The message for a track description that cannot be used, naming the wrong value; empty when the
// description is fine. `number` counts tracks from 1 for the message.
std::string QuabTrackProblem(const QuabTrack& track, int32_t number);

// The format word of the track table for a valid description.
uint32_t QuabTrackFormatWord(const QuabTrack& track);

// 16-bit PCM bytes per second of a valid description.
uint64_t QuabTrackBytesPerSecond(const QuabTrack& track);

class QuabSoundTrack {
 public:
  // Opens the audio encoder for a valid description. `planned_frames` and the reduced frame rate
  // fix the track's length; `silence` bytes of 16-bit zeros come before the caller's sound (a remix
  // uses it; 0 otherwise). `source` is what the read callback receives first. Null when the encoder
  // cannot be opened (memory).
  static std::unique_ptr<QuabSoundTrack> Open(const QuabTrack& track, uint32_t planned_frames, uint32_t rate_num,
                                              uint32_t rate_div, uint64_t silence, void* source);

  // Appends this track's packet for frame `frame` (from 0) to `out`: the length L, and when the
  // packet is not empty the decoded size D and the coded blocks. False when memory runs out.
  bool AppendPacket(uint32_t frame, std::vector<uint8_t>& out);

  uint32_t id() const { return id_; }
  uint32_t format_word() const { return format_; }
  uint32_t largest_packet() const { return largest_; }
  // What the size estimate of the rate control reads: PCM bytes taken (from 45) and coded bytes
  // written (from 10), so their ratio is defined from the start.
  uint64_t pcm_taken() const { return pcm_taken_; }
  uint64_t coded_written() const { return coded_written_; }
  // 16-bit PCM bytes coded so far and still to come.
  uint64_t pcm_coded() const { return pcm_coded_; }
  uint64_t to_come() const { return to_come_; }
  uint64_t bytes_per_second() const { return bytes_per_second_; }

 private:
  QuabSoundTrack() = default;
  // Fills the encoder's buffer for the next block; returns the 16-bit bytes placed.
  uint32_t FillBlock(uint8_t* buffer, uint32_t room);

  AudioEncoderPtr encoder_;
  QuabReadFn read_ = nullptr;
  void* user_ = nullptr;
  void* source_ = nullptr;
  uint32_t id_ = 0, format_ = 0, largest_ = 0, level_ = 0;
  bool eight_bit_ = false;
  bool ended_ = false;
  uint32_t planned_frames_ = 0, rate_num_ = 1, rate_div_ = 1;
  uint64_t bytes_per_second_ = 0, lead_ = 0;
  uint64_t pcm_taken_ = 45, coded_written_ = 10;
  uint64_t pcm_coded_ = 0, to_come_ = 0;
  uint64_t delivered_ = 0;  // 16-bit bytes of sound (silence lead included) handed to the encoder
  uint64_t silence_ = 0;
  std::vector<uint8_t> narrow_;  // 8-bit samples as read
};

}  // namespace mox::quab
