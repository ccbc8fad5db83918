// A list file or numbered sequence of sound sources played one after the other. Every entry is
// opened as a record of its own at the list's output format, so the list delivers output-format
// bytes and its record converts nothing.
#pragma once

#include <memory>

#include "mediaio/list/media_list.hpp"
#include "mediaio/sfile/sfile_record.hpp"

namespace mox::mediaio {

// Opens every entry once to learn the format and the lengths; null after reporting why (an entry
// that does not open, or "No files in the list file.").
std::unique_ptr<SoundSource> OpenSoundList(std::unique_ptr<MediaList> list, const SoundRequest& request);

}  // namespace mox::mediaio
