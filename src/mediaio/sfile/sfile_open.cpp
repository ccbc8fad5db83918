/*
 * OpenSound turns a request into an SFile record, or reports why it cannot and returns null.
 * Unless the name is final, MediaList first resolves it. A list of several files becomes one
 * source through OpenSoundList, and a single entry only replaces the name. The name then goes to
 * raw PCM when a raw format is given; otherwise it is probed as WAV, Kivo, Quab and AVI, each with
 * its own extension supplied, and finally through libsndfile. MakeRecord wraps the chosen source
 * with the selected range and a converter to the requested format. OutputBytes sizes what the
 * record still delivers.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "mediaio/list/media_list.hpp"
#include "mediaio/sfile/file_source.hpp"
#include "mediaio/sfile/kivo_source.hpp"
#include "mediaio/sfile/list_source.hpp"
#include "mediaio/sfile/quab_source.hpp"
#include "mediaio/sfile/riff_sources.hpp"
#include "mediaio/sfile/sfile_record.hpp"
#include "mediaio/sfile/sndfile_source.hpp"
#include "mediaio/sfile/sound_selection.hpp"
#include "moxtools/switches.h"

namespace mox::mediaio {
namespace {

// A null callback silences every message.
void Report(MOXMessageFn message, const char* text) {
  if (message) message(text, MOX_MESSAGE_ERROR);
}

// True only when stat succeeds and the entry is a regular file, so a directory of that name counts
// as absent.
bool Exists(const std::string& name) {
  struct stat st{};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name without an extension gets the probe's own when a file of that name exists.
std::string WithExtension(const std::string& name, const char* extension) {
  // Names that already carry an extension, or exist as given, stay unchanged. For "take" with only
  // "take.wav" present the WAV probe gets "take.wav"; if neither exists, "take" is returned and
  // the probe fails on it.
  if (HasExtension(name.c_str()) || Exists(name)) return name;
  std::string supplied = name + extension;
  return Exists(supplied) ? supplied : name;
}

// Keeps the asked value only when it equals one of the two allowed values; anything else, 0
// included, falls back to the source's value. With 8 and 16, an asked 24 gives the source's bits.
uint32_t Pick(int32_t asked, uint32_t a, uint32_t b, uint32_t source) {
  return asked == static_cast<int32_t>(a) || asked == static_cast<int32_t>(b) ? static_cast<uint32_t>(asked) : source;
}

// The record around an opened source.
SFile* MakeRecord(const SoundRequest& request, std::unique_ptr<SoundSource> source) {
  const PcmFormat in = source->format();
  PcmFormat out;
  // A rate of 0 or below keeps the source rate.
  out.rate = request.rate > 0 ? static_cast<uint32_t>(request.rate) : in.rate;
  out.bits = Pick(request.bits, 8, 16, in.bits);
  out.channels = Pick(request.channels, 1, 2, in.channels);

  // The selection is worked out in the source's format, so its start and byte count are source
  // bytes, before any conversion.
  const SoundSelection selection = SelectSound(in, source->length(), source->video_rate(), request.start, request.end);
  // Both allocations are nothrow. On failure the unique_ptrs free inside and the source, and sound
  // is deleted by hand.
  auto inside = std::unique_ptr<SFileSource>(new (std::nothrow) SFileSource);
  auto* sound = new (std::nothrow) SFile{};
  if (!inside || !sound) {
    delete sound;
    Report(request.message, "Out of memory.");
    return nullptr;
  }
  std::snprintf(sound->name, sizeof sound->name, "%s", request.name.c_str());
  std::snprintf(sound->kind_name, sizeof sound->kind_name, "%s", source->kind_name());
  sound->out_rate = static_cast<int32_t>(out.rate);
  sound->out_bits = static_cast<int32_t>(out.bits);
  sound->out_channels = static_cast<int32_t>(out.channels);
  sound->out_bytes_per_frame = static_cast<int32_t>(out.frame_bytes());
  sound->src_rate = static_cast<int32_t>(in.rate);
  sound->src_bits = static_cast<int32_t>(in.bits);
  sound->src_channels = static_cast<int32_t>(in.channels);
  sound->src_bytes_per_frame = static_cast<int32_t>(in.frame_bytes());
  sound->source_kind = source->kind();
  sound->message = request.message;
  inside->start = selection.start;
  inside->selection = selection.bytes;
  // Converts from the source's format to the output format chosen above.
  inside->converter = std::make_unique<PcmConverter>(in, out);
  inside->source = std::move(source);
  // The record takes over the inside object through a raw pointer.
  sound->source = inside.release();
  // SFileReset runs only once the record's source, selection and formats are all in place.
  SFileReset(sound);
  return sound;
}

// The rules of PcmFormat: a non-zero rate, 8 or 16 bits, one or two channels. A 24-bit raw or WAV
// source is refused here.
bool Usable(const PcmFormat& f) {
  return f.rate != 0 && (f.bits == 8 || f.bits == 16) && (f.channels == 1 || f.channels == 2);
}

}  // namespace

SFile* OpenSound(const SoundRequest& request) {
  std::string name = request.name;
  std::unique_ptr<SoundSource> source;

  // A list file or a numbered sequence; a single name may be quoted.
  if (!request.name_is_final) {
    std::string problem;
    // A list that cannot be opened is reported with the list's own problem text.
    std::unique_ptr<MediaList> list = MediaList::Open(name, &problem);
    if (!list) {
      Report(request.message, ("Error opening: " + problem).c_str());
      return nullptr;
    }
    // A list of several files becomes one source; when OpenSoundList fails, null returns here
    // without a message.
    if (!list->IsSingleFile()) {
      source = OpenSoundList(std::move(list), request);
      return source ? MakeRecord(request, std::move(source)) : nullptr;
    }
    MediaEntry single;
    // When the list yields no entry, the name stays as given.
    if (list->Next(&single)) name = single.name;
  }

  // A raw format skips every probe and every supplied extension.
  if (request.raw_format != 0) {
    source = OpenRawPcm(name, request.raw_format, request.raw_offset);
  } else {
    source = OpenWavSound(WithExtension(name, ".wav"));
    // Starting at kNotKivo keeps the check below from firing when the WAV probe has already
    // succeeded and OpenKivoSound is never called.
    KivoSoundOpen kivo = KivoSoundOpen::kNotKivo;
    if (!source) source = OpenKivoSound(WithExtension(name, ".kvo"), request.track, &kivo);
    // A Kivo file that opens but holds no sound ends the search with its own message, instead of
    // falling through to the other probes.
    if (kivo == KivoSoundOpen::kNoSound || kivo == KivoSoundOpen::kNoSoundInTrack) {
      Report(request.message, kivo == KivoSoundOpen::kNoSound ? kNoSoundInKivo : kNoSoundInKivoTrack);
      return nullptr;
    }
    // Same reasoning as for Kivo: the status stays kNotQuab unless OpenQuabSound runs.
    QuabSoundOpen quab = QuabSoundOpen::kNotQuab;
    if (!source) source = OpenQuabSound(WithExtension(name, ".qab"), request.track, &quab);
    if (quab == QuabSoundOpen::kNoSound) {
      Report(request.message, kNoSoundInQuab);
      return nullptr;
    }
    if (!source) source = OpenAviSound(WithExtension(name, ".avi"), request.track);
    // Formats of other programs, after our own.
    if (!source) source = OpenSoundFile(name);
  }
  // Every path ends here, so a source in a format the converter cannot take counts as a failed
  // open.
  if (!source || !Usable(source->format())) {
    Report(request.message, kErrorOpening);
    return nullptr;
  }
  return MakeRecord(request, std::move(source));
}

// A partial frame at the end of bytes_left is dropped; 10 bytes with 4-byte frames count as 2
// frames. The output frame count comes from the two rates and is then scaled by the output frame
// size.
uint64_t OutputBytes(const SFile& sound) {
  const uint64_t frames = sound.bytes_left / static_cast<uint32_t>(sound.src_bytes_per_frame);
  return PcmConverter::OutputFrames(frames, static_cast<uint32_t>(sound.src_rate), static_cast<uint32_t>(sound.out_rate)) *
         static_cast<uint32_t>(sound.out_bytes_per_frame);
}

}  // namespace mox::mediaio
