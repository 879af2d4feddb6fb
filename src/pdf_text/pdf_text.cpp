/*
 * Reads the whole file into memory, has qpdf parse it in place, then extracts each page's text in
 * page-tree order with one PageReader, so font loads and the document budget span all pages. Every
 * qpdf call runs inside at_qpdf_edge, which turns qpdf's exceptions into error results while
 * letting std::bad_alloc propagate. The first page that fails ends the whole call, and the texts
 * of earlier pages are discarded.
 */
#include "pdf_text/pdf_text.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <limits>
#include <memory>
#include <new>

#include "common/file_ops.hpp"
#include "pdf_text/page_text.hpp"

namespace orvane::pdf_text {
namespace {

Result<std::string> read_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return os_error("IO error: file name contained an unexpected NUL byte");
  }
  std::string data;
  // No size cap on the read: the file is held whole, since qpdf parses it from memory.
  if (const auto failure = files::read_regular_file(std::string(path), std::numeric_limits<std::size_t>::max(), data)) {
    return os_error("IO error: " + failure->text(), failure->number);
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
  // bad_alloc and QPDFExc are caught before std::exception, which both derive from. In the other
  // order, memory exhaustion would become a parse error.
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
  if (!data) return os_error("failed to open PDF: " + data.error().message, data.error().system_error);
  // qpdf reads the buffer in place: `data` outlives `document`.
  auto document = std::make_unique<QPDF>();
  Result<std::vector<QPDFObjectHandle>> pages = at_qpdf_edge([&]() -> Result<std::vector<QPDFObjectHandle>> {
    document->setSuppressWarnings(true);
    document->processMemoryFile("document", data->data(), data->size());
    return document->getAllPages();
  });
  // A parse failure carries no system error number, unlike a read failure.
  if (!pages) return os_error("failed to open PDF: " + pages.error().message);

  std::vector<PdfPageText> result;
  result.reserve(pages->size());
  PageReader reader;
  for (std::size_t i = 0; i < pages->size(); ++i) {
    const std::uint32_t number = static_cast<std::uint32_t>(i + 1);
    // The page number in a failure message counts from 1, matching the numbers in the result.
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
