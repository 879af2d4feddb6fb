// POSIX file steps that the cores reading and writing files share: the system's error texts, a
// descriptor that closes itself, whole-file reads that never block, complete writes, the
// temporary file of a save and the durable replacement of a file.
#pragma once

#include <sys/types.h>

#include <chrono>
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

// Why a whole-file read failed: the system's errno, or 0 for a refusal of the reader's own.
struct ReadFailure {
  int number;
  const char* reason;  // when number is 0
  // "{description} (os error {number})", or the reason.
  std::string text() const;
  // The system's description alone, or the reason.
  std::string description() const;
};

// Reads the whole regular file at `path` into `out`, with `before` spare bytes in front and
// `after` zero bytes behind (the room a parser needs around the text). It never blocks and
// never reads without end: the file is opened non-blocking and anything but a regular file is
// refused (a FIFO without a writer would wait forever, /dev/zero never ends), as is a file
// longer than `limit` or than the machine's memory. Failures: the system's errno (EISDIR for a
// directory, EFBIG for a file too long), or "not a regular file", "path contains a NUL
// character".
std::optional<ReadFailure> read_regular_file(const std::string& path, std::size_t limit, std::string& out,
                                             std::size_t before = 0, std::size_t after = 0);

// Opens `temporary` (the target's name + ".tmp") for a save: created afresh with `mode`, never
// through a symbolic link nor into a file found there, and locked (flock) until it is closed,
// so that saves to one target from several processes take turns. A file found there whose lock
// is free was left by a save that died and is removed; one whose lock is held belongs to a save
// in progress, which this one waits for, up to kSaveWait. On failure the descriptor is not open
// and errno is set (EISDIR when a directory is in the way, EEXIST for a link or anything else,
// EWOULDBLOCK when the other save held the file longer than kSaveWait).
inline constexpr std::chrono::seconds kSaveWait{60};
FileDescriptor create_temporary(const std::string& temporary, mode_t mode);

// Writes all `size` bytes, retrying interrupted writes; false with errno set.
bool write_all(int fd, const void* data, std::size_t size);

// Makes a complete temporary file replace `target`: flushes it to stable storage and renames
// it over the target while it is still open (and so still locked, see create_temporary), then
// closes it and syncs the directory so that the rename lasts too (a directory that cannot be
// synced does not fail it: the target is replaced by then). On failure the errno of the failing
// step, and whether it was the rename; the temporary file is left for the caller to remove.
struct ReplaceFailure {
  int number;
  bool at_rename;
};
std::optional<ReplaceFailure> replace_with(FileDescriptor& file, const std::string& temporary,
                                           const std::string& target);

}  // namespace orvane::files
