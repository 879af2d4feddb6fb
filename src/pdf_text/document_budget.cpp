/*
 * Keeps one running total per kind of work and refuses any charge that would carry a total past
 * its limit. A refused charge leaves the total unchanged, so totals never exceed their limits.
 */
#include "pdf_text/document_budget.hpp"

namespace orvane::pdf_text {
namespace {

// Comparing with limit - used avoids overflowing used + amount, and since used never passes limit
// the subtraction cannot wrap. At used = limit - 10, a charge of 10 passes and one of 11 fails.
Status charge(std::size_t& used, std::size_t amount, std::size_t limit, const char* exceeded) {
  if (amount > limit - used) return runtime_error(exceeded);
  used += amount;
  return ok_status();
}

constexpr const char* kDecodedExceeded = "the document's decoded streams exceed 1 GiB";
constexpr const char* kTextExceeded = "the document's text exceeds 256 MiB";

}  // namespace

Error DocumentBudget::decoded_exceeded() { return runtime_error(kDecodedExceeded); }

Error DocumentBudget::text_exceeded() { return runtime_error(kTextExceeded); }

Status DocumentBudget::charge_decoded(std::size_t bytes) {
  return charge(decoded_, bytes, kMaxDocumentDecoded, kDecodedExceeded);
}

Status DocumentBudget::charge_walked(std::size_t bytes) {
  return charge(walked_, bytes, kMaxDocumentWalked, "the document's content with its forms exceeds 2 GiB");
}

Status DocumentBudget::charge_form_draw() {
  return charge(form_draws_, 1, kMaxDocumentFormDraws, "the document draws more than 1048576 forms");
}

Status DocumentBudget::charge_text(std::size_t bytes) {
  return charge(text_, bytes, kMaxDocumentText, kTextExceeded);
}

Status DocumentBudget::charge_font_codes(std::size_t codes) {
  return charge(font_codes_, codes, kMaxDocumentFontCodes, "the document's fonts map more than 4194304 codes");
}

}  // namespace orvane::pdf_text
