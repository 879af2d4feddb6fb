#include "common/file_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::files {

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
  if (::fsync(file.get()) != 0 || file.close() != 0) return ReplaceFailure{errno, false};
  if (::rename(temporary.c_str(), target.c_str()) != 0) return ReplaceFailure{errno, true};
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  FileDescriptor directory_file(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory_file.is_open()) ::fsync(directory_file.get());
  return std::nullopt;
}

}  // namespace orvane::files
