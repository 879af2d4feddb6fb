#include "rag_index/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace orvane::rag_index {
namespace {

Error os_failure(int number) {
  return os_error(std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")");
}

Error nul_in_path() { return os_error("path contains a NUL character"); }

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error that a deferred write may surface only here.
  int close() {
    const int status = ::close(fd_);
    fd_ = -1;
    return status;
  }

 private:
  int fd_;
};

// A symbolic link is followed, so that saving updates the file it names rather than
// replacing the link.
std::string resolve_target(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// ".{name}.{pid}-{n}.tmp" beside the target: hidden, and told apart between processes and
// between saves of one process.
std::string temporary_name(const std::string& target) {
  static std::atomic<unsigned long> counter{0};
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return directory + "." + name + "." + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + ".tmp";
}

std::string directory_of(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : target.substr(0, slash);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Result<std::string> read_whole_file(const std::string& path, std::size_t before, std::size_t after) {
  if (has_nul(path)) return nul_in_path();
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return os_failure(errno);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) return os_failure(errno);
  // The size is a hint: the loop reads to the end whatever the file holds by then. One byte
  // more than the size lets the read that finds the end go without growing the buffer.
  std::string buffer(before + static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1 + after, '\0');
  std::size_t size = 0;
  for (;;) {
    if (buffer.size() - before - size < after + 1) buffer.resize(buffer.size() * 2, '\0');
    const std::size_t room = buffer.size() - before - size - after;
    const ssize_t got = ::read(file.get(), buffer.data() + before + size, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  buffer.resize(before + size + after);
  std::memset(buffer.data() + before + size, 0, after);
  return buffer;
}

Status replace_file(const std::string& path, std::string_view bytes) {
  if (has_nul(path)) return nul_in_path();
  const std::string target = resolve_target(path);

  std::string temporary;
  int fd = -1;
  // A name can be taken by the leftover of a killed process that had the same number.
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temporary = temporary_name(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) return os_failure(errno);
  }
  FileDescriptor file(fd);
  const auto fail = [&](int number) {
    if (file.get() >= 0) file.close();
    ::unlink(temporary.c_str());
    return os_failure(number);
  };

  // The new file keeps the permissions of the one it replaces.
  struct stat status;
  if (::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
      ::fchmod(file.get(), status.st_mode & 07777) != 0) {
    return fail(errno);
  }
  if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0 || file.close() != 0) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);

  // Makes the rename itself durable. The target is replaced by now, so a directory that cannot
  // be synced (some file systems refuse) does not turn the save into a failure.
  FileDescriptor directory(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return ok_status();
}

}  // namespace orvane::rag_index
