#include "common/file_ops.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

namespace orvane::files {
namespace {

// No file larger than the memory of the machine can be read whole.
std::size_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max() / 2;
  if (pages <= 0 || page_size <= 0) return kUnknown;
  return std::min(kUnknown, static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size));
}

// Takes an exclusive lock on the file, waiting for its holder until `deadline`; false with errno
// set (EWOULDBLOCK when the holder kept it that long: a hung or hostile process must not hold
// the caller forever).
bool lock_before(int fd, std::chrono::steady_clock::time_point deadline) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether `path` still names the open file `fd` (no one removed or replaced it meanwhile).
bool names(const std::string& path, int fd) {
  struct stat named;
  struct stat opened;
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

}  // namespace

std::string os_description(int number) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  return strerror_r(number, buffer, sizeof buffer);
}

std::string os_error_text(int number) {
  return os_description(number) + " (os error " + std::to_string(number) + ")";
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() {
  const int status = ::close(fd_);
  fd_ = -1;
  return status;
}

std::string ReadFailure::text() const { return number ? os_error_text(number) : reason; }

std::string ReadFailure::description() const { return number ? os_description(number) : reason; }

std::optional<ReadFailure> read_regular_file(const std::string& path, std::size_t limit, std::string& out,
                                             std::size_t before, std::size_t after) {
  const auto system_failure = [](int number) { return ReadFailure{number, nullptr}; };
  if (path.find('\0') != std::string::npos) return ReadFailure{0, "path contains a NUL character"};
  // Non-blocking, so that opening a FIFO does not wait for a writer; reads of a regular file
  // do not heed the flag.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.is_open()) return system_failure(errno);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) return system_failure(errno);
  if (S_ISDIR(status.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(status.st_mode)) return ReadFailure{0, "not a regular file"};
  limit = std::min(limit, physical_memory());
  if (static_cast<std::uint64_t>(status.st_size) > limit) return system_failure(EFBIG);

  // The size is a hint: the loop reads to the end whatever the file holds by then, up to the
  // limit. One byte more than the size lets the read that finds the end go without growing.
  std::size_t capacity = static_cast<std::size_t>(status.st_size) + 1;
  out.assign(before + capacity + after, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      capacity = capacity > limit / 2 ? limit + 1 : capacity * 2;
      out.resize(before + capacity + after, '\0');
    }
    const ssize_t got = ::read(file.get(), out.data() + before + size, capacity - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
    if (size > limit) return system_failure(EFBIG);
  }
  // The bytes behind the text were never read into: still zero.
  out.resize(before + size + after);
  return std::nullopt;
}

FileDescriptor create_temporary(const std::string& temporary, mode_t mode) {
  // Each round ends a save that died or waits for one in progress; the bounds keep a save that
  // never ends, or a directory that keeps changing, from holding the call forever.
  constexpr int kRounds = 1000;
  const auto deadline = std::chrono::steady_clock::now() + kSaveWait;
  for (int round = 0; round < kRounds; ++round) {
    FileDescriptor created(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (created.is_open()) {
      if (!lock_before(created.get(), deadline)) return FileDescriptor();
      // Before the lock was taken, another save may have found the file unlocked and removed it.
      if (names(temporary, created.get())) return created;
      continue;
    }
    if (errno != EEXIST) return FileDescriptor();
    const FileDescriptor found(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!found.is_open()) {
      if (errno == ENOENT) continue;  // removed meanwhile
      if (errno == ELOOP) errno = EEXIST;  // a symbolic link: neither followed nor removed
      return FileDescriptor();
    }
    struct stat status;
    if (::fstat(found.get(), &status) != 0) return FileDescriptor();
    if (!S_ISREG(status.st_mode)) {
      errno = S_ISDIR(status.st_mode) ? EISDIR : EEXIST;
      return FileDescriptor();
    }
    // Free at once when its save died; else held until that save has renamed it away.
    if (!lock_before(found.get(), deadline)) return FileDescriptor();
    if (names(temporary, found.get()) && ::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
      return FileDescriptor();  // not ours to remove (another user's file in a sticky directory)
    }
  }
  errno = EEXIST;
  return FileDescriptor();
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::optional<ReplaceFailure> replace_with(FileDescriptor& file, const std::string& temporary,
                                           const std::string& target) {
  if (::fsync(file.get()) != 0) return ReplaceFailure{errno, false};
  if (::rename(temporary.c_str(), target.c_str()) != 0) return ReplaceFailure{errno, true};
  // The data is on stable storage and in place: a late error of close changes nothing.
  file.close();
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  FileDescriptor directory_file(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory_file.is_open()) ::fsync(directory_file.get());
  return std::nullopt;
}

}  // namespace orvane::files
