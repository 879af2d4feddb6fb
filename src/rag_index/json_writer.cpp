/*
 * Serializes a RagIndex to one JSON object: a term-frequency object per document, the document
 * lengths, an idf map and the four scalar parameters. Each term's quoted key is rendered once into
 * a shared string. The term-major postings are then regrouped into a document-major array with a
 * counting sort (count per document, prefix sum, scatter), so each document's members are written
 * together in ascending term order. Integers and doubles go through to_chars helpers, and the
 * output string is reserved from a size estimate before writing starts.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include "rag_index/index_json.hpp"
#include "rag_index/rag_index.hpp"

namespace orvane::rag_index {
namespace {

void append_integer(std::string& out, std::uint64_t value) {
  // Twenty bytes hold the largest 64-bit value (20 decimal digits), so to_chars cannot run out of
  // room here.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The shortest digits that read back to the same double, laid out in plain notation for
// magnitudes in [1e-5, 1e16) (with at least one fractional digit) and as d.ddde-N outside it.
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  // Scientific to_chars without a precision gives the shortest round-trip digits, e.g. 0.00123
  // becomes "1.23e-03"; 32 bytes hold a sign, 17 digits, the point and the exponent.
  const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char* p = text;
  if (*p == '-') out += *p++;
  std::string_view mantissa(p, static_cast<std::size_t>(std::find(p, end, 'e') - p));
  int exponent = 0;
  // from_chars rejects a leading '+', so it is skipped along with the 'e'; "1.23e-03" gives
  // exponent -3.
  std::from_chars(mantissa.end() + 1 + (mantissa.end()[1] == '+'), end, exponent);
  char digits[20];
  std::size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  const std::string_view all(digits, count);
  // Example: 1234.5 is "1.2345e+03", so the digits are "12345", point is 4, and the middle branch
  // writes "1234.5".
  const int point = exponent + 1;  // digits before the decimal point
  if (point > -5 && point <= 16) {
    // Example: 0.00123 has exponent -3 and point -2, giving "0." then "00" then "123".
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += all;
    } else if (static_cast<std::size_t>(point) >= count) {
      out += all;
      out.append(static_cast<std::size_t>(point) - count, '0');
      out += ".0";
    } else {
      out += all.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += all.substr(static_cast<std::size_t>(point));
    }
    return;
  }
  // Example: 1e20 gives "1e20" and 1.5e-7 gives "1.5e-7"; the exponent is not zero-padded.
  out += all[0];
  if (count > 1) {
    out += '.';
    out += all.substr(1);
  }
  out += 'e';
  if (exponent < 0) out += '-';
  append_integer(out, static_cast<std::uint64_t>(std::abs(exponent)));
}

constexpr char kHex[] = "0123456789abcdef";

void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    // `plain` marks where the pending unescaped run starts, just past the byte escaped now.
    plain = i + 1;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

}  // namespace

std::string write_index_json(const RagIndex& index) {
  const std::uint32_t term_count = index.terms_.size();
  // Every term's quoted name and colon, written once: a term recurs in many documents.
  std::string keys;
  // key_starts has term_count + 1 entries, so key t spans [key_starts[t], key_starts[t + 1]).
  std::vector<std::uint64_t> key_starts(std::size_t{term_count} + 1, 0);
  for (std::uint32_t t = 0; t < term_count; ++t) {
    append_string(keys, index.terms_.text(t));
    keys += ':';
    key_starts[t + 1] = keys.size();
  }
  const auto key = [&](std::uint32_t t) {
    return std::string_view(keys).substr(key_starts[t], key_starts[t + 1] - key_starts[t]);
  };

  // The postings regrouped by document so that writing reads them in order; the members of a
  // document come in term order.
  const std::size_t documents = index.document_count_;
  std::vector<std::uint64_t> document_starts(documents + 1, 0);
  for (std::uint32_t t = 0; t < term_count; ++t) {
    // First pass: document_starts[d + 1] counts the postings of document d; the prefix sum below
    // turns these counts into start offsets.
    index.for_each_posting(t, [&](std::uint32_t document, std::uint64_t) { ++document_starts[document + 1]; });
  }
  for (std::size_t d = 0; d < documents; ++d) document_starts[d + 1] += document_starts[d];
  struct Member {
    std::uint32_t term;
    std::uint32_t count;  // or kWideCount
  };
  std::vector<Member> members(document_starts.back());
  {
    // next[d] is the write cursor for document d. Terms are visited in ascending id, so each
    // document's members land in term order.
    std::vector<std::uint64_t> next(document_starts.begin(), document_starts.end() - 1);
    for (std::uint32_t t = 0; t < term_count; ++t) {
      index.for_each_posting(t, [&](std::uint32_t document, std::uint64_t count) {
        // The count is clamped to fit 32 bits; a stored kWideCount sends the writer back to the
        // postings for the full value.
        members[next[document]++] = {t, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kWideCount))};
      });
    }
  }
  // A count of kWideCount or more is found again among the term's postings (counts that large
  // come only from edited files).
  const auto wide_count = [&](std::uint32_t term, std::size_t document) {
    // Scans every posting of the term, so each lookup costs that term's posting count.
    std::uint64_t found = 0;
    index.for_each_posting(term, [&](std::uint32_t d, std::uint64_t count) {
      if (d == document) found = count;
    });
    return found;
  };

  std::string out;
  // The constants only size a reservation: an estimate that is too low just lets the string grow.
  std::uint64_t estimate = 256 + 24 * documents + 30 * std::uint64_t{term_count} + keys.size();
  for (const Member& m : members) estimate += key_starts[m.term + 1] - key_starts[m.term] + 3;
  out.reserve(estimate);

  out += "{\"term_frequencies\":[";
  for (std::size_t d = 0; d < documents; ++d) {
    if (d > 0) out += ',';
    out += '{';
    for (std::uint64_t i = document_starts[d]; i < document_starts[d + 1]; ++i) {
      if (i > document_starts[d]) out += ',';
      const Member m = members[i];
      out += key(m.term);
      append_integer(out, m.count != kWideCount ? m.count : wide_count(m.term, d));
    }
    out += '}';
  }
  out += "],\"document_lengths\":[";
  // Lengths are written from their own vector, so their number need not equal the number of
  // documents.
  for (std::size_t i = 0; i < index.document_lengths_.size(); ++i) {
    if (i > 0) out += ',';
    append_integer(out, index.document_lengths_[i]);
  }
  out += "],\"idf\":{";
  bool first = true;
  for (std::uint32_t t = 0; t < term_count; ++t) {
    // Terms without an idf are left out, so the idf object can have fewer keys than there are
    // terms.
    if (!index.has_idf(t)) continue;
    if (!first) out += ',';
    first = false;
    out += key(t);
    append_double(out, index.idf_[t]);
  }
  out += "},\"average_document_length\":";
  append_double(out, index.average_document_length_);
  out += ",\"k1\":";
  append_double(out, index.k1_);
  out += ",\"b\":";
  append_double(out, index.b_);
  out += ",\"epsilon\":";
  append_double(out, index.epsilon_);
  out += '}';
  return out;
}

}  // namespace orvane::rag_index
