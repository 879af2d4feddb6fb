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

#include "common/file_ops.hpp"

namespace orvane::rag_index {
namespace {

using files::FileDescriptor;

Error os_failure(int number) { return os_error(files::os_error_text(number)); }

Error nul_in_path() { return os_error("path contains a NUL character"); }

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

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
    if (file.is_open()) file.close();
    ::unlink(temporary.c_str());
    return os_failure(number);
  };

  // The new file keeps the permissions of the one it replaces.
  struct stat status;
  if (::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
      ::fchmod(file.get(), status.st_mode & 07777) != 0) {
    return fail(errno);
  }
  if (!files::write_all(file.get(), bytes.data(), bytes.size())) return fail(errno);
  if (const auto failure = files::replace_with(file, temporary, target)) return fail(failure->number);
  return ok_status();
}

}  // namespace orvane::rag_index
