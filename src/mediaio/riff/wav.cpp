/*
 * Locates a WAV file's format and samples. ParseWav checks the 12-byte header and walks the
 * top-level chunks for the first "fmt " and "data", plus "ds64" in the 64-bit forms. It passes the
 * format record to ParseWaveFormat, then works out how many sample bytes the file really holds.
 */
#include "mediaio/riff/wav.hpp"

#include <algorithm>
#include <vector>

#include "foundation/endian.hpp"
#include "mediaio/riff/riff_chunks.hpp"

namespace mox::riff {
namespace {

constexpr uint32_t kFormWave = FourCC("WAVE");
constexpr uint32_t kIdFmt = FourCC("fmt ");
constexpr uint32_t kIdData = FourCC("data");
constexpr uint32_t kIdDs64 = FourCC("ds64");
// Longest format record read; the extensible layout needs 40 bytes.
constexpr size_t kMaxFormatBytes = 256;

// Stores the reason only when error is non-null; always returns false.
bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool ParseWav(const RiffReader& reader, WavInfo* info, std::string* error) {
  *info = WavInfo();
  uint8_t head[12];
  if (!reader.read_exact(0, head, sizeof head)) return fail(error, "not a WAV file");
  const uint32_t riff_id = load_le32(head);
  const uint32_t riff_size = load_le32(head + 4);
  if (!(riff_id == kIdRiff || riff_id == kIdRf64 || riff_id == kIdBw64) || load_le32(head + 8) != kFormWave)
    return fail(error, "not a WAV file");
  const bool wide = riff_id != kIdRiff;
  // A "RIFF" size of 0 or 0xFFFFFFFF marks a header never filled in; it only matters for a zero
  // "data" size below.
  const bool riff_unfinished = riff_size == 0 || riff_size == 0xFFFFFFFFu;

  // The chunks are walked to the end of the file rather than of the "RIFF" size, which writers
  // often get wrong; the walk stops once both chunks are found.
  RiffWalker walk(reader, 12, reader.size(), 2);
  RiffChunk chunk, fmt, data;
  bool have_fmt = false, have_data = false;
  uint64_t wide_data_size = 0;
  bool have_ds64 = false;
  while ((!have_fmt || !have_data) && walk.next(&chunk)) {
    if (chunk.id == kIdFmt && !have_fmt) {
      fmt = chunk;
      have_fmt = true;
    } else if (chunk.id == kIdData && !have_data) {
      data = chunk;
      have_data = true;
    } else if (chunk.id == kIdDs64 && wide && !have_ds64 && chunk.size >= 16) {
      uint8_t ds64[16];
      if (reader.read_exact(chunk.data_offset, ds64, sizeof ds64)) {
        // The 64-bit data size sits at bytes 8 to 15, read as two little-endian halves.
        wide_data_size = uint64_t{load_le32(ds64 + 8)} | (uint64_t{load_le32(ds64 + 12)} << 32);
        have_ds64 = true;
      }
    }
  }
  if (!have_fmt) return fail(error, "no \"fmt \" chunk in the WAV file");
  if (!have_data) return fail(error, "no \"data\" chunk in the WAV file");

  // Records beyond 256 bytes are read only in part, which is enough since the extensible layout
  // needs 40.
  std::vector<uint8_t> record(static_cast<size_t>(std::min<uint64_t>(fmt.size, kMaxFormatBytes)));
  if (!reader.read_exact(fmt.data_offset, record.data(), record.size()))
    return fail(error, "the WAV file's format record cannot be read");
  WaveFormat f;
  if (!ParseWaveFormat(record, &f, error)) return false;

  WavInfo w;
  w.format = f;
  w.tag = f.tag;
  w.channels = f.channels;
  w.rate = f.rate;
  w.bits = f.bits;
  w.block_align = f.block_align;
  w.is_float = f.is_float;
  w.is_pcm = f.is_pcm;
  w.wide_form = wide;
  w.data_offset = data.data_offset;
  // The "ds64" size replaces the declared one only when "data" says 0xFFFFFFFF in a 64-bit form.
  w.data_declared = wide && have_ds64 && data.declared == 0xFFFFFFFFu ? wide_data_size : data.declared;

  // Bytes from the first sample to the end of the file; 0 when "data" starts at or past the end.
  const uint64_t held = reader.size() - std::min(reader.size(), data.data_offset);
  // A 0xFFFFFFFF length with no "ds64" size, or a zero length in a plain "RIFF" whose own size was
  // never filled in, is read as running to the end of the file.
  const bool streaming = (data.declared == 0xFFFFFFFFu && !(wide && have_ds64)) ||
                         (data.declared == 0 && riff_unfinished && !wide);
  if (streaming || w.data_declared > held) {
    w.data_bytes = held;
    w.data_to_end = true;
  } else {
    w.data_bytes = w.data_declared;
  }
  // 1003 held bytes with a block alignment of 4 leave 1000, dropping a partial frame.
  if ((f.is_pcm || f.is_float) && f.block_align != 0) w.data_bytes -= w.data_bytes % f.block_align;
  *info = w;
  return true;
}

}  // namespace mox::riff
