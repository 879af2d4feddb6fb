// Work that one document may make the reader do over all its pages, on top of the limits of each
// page: a small hostile file can repeat a costly page many times over (one huge compressed
// stream shared by every page, fonts mapping millions of codes). Each charge that passes a limit
// is an error naming it, which fails the page being read.
#pragma once

#include <cstddef>

#include "common/result.hpp"

namespace orvane::pdf_text {

inline constexpr std::size_t kMaxDocumentDecoded = std::size_t{1} << 30;  // stream bytes decoded
inline constexpr std::size_t kMaxDocumentWalked = std::size_t{2} << 30;   // content bytes lexed
inline constexpr std::size_t kMaxDocumentFormDraws = std::size_t{1} << 20;
inline constexpr std::size_t kMaxDocumentText = std::size_t{256} << 20;   // UTF-8 bytes of page text
inline constexpr std::size_t kMaxDocumentFontCodes = std::size_t{1} << 22;  // codes mapped by loaded fonts

class DocumentBudget {
 public:
  Status charge_decoded(std::size_t bytes);
  Status charge_walked(std::size_t bytes);
  Status charge_form_draw();
  Status charge_text(std::size_t bytes);
  Status charge_font_codes(std::size_t codes);

  std::size_t decoded_left() const { return kMaxDocumentDecoded - decoded_; }
  std::size_t text_left() const { return kMaxDocumentText - text_; }

  // The errors of the limits that a caller checks ahead of charging.
  static Error decoded_exceeded();
  static Error text_exceeded();

 private:
  std::size_t decoded_ = 0;
  std::size_t walked_ = 0;
  std::size_t form_draws_ = 0;
  std::size_t text_ = 0;
  std::size_t font_codes_ = 0;
};

}  // namespace orvane::pdf_text
