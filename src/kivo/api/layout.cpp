/*
 * Checks a Kivo file's layout in file order: the header parses, the frame tables lie inside the
 * source and parse, and the tree block lies inside the source. The first failing step's debug text
 * is returned.
 */
#include "kivo/api/layout.hpp"

namespace mox::kivo {

const char* read_layout(const ByteSource& src, Header& h, FrameTables& t, MemoryMeter* meter) {
  std::array<uint8_t, kHeaderBytes> hb{};
  const size_t got = src.read_at(0, hb.data(), hb.size());
  if (Error e = parse_header(std::span<const uint8_t>(hb.data(), got), h); e != Error::kNone) return error_text(e);

  const uint64_t stored = h.stored_frames();
  if (stored == 0 || stored > kMaxStoredFrames) return "Couldn't allocate track table\r\n";
  const uint64_t tb = table_bytes(h);
  // Checked before allocating, so a header that claims huge tables fails without reserving memory
  // for them.
  if (kHeaderBytes + tb > src.size()) return error_text(Error::kTablesPastFile);
  CountedBuffer bytes;
  if (!bytes.allocate(tb, meter)) return "Couldn't allocate track table\r\n";
  if (src.read_at(kHeaderBytes, bytes.data(), tb) != tb) return error_text(Error::kTablesPastFile);
  if (Error e = parse_tables(h, std::span<const uint8_t>(bytes.data(), tb), t); e != Error::kNone)
    return error_text(e);

  const uint64_t tree_at = tree_block_offset(h);
  if (h.tree_block_size > kMaxTreeBlock || tree_at + h.tree_block_size > src.size())
    return error_text(Error::kTreeBlockPastFile);
  return nullptr;
}

}  // namespace mox::kivo
