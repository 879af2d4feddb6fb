// Crash-safe replacement of the index file. Error messages read
// "{description} (os error {number})" for failures the operating system reports.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orvane::rag_index {

// Writes `bytes` to path + ".tmp" (see files::create_temporary), flushes it to stable storage
// and renames it over `path`, so that the path holds the old contents or the new, never a part.
// On failure the target is untouched and the new file removed.
Status replace_file(const std::string& path, std::string_view bytes);

}  // namespace orvane::rag_index
