// Decoding of stream data through qpdf with a bound on the decoded size, so that a small
// compressed stream cannot expand without limit. Throws what qpdf throws (callers sit inside the
// core's catch edge), and std::bad_alloc when memory runs out while decoding.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <string>

#include "common/result.hpp"
#include "pdf_text/document_budget.hpp"

namespace orvane::pdf_text {

// Largest decoded stream accepted.
inline constexpr std::size_t kMaxDecodedStream = std::size_t{256} << 20;

// Appends at most `limit` decoded bytes of `stream`: true when the whole stream fitted, false
// when it was cut at `limit`. Error "couldn't decompress stream {obj} {gen}: ..." when a filter
// is unsupported or the data is damaged before anything could be decoded.
Result<bool> append_stream_within(QPDFObjectHandle stream, std::string& out, std::size_t limit);

// Appends the decoded data of `stream`, charged to `budget`. Errors: those above, "couldn't
// decompress stream {obj} {gen}: decoded data exceeds {limit} MiB", and the budget's own.
Status append_stream_data(QPDFObjectHandle stream, std::string& out, DocumentBudget& budget,
                          std::size_t limit = kMaxDecodedStream);

// The error of a stream that decodes past `limit` bytes.
Error stream_too_large(QPDFObjectHandle stream, std::size_t limit);

// Appends at most `limit` decoded bytes of `stream` (fewer when the budget has less left),
// cutting it short without error (for reading a font program's clear-text head). False when
// nothing could be decoded.
bool append_stream_head(QPDFObjectHandle stream, std::string& out, std::size_t limit, DocumentBudget& budget);

}  // namespace orvane::pdf_text
