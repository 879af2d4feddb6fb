// The vector index file: USearch's serialized dense index. USearch trusts every count in it,
// so a damaged file could make it allocate without bound or read out of bounds; `check_file`
// walks the whole layout first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/file_ops.hpp"
#include "common/result.hpp"

namespace orvane::vector_index {

// The file gives the bytes of a vector as a 32-bit count.
inline constexpr std::uint64_t kMaxDimensions = 0xFFFFFFFF / sizeof(float);

struct FileSummary {
  std::uint64_t dimensions;
  char metric_kind;  // USearch's metric_kind_t value
};

// The whole file, read in one go (see files::read_regular_file); OSError with the system's
// description when it cannot be read.
Result<std::string> read_file(const std::string& path);

// The file's dimensions and metric when its header, counts, graph levels and neighbour slots
// are consistent with each other and with its size; OSError's text otherwise.
Result<FileSummary> check_file(std::span<const unsigned char> bytes);

// A file written beside its target and renamed over it once complete and on stable storage.
// Until `commit` succeeds the target is untouched; a file never committed is removed.
class ReplacingFile {
 public:
  // Creates path + ".tmp" afresh (see files::create_temporary).
  static Result<ReplacingFile> create(const std::string& path);
  ReplacingFile(ReplacingFile&&) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ~ReplacingFile();

  // Buffered; false once a write has failed (the reason comes out of `commit`).
  bool write(const void* data, std::size_t length);
  // Flushes, syncs and closes the file, renames it over the target and syncs the directory.
  // Errors: "failed to save vector index: ..." or "failed to finalize vector index save: ...".
  Status commit();
  // "failed to save vector index: " with the system's description of a failed write, else
  // `otherwise`.
  Error failure(std::string otherwise) const;

 private:
  ReplacingFile(std::string target, files::FileDescriptor file);
  bool flush();

  std::string target_;
  std::string temporary_;
  files::FileDescriptor file_;
  int error_ = 0;  // errno of the first failed write
  std::vector<unsigned char> buffer_;
};

}  // namespace orvane::vector_index
