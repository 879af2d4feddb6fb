// Text of every page of a PDF file, in page-tree order, pages numbered from 1.
// Errors: OSError "failed to open PDF: {description}" when the file cannot be opened, read or
// parsed (operating-system failures read "IO error: {message} (os error {n})"); RuntimeError
// "failed to extract text from PDF page {n}: {description}" for the first page that fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace orvane::pdf_text {

struct PdfPageText {
  std::uint32_t page;
  std::string text;  // UTF-8
};

Result<std::vector<PdfPageText>> parse_pdf_text(std::string_view path);

}  // namespace orvane::pdf_text
