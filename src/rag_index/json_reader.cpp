// Reading the index file with simdjson's On-Demand API. The text is read as the only element
// of an array ('[' + text + ']'): at the top level simdjson reports trailing content only as
// an unclosed object at the start, while after an element it points at what follows.
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "common/utf8.hpp"
#include "rag_index/index_json.hpp"

namespace orvane::rag_index {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

// The room before holds '['. The room after holds ']' plus the padding simdjson requires past a
// document's end.
static_assert(kJsonRoomBefore >= 1 && kJsonRoomAfter >= 1 + simdjson::SIMDJSON_PADDING);
// The wrapped text, the file plus two brackets, must fit simdjson's largest document.
static_assert(kMaxIndexText + 2 == simdjson::SIMDJSON_MAXSIZE_BYTES);

// The order matches kMemberNames and the positions of the seven values in the array form, and
// read_member switches on it.
enum Member { kTermFrequencies, kDocumentLengths, kIdf, kAverageDocumentLength, kK1Member, kBMember, kEpsilonMember };
constexpr std::array<std::string_view, 7> kMemberNames = {
    "term_frequencies", "document_lengths", "idf", "average_document_length", "k1", "b", "epsilon"};

// Unknown members nested deeper than this are refused: skip() recurses once per level.
constexpr std::size_t kMaxDepth = 128;

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Raw tokens can carry the whitespace that follows them, which is trimmed before a token is
// checked or quoted.
std::string_view trim_end(std::string_view token) {
  while (!token.empty() && is_json_whitespace(token.back())) token.remove_suffix(1);
  return token;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > from;
  };
  // A leading 0 is taken alone, so "01" fails at the final end check. A lone "-" fails because no
  // digits follow it.
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  // The comma operator steps past the '.' and then requires fraction digits, so "1." is refused.
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Offset of the first byte that does not belong to well-formed UTF-8.
std::size_t first_invalid_utf8(std::string_view text) {
  // Gives the index of the first bad byte when one is found, else the text length.
  utf8::Utf8Error error;
  return utf8::find_utf8_error(text, error) ? error.index : text.size();
}

// Offset of the first byte below 0x20 inside a string.
std::size_t first_control_in_string(std::string_view text) {
  // Bytes are reported only inside strings. A backslash skips the byte after it, so an escaped
  // quote does not end the string. The text length is returned when nothing is found.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_string) {
      in_string = c == '"';
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      in_string = false;
    } else if (c < 0x20) {
      return i;
    }
  }
  return text.size();
}

std::string_view type_name(od::json_type type) {
  switch (type) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "boolean";
    case od::json_type::null: return "null";
  }
  // Reached only by a type value outside the listed cases.
  return "value";
}

// Common simdjson errors get fixed wordings, and any other error falls back to simdjson's own
// message.
std::string_view describe(error_code error) {
  switch (error) {
    case simdjson::TAPE_ERROR: return "invalid JSON syntax";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "EOF while parsing a list or an object";
    case simdjson::NUMBER_ERROR: return "invalid number";
    case simdjson::STRING_ERROR: return "invalid string";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "expected value";
    case simdjson::DEPTH_ERROR: return "recursion limit exceeded";
    default: return simdjson::error_message(error);
  }
}

// A number as messages quote it, cut short when long.
std::string quoted(std::string_view token) {
  // A 50-digit number shows its first 40 digits followed by "...".
  constexpr std::size_t kShown = 40;
  return "`" + std::string(token.substr(0, kShown)) + (token.size() > kShown ? "...`" : "`");
}

// Reads one index file held in a caller's buffer. read wraps the text in brackets and parses it.
// The root, members and values are then consumed in document order, and the first failure is
// recorded in message_ with its line and column.
class Reader {
 public:
  // The buffer must be at least the two rooms long, and size_ is the text between them.
  explicit Reader(std::string& buffer)
      : buffer_(buffer),
        text_(buffer.data() + kJsonRoomBefore),
        size_(buffer.size() - kJsonRoomBefore - kJsonRoomAfter) {}

  Result<IndexDraft> read();

 private:
  bool read_root(od::value root);
  bool read_object(od::object object, const char* start);
  bool read_array_form(od::array array, const char* start);
  bool read_member(std::size_t member, od::value& value);
  bool read_term_frequencies(od::value& value);
  bool read_document_lengths(od::value& value);
  bool read_idf(od::value& value);
  bool read_u64(od::value& value, std::uint64_t& out);
  bool read_double(od::value& value, double& out);
  bool number_failure(od::value& value, std::string_view expected, bool integer);
  bool type_failure(od::value& value, std::string_view expected);
  bool get_key(od::field& field, std::string_view& out);
  bool get_array(od::value& value, od::array& out);
  bool get_object(od::value& value, od::object& out);
  bool skip(od::value& value, std::size_t depth = 0);

  // Each records the first failure with its position and returns false.
  bool fail(const char* at, std::string_view what);
  bool fail(std::size_t offset, std::string_view what);
  bool fail_here(error_code error);  // at the iterator's position
  bool fail_parse(error_code error);  // a failure of the first pass over the whole text

  // Terms read but not yet interned: their table slots are being fetched meanwhile.
  struct Pending {
    std::string_view term;
    std::uint64_t hash;
    std::uint64_t count;
    double idf;
  };
  // Terms are interned in groups of this size, so each prefetch has time to land before intern
  // reaches its slot.
  static constexpr std::size_t kBatch = 32;
  void defer(std::string_view term, std::uint64_t count, double idf);
  void intern_counts();
  void intern_idf();

  std::string& buffer_;
  const char* text_;
  std::size_t size_;
  // Stays null until the parse succeeds, so fail_here does not ask for an iterator position before
  // one exists.
  od::document* document_ = nullptr;
  IndexDraft draft_;
  std::vector<Pending> pending_;
  // Empty means no failure yet. Once set, it keeps the first failure.
  std::string message_;
};

Result<IndexDraft> Reader::read() {
  // Checked before the brackets are written, so an oversized text leaves the buffer as it was.
  if (size_ > kMaxIndexText) {
    fail(std::size_t{0}, "file too large to parse");
    return os_error(message_);
  }
  // The brackets go into the spare bytes around the text, overwriting what the caller left there.
  buffer_[kJsonRoomBefore - 1] = '[';
  buffer_[kJsonRoomBefore + size_] = ']';
  od::parser parser;
  od::document document;
  // The length covers '[' through ']', while the capacity runs to the buffer's end so that it
  // includes the padding.
  const simdjson::padded_string_view wrapped(buffer_.data() + kJsonRoomBefore - 1, size_ + 2,
                                             buffer_.size() - kJsonRoomBefore + 1);
  // Errors of the whole-text pass carry no position here, so fail_parse rescans the text to place
  // them.
  error_code error = parser.iterate(wrapped).get(document);
  if (error) {
    fail_parse(error);
    return os_error(message_);
  }
  // From here on, fail_here can report the iterator's position.
  document_ = &document;
  // Room for the counts of a file made mostly of them, at 8 bytes or more each: the vector
  // then seldom grows, and untouched room costs no memory.
  draft_.entries.reserve(size_ / 8 + 1);

  od::array outer;
  od::array_iterator element, end;
  od::value root;
  // outer is the bracket wrapper, and element is the first value inside it, which is the file's
  // root.
  if ((error = document.get_array().get(outer)) || (error = outer.begin().get(element)) ||
      (error = outer.end().get(end))) {
    fail_here(error);
  } else if (element == end) {
    const char* first = std::find_if_not(text_, text_ + size_, is_json_whitespace);
    fail(first, first == text_ + size_ ? "EOF while parsing a value" : "expected value");
  } else if ((error = (*element).get(root))) {
    fail_here(error);
  } else if (read_root(root)) {
    const char* next = nullptr;
    if (!document.current_location().get(next) && next != text_ + size_) fail(next, "trailing characters");
  }
  // Also catches failures recorded by the branches above, which do not return.
  if (!message_.empty()) return os_error(message_);
  return std::move(draft_);
}

bool Reader::read_root(od::value root) {
  // The root's first byte is where "missing field" and "invalid length" are reported.
  const char* start = root.raw_json_token().data();
  od::json_type type;
  if (error_code error = root.type().get(type)) return fail_here(error);
  if (type == od::json_type::object) {
    od::object object;
    if (error_code error = root.get_object().get(object)) return fail_here(error);
    return read_object(object, start);
  }
  if (type == od::json_type::array) {
    od::array array;
    if (error_code error = root.get_array().get(array)) return fail_here(error);
    return read_array_form(array, start);
  }
  return fail(start, "invalid type: " + std::string(type_name(type)) + ", expected a RAG index object");
}

bool Reader::read_object(od::object object, const char* start) {
  std::array<bool, kMemberNames.size()> seen{};
  for (auto member : object) {
    od::field field;
    std::string_view key;
    if (error_code error = std::move(member).get(field)) return fail_here(error);
    // The raw key starts just past the opening quote, so one byte back places messages on the
    // quote itself.
    const char* key_at = field.key().raw() - 1;
    if (error_code error = field.unescaped_key().get(key)) return fail_here(error);
    const auto known = std::find(kMemberNames.begin(), kMemberNames.end(), key);
    if (known == kMemberNames.end()) {
      // An unknown value is still walked and checked before the next key is read.
      if (!skip(field.value())) return false;
      continue;
    }
    const auto index = static_cast<std::size_t>(known - kMemberNames.begin());
    // A second "k1" fails at its own opening quote, even if the first "k1" was valid.
    if (seen[index]) return fail(key_at, "duplicate field `" + std::string(key) + "`");
    seen[index] = true;
    if (!read_member(index, field.value())) return false;
  }
  // Only the first missing member in kMemberNames order is reported, placed at the object's
  // opening brace.
  for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
    if (!seen[i]) return fail(start, "missing field `" + std::string(kMemberNames[i]) + "`");
  }
  return true;
}

bool Reader::read_array_form(od::array array, const char* start) {
  std::size_t count = 0;
  for (auto element : array) {
    od::value value;
    if (error_code error = element.get(value)) return fail_here(error);
    // An eighth value fails at that value's position.
    if (count == kMemberNames.size()) {
      return fail(value.raw_json_token().data(), "invalid length, expected an array of 7 values");
    }
    if (!read_member(count++, value)) return false;
  }
  if (count < kMemberNames.size()) {
    // Five values give "invalid length 5, expected an array of 7 values" at the opening bracket.
    return fail(start, "invalid length " + std::to_string(count) + ", expected an array of 7 values");
  }
  return true;
}

bool Reader::read_member(std::size_t member, od::value& value) {
  switch (member) {
    case kTermFrequencies: return read_term_frequencies(value);
    case kDocumentLengths: return read_document_lengths(value);
    case kIdf: return read_idf(value);
    case kAverageDocumentLength: return read_double(value, draft_.average_document_length);
    case kK1Member: return read_double(value, draft_.k1);
    case kBMember: return read_double(value, draft_.b);
    // Only index 6, epsilon, reaches this branch, since both callers pass indexes below 7.
    default: return read_double(value, draft_.epsilon);
  }
}

// Each element is one document's object of term counts. The idf passed with each term is a
// placeholder that intern_counts ignores.
bool Reader::read_term_frequencies(od::value& value) {
  od::array documents;
  if (!get_array(value, documents)) return false;
  for (auto element : documents) {
    od::value document;
    od::object object;
    if (error_code error = element.get(document)) return fail_here(error);
    if (!get_object(document, object)) return false;
    for (auto member : object) {
      od::field field;
      std::string_view term;
      std::uint64_t count = 0;
      if (error_code error = std::move(member).get(field)) return fail_here(error);
      if (!get_key(field, term) || !read_u64(field.value(), count)) return false;
      defer(term, count, 0.0);
      if (pending_.size() == kBatch) intern_counts();
    }
    // The tail must be interned before end_document. entry_for ties each entry to the open
    // document, so entries added later would land in the next document.
    intern_counts();
    draft_.end_document();
  }
  return true;
}

bool Reader::read_document_lengths(od::value& value) {
  od::array lengths;
  if (!get_array(value, lengths)) return false;
  for (auto element : lengths) {
    od::value length;
    std::uint64_t count = 0;
    if (error_code error = element.get(length)) return fail_here(error);
    if (!read_u64(length, count)) return false;
    // The number of lengths is not compared with the number of documents here.
    draft_.document_lengths.push_back(count);
  }
  return true;
}

bool Reader::read_idf(od::value& value) {
  od::object object;
  if (!get_object(value, object)) return false;
  for (auto member : object) {
    od::field field;
    std::string_view term;
    double idf = 0.0;
    if (error_code error = std::move(member).get(field)) return fail_here(error);
    if (!get_key(field, term) || !read_double(field.value(), idf)) return false;
    // The count passed here is a placeholder that intern_idf ignores. A term repeated in the
    // object keeps its last value, because set_idf overwrites.
    defer(term, 0, idf);
    if (pending_.size() == kBatch) intern_idf();
  }
  intern_idf();
  return true;
}

void Reader::defer(std::string_view term, std::uint64_t count, double idf) {
  const std::uint64_t hash = TermTable::hash(term);
  // Prefetched now and interned up to kBatch terms later, when the slot is likely in cache.
  draft_.terms.prefetch(hash);
  pending_.push_back({term, hash, count, idf});
}

void Reader::intern_counts() {
  // set_in_document replaces, so a term repeated within one document keeps its last count.
  for (const Pending& p : pending_) draft_.set_in_document(draft_.terms.intern(p.term, p.hash), p.count);
  pending_.clear();
}

void Reader::intern_idf() {
  for (const Pending& p : pending_) draft_.set_idf(draft_.terms.intern(p.term, p.hash), p.idf);
  pending_.clear();
}

bool Reader::read_u64(od::value& value, std::uint64_t& out) {
  // get returns an error code, where zero means success. On failure, number_failure records why
  // and the whole expression is false.
  return !value.get_uint64().get(out) || number_failure(value, "an unsigned 64-bit integer", true);
}

bool Reader::read_double(od::value& value, double& out) {
  return !value.get_double().get(out) || number_failure(value, "a number", false);
}

// Says why a value is not the number wanted. Always false.
bool Reader::number_failure(od::value& value, std::string_view expected, bool integer) {
  // A non-number gets a type message, and a malformed token gets "invalid number". A well-formed
  // double that failed, such as 1e400, is out of range. For integers, "1e3" is a floating point
  // and "-3" or 18446744073709551616 is an invalid value.
  const std::string_view token = value.raw_json_token();
  od::json_type type;
  if (error_code error = value.type().get(type)) return fail_here(error);
  if (type != od::json_type::number) return type_failure(value, expected);
  const std::string_view number = trim_end(token);
  if (!is_json_number(number)) return fail(token.data(), "invalid number");
  if (!integer) return fail(token.data(), "number out of range");
  if (number.find_first_of(".eE") != std::string_view::npos) {
    return fail(token.data(), "invalid type: floating point " + quoted(number) + ", expected " + std::string(expected));
  }
  return fail(token.data(), "invalid value: " + quoted(number) + ", expected " + std::string(expected));
}

// A key without escapes, the usual case, is viewed in place; others are unescaped into the
// parser's buffer.
bool Reader::get_key(od::field& field, std::string_view& out) {
  // The whole-text pass has already refused unclosed strings, so this scan stops at a quote or a
  // backslash. A quote first means the key has no escapes.
  const char* start = field.key().raw();
  const char* end = start;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"') {
    out = std::string_view(start, static_cast<std::size_t>(end - start));
    return true;
  }
  // Failures are reported at the key's opening quote.
  return !field.unescaped_key().get(out) || fail(start - 1, "invalid string");
}

bool Reader::type_failure(od::value& value, std::string_view expected) {
  const std::string_view token = value.raw_json_token();
  od::json_type type;
  if (error_code error = value.type().get(type)) return fail_here(error);
  // For example, "k1": "x" gives "invalid type: string, expected a number".
  return fail(token.data(), "invalid type: " + std::string(type_name(type)) + ", expected " + std::string(expected));
}

bool Reader::get_array(od::value& value, od::array& out) {
  const error_code error = value.get_array().get(out);
  // Only a wrong type gets a type message. Other errors, such as a truncated text, are placed by
  // fail_here.
  if (error == simdjson::INCORRECT_TYPE) return type_failure(value, "an array");
  return !error || fail_here(error);
}

bool Reader::get_object(od::value& value, od::object& out) {
  const error_code error = value.get_object().get(out);
  if (error == simdjson::INCORRECT_TYPE) return type_failure(value, "an object");
  return !error || fail_here(error);
}

// Checks a value whose contents are not wanted: it must still be valid JSON.
bool Reader::skip(od::value& value, std::size_t depth) {
  // Taken before the value is consumed, so messages point at the value's first byte.
  const std::string_view token = value.raw_json_token();
  od::json_type type;
  if (error_code error = value.type().get(type)) return fail_here(error);
  const bool container = type == od::json_type::object || type == od::json_type::array;
  // Containers at depths 0 to 127 pass, counting the unknown member's own value as 0, and the one
  // at depth 128 fails.
  if (container && depth == kMaxDepth) return fail(token.data(), "recursion limit exceeded");
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (error_code error = value.get_object().get(object)) return fail_here(error);
      for (auto member : object) {
        od::field field;
        std::string_view key;
        if (error_code error = std::move(member).get(field)) return fail_here(error);
        // Keys are unescaped only so that bad escapes are caught. Their text is not used.
        if (error_code error = field.unescaped_key().get(key)) return fail_here(error);
        if (!skip(field.value(), depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (error_code error = value.get_array().get(array)) return fail_here(error);
      for (auto element : array) {
        od::value item;
        if (error_code error = element.get(item)) return fail_here(error);
        if (!skip(item, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view text;
      // Decoding the string checks its escapes. The decoded text itself is not used.
      return !value.get_string().get(text) || fail(token.data(), "invalid string");
    }
    case od::json_type::number:
      // The number is never converted. Its text is checked against the JSON grammar instead.
      return is_json_number(trim_end(token)) || fail(token.data(), "invalid number");
    case od::json_type::boolean: {
      bool truth = false;
      return !value.get_bool().get(truth) || fail(token.data(), "expected value");
    }
    case od::json_type::null: {
      bool null = false;
      // The type comes from the first byte, so an atom such as "nul" is refused here.
      return (!value.is_null().get(null) && null) || fail(token.data(), "expected value");
    }
  }
  // Reached for types not listed above.
  return fail(token.data(), "expected value");
}

bool Reader::fail(const char* at, std::string_view what) {
  // Clamping keeps pointers inside the text. A pointer at '[' gives offset 0, and one at ']' or
  // past it gives size_.
  const auto offset = std::clamp<std::ptrdiff_t>(at - text_, 0, static_cast<std::ptrdiff_t>(size_));
  return fail(static_cast<std::size_t>(offset), what);
}

bool Reader::fail(std::size_t offset, std::string_view what) {
  // Later failures are ignored, so the innermost message survives the chain of false returns.
  if (!message_.empty()) return false;
  const std::string_view before(text_, offset);
  // For "{\n  x" at offset 4, one newline comes before it, so the line is 2. The line starts at
  // offset 2, so the column is 4 - 2 + 1 = 3. Columns count bytes, not characters.
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  message_ = std::string(what) + " at line " + std::to_string(line) + " column " +
             std::to_string(offset - line_start + 1);
  return false;
}

bool Reader::fail_here(error_code error) {
  const char* at = text_ + size_;
  // If the iterator cannot give a position, the text end is used.
  if (document_ && document_->current_location().get(at)) at = text_ + size_;
  // At the closing bracket around the text, or past it: the text ended too soon.
  return fail(at, at >= text_ + size_ ? "EOF while parsing a value" : describe(error));
}

bool Reader::fail_parse(error_code error) {
  const std::string_view text(text_, size_);
  switch (error) {
    case simdjson::UTF8_ERROR: return fail(first_invalid_utf8(text), "invalid UTF-8");
    case simdjson::UNESCAPED_CHARS:
      return fail(first_control_in_string(text), "control character found while parsing a string");
    case simdjson::UNCLOSED_STRING: return fail(size_, "EOF while parsing a string");
    default: return fail(std::size_t{0}, describe(error));
  }
}

}  // namespace

// The caller's buffer is modified: the brackets are written into its spare bytes.
Result<IndexDraft> read_index_json(std::string& buffer) { return Reader(buffer).read(); }

}  // namespace orvane::rag_index
