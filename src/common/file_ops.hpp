// POSIX file steps that the cores reading and writing files share: the system's error texts, a
// descriptor that closes itself, complete writes, and the durable replacement of a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace orvane::files {

// The system's description of an errno value.
std::string os_description(int number);
// "{description} (os error {number})".
std::string os_error_text(int number);

// An open file descriptor (or -1), closed when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes now: 0, or -1 with errno set (a deferred write error may surface only here).
  int close();

 private:
  int fd_;
};

// Writes all `size` bytes, retrying interrupted writes; false with errno set.
bool write_all(int fd, const void* data, std::size_t size);

// Makes a complete temporary file replace `target`: flushes it to stable storage, closes it and
// renames it over the target, then syncs the directory so that the rename lasts too (a
// directory that cannot be synced does not fail it: the target is replaced by then). On
// failure the errno of the failing step, and whether it was the rename; the temporary file is
// left for the caller to remove.
struct ReplaceFailure {
  int number;
  bool at_rename;
};
std::optional<ReplaceFailure> replace_with(FileDescriptor& file, const std::string& temporary,
                                           const std::string& target);

}  // namespace orvane::files
