#include "rag_index/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/file_ops.hpp"

namespace orvane::rag_index {
namespace {

using files::FileDescriptor;

Error os_failure(int number) { return os_error(files::os_error_text(number), number); }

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

}  // namespace

Status replace_file(const std::string& path, std::string_view bytes) {
  if (has_nul(path)) return nul_in_path();
  const std::string target = resolve_target(path);

  const std::string temporary = target + ".tmp";
  FileDescriptor file = files::create_temporary(temporary, 0666);
  if (!file.is_open()) return os_failure(errno);
  // Removed while it is still open and so locked: no other save can have taken the name.
  const auto fail = [&](int number) {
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
