// Reads a PDF font dictionary into its text encoding (font.hpp): the declared /Encoding (a base
// encoding name, a dictionary with /Differences, a predefined or embedded CMap), the font's
// default (an embedded Type1 program's built-in encoding, Symbol, ZapfDingbats, else
// StandardEncoding), /ToUnicode, and for composite fonts the Adobe character collection or,
// lacking both, the cmap of the embedded TrueType program.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <optional>

#include "common/result.hpp"
#include "pdf_text/document_budget.hpp"
#include "pdf_text/font.hpp"

namespace orvane::pdf_text {

// nullopt when `font` is no font dictionary (it then has no encoding). The streams it decodes
// are charged to `budget`. Errors: a stream that cannot be decoded, a CMap whose syntax is
// broken, a budget passed.
Result<std::optional<Font>> load_font(QPDFObjectHandle font, DocumentBudget& budget);

}  // namespace orvane::pdf_text
