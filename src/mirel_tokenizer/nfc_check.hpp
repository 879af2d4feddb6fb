// Whether text is in NFC, checked without ICU for nearly all of it: the token counter brings
// every text to NFC first, and nearly every text already is.
#pragma once

#include <string_view>

#include <unicode/normalizer2.h>

namespace orvane::mirel_tokenizer {

// Whether `text` (valid UTF-8) is NFC; `nfc` is ICU's NFC normalizer.
bool is_nfc(std::string_view text, const icu::Normalizer2& nfc);

}  // namespace orvane::mirel_tokenizer
