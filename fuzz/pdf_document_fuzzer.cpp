// Whole PDF documents through the core and qpdf: arbitrary bytes as the file, every page read
// with the limits of a page and of the document. A read either fails with an error value or
// gives pages numbered 1, 2, ... whose text is well-formed UTF-8 (the binding makes Python
// strings of it). The input reaches the core as a file: an in-memory one, named by its
// descriptor.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "common/utf8.hpp"
#include "pdf_text/pdf_text.hpp"

namespace {

// One in-memory file for the whole run, rewritten for every input.
int input_file() {
  static const int fd = memfd_create("pdf_document_fuzzer", 0);
  if (fd < 0) __builtin_trap();
  return fd;
}

void replace_contents(int fd, const uint8_t* data, size_t size) {
  if (ftruncate(fd, 0) != 0) __builtin_trap();
  for (size_t written = 0; written < size;) {
    const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) __builtin_trap();
    written += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = input_file();
  replace_contents(fd, data, size);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  try {
    const orvane::Result<std::vector<orvane::pdf_text::PdfPageText>> pages = orvane::pdf_text::parse_pdf_text(path);
    if (!pages) return 0;
    for (std::size_t i = 0; i < pages->size(); ++i) {
      orvane::utf8::Utf8Error error;
      if ((*pages)[i].page != i + 1 || orvane::utf8::find_utf8_error((*pages)[i].text, error)) __builtin_trap();
    }
  } catch (const std::bad_alloc&) {
    // Raised to Python as MemoryError by the binding.
  }
  return 0;
}
