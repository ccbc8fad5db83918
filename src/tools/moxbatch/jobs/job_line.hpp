// A job is one command line of the job file: the program and its arguments, each quoted for a
// POSIX shell, after a change into the folder the job was added from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mox::batch {

// `text` in single quotes; each single quote inside becomes '\'' (end the quoted stretch, an
// escaped quote, start a new one), so every other character stands for itself.
std::string shell_quote(std::string_view text);

// "cd -- 'DIR' && 'PROGRAM' 'ARG'..." (without the cd part when `dir` is empty); nothing when
// `argv` is empty or a word or the folder holds a line break or a NUL, which one line cannot carry.
std::optional<std::string> job_line(const std::vector<std::string>& argv, const std::string& dir);

}  // namespace mox::batch
