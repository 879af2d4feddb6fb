// Whole-file reading and crash-safe replacement. Error messages read
// "{description} (os error {number})" for failures the operating system reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orvane::rag_index {

// The file's bytes with `before` spare bytes in front and `after` behind.
Result<std::string> read_whole_file(const std::string& path, std::size_t before, std::size_t after);

// Writes `bytes` to a new file in the target's directory, flushes it to stable storage and
// renames it over `path`, so that the path holds the old contents or the new, never a part.
// On failure the target is untouched and the new file removed.
Status replace_file(const std::string& path, std::string_view bytes);

}  // namespace orvane::rag_index
