/*
 * Validates sound track descriptions, derives their format word and byte rate, and streams one
 * track into per-frame packets. Open fixes the rates, lead and planned length once. Each
 * AppendPacket call then continues from the counters the previous call left, pulling 16-bit PCM
 * through FillBlock into the encoder until the track's decoded output reaches that frame's goal.
 * FillBlock alone reads the caller's callback and sets ended_; once ended_ is set, AppendPacket
 * shrinks what is still to come to the sound actually delivered.
 */
#include "quab/encode/sound/quab_sound_track.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/endian.hpp"

namespace mox::quab {
namespace {

// A packet's decoded size is a 32-bit field: one packet never takes more than this much sound.
constexpr uint64_t kMaxPacketPcm = 0x40000000;

uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  // a * b * c / d without overflow: the product can pass 64 bits for long movies at slow rates.
  const unsigned __int128 q = static_cast<unsigned __int128>(a) * b * c / d;
  return q > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(q);
}

// Rounds up to a whole 32-bit word, e.g. 4097 becomes 4100; near UINT64_MAX it gives the largest
// multiple of 4 instead of wrapping.
uint64_t round_up4(uint64_t v) { return v > UINT64_MAX - 3 ? UINT64_MAX & ~uint64_t{3} : (v + 3) & ~uint64_t{3}; }

void put32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  store_le32(out.data() + at, v);
}

}  // namespace

// Only the first bad value is reported, checked in the order rate, bits, channels, compression,
// e.g. "Sound track 3 (ID 7): the sample rate 0 Hz isn't supported (1 to 65535 Hz)."
std::string QuabTrackProblem(const QuabTrack& t, int32_t number) {
  char text[200];
  const char* what = nullptr;
  int32_t value = 0;
  if (t.rate < 1 || t.rate > 65535) {
    what = "the sample rate %d Hz isn't supported (1 to 65535 Hz).";
    value = t.rate;
  } else if (t.bits != 8 && t.bits != 16) {
    what = "%d bits per sample aren't supported (8 or 16).";
    value = t.bits;
  } else if (t.channels != 1 && t.channels != 2) {
    what = "%d channels aren't supported (1 or 2).";
    value = t.channels;
  } else if (t.compression < 0 || t.compression > 199) {
    what = "the compression %d isn't supported (0 to 199).";
    value = t.compression;
  }
  if (!what) return {};
  const int n = std::snprintf(text, sizeof text, "Sound track %d (ID %d): ", number, t.id);
  std::snprintf(text + n, sizeof text - static_cast<size_t>(n), what, value);
  return text;
}

uint32_t QuabTrackFormatWord(const QuabTrack& t) {
  // The rate fills the low 16 bits. Bit 30 marks 16-bit samples, bit 29 marks stereo, and bit 28
  // or bit 31 tells compression below 100 from compression of 100 and above.
  return static_cast<uint32_t>(t.rate) | (t.bits == 16 ? 0x40000000u : 0u) | (t.channels == 2 ? 0x20000000u : 0u) |
         (t.compression < 100 ? 0x10000000u : 0x80000000u);
}

uint64_t QuabTrackBytesPerSecond(const QuabTrack& t) { return uint64_t(t.rate) * uint64_t(t.channels) * 2; }

std::unique_ptr<QuabSoundTrack> QuabSoundTrack::Open(const QuabTrack& track, uint32_t planned_frames,
                                                     uint32_t rate_num, uint32_t rate_div, uint64_t silence,
                                                     void* source) {
  // Revalidates, so a bad description or a zero rate never reaches the divisions below.
  if (!QuabTrackProblem(track, 0).empty() || rate_num == 0 || rate_div == 0) return nullptr;
  std::unique_ptr<QuabSoundTrack> s(new (std::nothrow) QuabSoundTrack);
  if (!s) return nullptr;
  const bool dct = track.compression < 100;
  s->encoder_.reset(AudioEncodeOpen(static_cast<uint32_t>(track.rate), static_cast<uint32_t>(track.channels),
                                    dct ? kAudioEncodeDct : 0));
  if (!s->encoder_) return nullptr;
  s->read_ = track.read;
  s->user_ = track.user;
  s->source_ = source;
  s->id_ = static_cast<uint32_t>(track.id);
  s->format_ = QuabTrackFormatWord(track);
  s->level_ = static_cast<uint32_t>(track.compression % 100);
  s->eight_bit_ = track.bits == 8;
  s->planned_frames_ = planned_frames;
  s->rate_num_ = rate_num;
  s->rate_div_ = rate_div;
  s->bytes_per_second_ = QuabTrackBytesPerSecond(track);
  // Example: 22050 Hz stereo gives 88200 bytes per second and a lead of 66150.
  s->lead_ = s->bytes_per_second_ * kQuabLeadNumerator / kQuabLeadDenominator;
  // Planned length: 100 frames at 15 frames per second (rate_num 15, rate_div 1) of 88200 bytes
  // per second give 588000 bytes.
  s->to_come_ = round_up4(mul_div(s->bytes_per_second_, planned_frames, rate_div, rate_num));
  s->silence_ = silence;
  return s;
}

uint32_t QuabSoundTrack::FillBlock(uint8_t* buffer, uint32_t room) {
  uint32_t placed = 0;
  if (silence_ > 0) {
    placed = static_cast<uint32_t>(std::min<uint64_t>(silence_, room));
    std::memset(buffer, 0, placed);
    silence_ -= placed;
    delivered_ += placed;
  }
  if (placed == room || ended_) return placed;
  if (!read_) {
    ended_ = true;
    return placed;
  }
  const uint32_t want16 = room - placed;
  uint32_t got16;
  if (eight_bit_) {
    // 8-bit sound is read at half the 16-bit byte count and then widened: 0x80 becomes 0, 0xFF
    // becomes 32512 and 0x00 becomes -32768.
    const uint32_t want = want16 / 2;
    narrow_.resize(want);
    const int32_t r = read_(source_, user_, narrow_.data(), static_cast<int32_t>(want));
    const uint32_t got = r < 0 ? 0 : std::min(static_cast<uint32_t>(r), want);
    if (got < want) ended_ = true;
    uint8_t* dst = buffer + placed;
    for (uint32_t i = 0; i < got; ++i) {
      const int32_t v = (int32_t{narrow_[i]} - 128) * 256;
      store_le16(dst + 2 * i, static_cast<uint32_t>(v));
    }
    got16 = 2 * got;
  } else {
    const int32_t r = read_(source_, user_, buffer + placed, static_cast<int32_t>(want16));
    got16 = r < 0 ? 0 : std::min(static_cast<uint32_t>(r), want16);
    if (got16 < want16) ended_ = true;
  }
  delivered_ += got16;
  return placed + got16;
}

bool QuabSoundTrack::AppendPacket(uint32_t frame, std::vector<uint8_t>& out) try {
  const size_t at = out.size();
  put32(out, 0);
  // With nothing left, the packet is just L = 0; to_come_ never grows again, so every later frame
  // also gets this empty packet.
  if (to_come_ == 0) return true;
  uint64_t goal = UINT64_MAX;  // the last planned frame takes everything still to come
  // Example: frame 10 at 15 frames per second and 88200 bytes per second has a goal of 58800 +
  // 66150 = 124950 decoded bytes.
  if (uint64_t{frame} + 1 < planned_frames_) goal = mul_div(bytes_per_second_, frame, rate_div_, rate_num_) + lead_;
  if (pcm_coded_ >= goal) return true;
  put32(out, 0);
  const uint64_t start = pcm_coded_;
  do {
    uint8_t* buffer;
    uint32_t room;
    AudioEncodeGetBuffer(encoder_.get(), &buffer, &room);
    uint32_t bytes = FillBlock(buffer, room);
    if (bytes < room) {
      // The sound ended in this block: complete it with silence, never past the planned length.
      const uint32_t fill_to = static_cast<uint32_t>(std::min<uint64_t>(room, to_come_));
      if (fill_to > bytes) {
        std::memset(buffer + bytes, 0, fill_to - bytes);
        bytes = fill_to;
      }
    }
    pcm_taken_ += bytes;
    const uint8_t* packet;
    uint32_t packet_bytes, covered;
    AudioEncodePacket(encoder_.get(), level_, bytes, &packet, &packet_bytes, &covered);
    coded_written_ += packet_bytes;
    out.insert(out.end(), packet, packet + packet_bytes);
    const uint64_t c = std::min<uint64_t>(covered, to_come_);
    pcm_coded_ += c;
    to_come_ -= c;
    // Once the sound has ended, only what it delivered is left to cover (the encoder holds back the
    // end of each block for the next one).
    if (ended_) to_come_ = std::min(to_come_, delivered_ > pcm_coded_ ? round_up4(delivered_ - pcm_coded_) : 0);
  } while (pcm_coded_ < goal && to_come_ > 0 && pcm_coded_ - start < kMaxPacketPcm);

  // The loop stops at the goal, at the end of the sound or at kMaxPacketPcm, so the decoded size
  // fits the 32-bit D field.
  const uint32_t decoded = static_cast<uint32_t>(pcm_coded_ - start);
  // L counts everything after itself: the D field and the coded blocks.
  store_le32(out.data() + at, static_cast<uint32_t>(out.size() - at - 4));
  store_le32(out.data() + at + 4, decoded);
  largest_ = std::max(largest_, decoded);
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace mox::quab
