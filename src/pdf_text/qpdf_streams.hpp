// Decoding of stream data through qpdf with a bound on the decoded size, so that a small
// compressed stream cannot expand without limit. Throws what qpdf throws (callers sit inside the
// core's catch edge).
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <string>

#include "common/result.hpp"

namespace orvane::pdf_text {

// Largest decoded stream accepted.
inline constexpr std::size_t kMaxDecodedStream = std::size_t{256} << 20;

// Appends the decoded data of `stream`. Error "couldn't decompress stream {obj} {gen}: ..." when
// a filter is unsupported, the data is damaged beyond use, or it decodes past `limit` bytes.
Status append_stream_data(QPDFObjectHandle stream, std::string& out, std::size_t limit = kMaxDecodedStream);

// Appends at most `limit` decoded bytes of `stream`, cutting it short without error (for
// reading a font program's clear-text head). False when nothing could be decoded.
bool append_stream_head(QPDFObjectHandle stream, std::string& out, std::size_t limit);

}  // namespace orvane::pdf_text
