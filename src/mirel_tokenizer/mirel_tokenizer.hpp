// Token operations over o200k_base: text (valid UTF-8) is brought to NFC, both special tokens
// "<|endoftext|>" (199999) and "<|endofprompt|>" (200018) are recognised anywhere, the rest is
// pre-tokenised and byte-pair merged. Encoding and counting never fail; decoding is strict.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace orvane::mirel_tokenizer {

using TokenId = std::uint32_t;

// The largest id of the encoding ("<|endofprompt|>").
inline constexpr TokenId kLargestTokenId = 200018;

// The NFC form of `text`: `text` itself when it already is NFC, else `storage` filled with it.
std::string_view to_nfc(std::string_view text, std::string& storage);

// Ids of text that is already NFC (appended to `out`).
void encode_normalized(std::string_view nfc_text, std::vector<TokenId>& out);

std::vector<TokenId> encode_text(std::string_view text);
std::uint64_t count_tokens(std::string_view text);
// The number of tokens of `text` when it is at most `limit`; else a number above `limit`, found
// without counting the rest of the text.
std::uint64_t count_tokens_up_to(std::string_view text, std::uint64_t limit);

// Bytes of an id (ordinary rank or special token); false for an unknown id.
bool token_bytes(TokenId id, std::string_view& out);

// The ids' bytes read as strict UTF-8. Errors (OSError): "failed to decode tokens: " followed
// by "Invalid token for decoding: {id}" or "Unable to decode into a valid UTF-8 string: ...".
Result<std::string> decode_tokens(std::span<const TokenId> ids);

// At most `max_tokens` ids of the text: the first ones, or with `keep_both_sides` a head, the
// ids of "..." and a tail (the tail takes the odd id). A cut inside a character drops that
// character's bytes, so the result is always valid text.
std::string truncate_text(std::string_view text, std::uint64_t max_tokens, bool keep_both_sides);

}  // namespace orvane::mirel_tokenizer
