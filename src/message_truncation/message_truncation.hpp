// Cuts a chat history to a token budget: keeps the system message, drops whole turns from the
// oldest on, and shortens the one turn that straddles the budget (tool outputs first, then the
// middle of the turn, then the text of the remaining messages). Only message texts are counted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace orvane::message_truncation {

enum class Role { system, user, assistant, tool, function, other };

Role role_of(std::string_view role);

struct Message {
  Role role;
  std::string_view text;
};

// One kept message: its position in the input and, when it was shortened or omitted, its
// new text.
struct KeptMessage {
  std::size_t position;
  std::optional<std::string> new_text;
};

// The kept messages in result order. Errors (ValueError): more than one system message; a
// non-system message before the first user message; a budget of 0 with text to place.
Result<std::vector<KeptMessage>> truncate_messages(std::span<const Message> messages,
                                                   std::uint64_t max_tokens);

}  // namespace orvane::message_truncation
