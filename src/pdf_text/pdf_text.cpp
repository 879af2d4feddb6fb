#include "pdf_text/pdf_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "common/file_ops.hpp"
#include "pdf_text/page_text.hpp"

namespace orvane::pdf_text {
namespace {

constexpr std::size_t kMaxUnsizedFile = std::size_t{256} << 20;

Error io_error(int number) { return os_error("IO error: " + files::os_error_text(number)); }

Result<std::string> read_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return os_error("IO error: file name contained an unexpected NUL byte");
  }
  const std::string name(path);
  const files::FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return io_error(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) < 0) return io_error(errno);
  // A device or pipe has no length and may never end (/dev/zero): it is read up to a bound.
  const bool regular = S_ISREG(info.st_mode);
  std::string data;
  data.reserve(static_cast<std::size_t>(regular && info.st_size > 0 ? info.st_size : 0));
  char chunk[1 << 16];
  for (;;) {
    if (!regular && data.size() > kMaxUnsizedFile) {
      return os_error("IO error: not a regular file and longer than 256 MiB");
    }
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (got == 0) break;
    data.append(chunk, static_cast<std::size_t>(got));
  }
  return data;
}

// A qpdf failure as one of the reader's descriptions.
std::string describe(const QPDFExc& error) {
  switch (error.getErrorCode()) {
    case qpdf_e_password:
      return "decryption error: " + error.getMessageDetail();
    case qpdf_e_unsupported:
      return "unsupported security handler";
    case qpdf_e_system:
      return "IO error: " + error.getMessageDetail();
    default:
      return "couldn't parse input: " + error.getMessageDetail();
  }
}

// Runs `body`, turning qpdf's exceptions into their descriptions (memory exhaustion goes on).
template <class Body>
auto at_qpdf_edge(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const QPDFExc& error) {
    return runtime_error(describe(error));
  } catch (const std::exception& error) {
    return runtime_error("couldn't parse input: " + std::string(error.what()));
  }
}

}  // namespace

Result<std::vector<PdfPageText>> parse_pdf_text(std::string_view path) {
  Result<std::string> data = read_file(path);
  if (!data) return os_error("failed to open PDF: " + data.error().message);
  // qpdf reads the buffer in place: `data` outlives `document`.
  auto document = std::make_unique<QPDF>();
  Result<std::vector<QPDFObjectHandle>> pages = at_qpdf_edge([&]() -> Result<std::vector<QPDFObjectHandle>> {
    document->setSuppressWarnings(true);
    document->processMemoryFile("document", data->data(), data->size());
    return document->getAllPages();
  });
  if (!pages) return os_error("failed to open PDF: " + pages.error().message);

  std::vector<PdfPageText> result;
  result.reserve(pages->size());
  PageReader reader;
  for (std::size_t i = 0; i < pages->size(); ++i) {
    const std::uint32_t number = static_cast<std::uint32_t>(i + 1);
    Result<std::string> text = at_qpdf_edge([&] { return reader.page_text((*pages)[i]); });
    if (!text) {
      return runtime_error("failed to extract text from PDF page " + std::to_string(number) + ": " +
                           text.error().message);
    }
    result.push_back({number, std::move(*text)});
  }
  return result;
}

}  // namespace orvane::pdf_text
