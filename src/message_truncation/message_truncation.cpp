#include "message_truncation/message_truncation.hpp"

#include "mirel_tokenizer/mirel_tokenizer.hpp"

namespace orvane::message_truncation {
namespace {

namespace tok = orvane::mirel_tokenizer;

constexpr std::string_view kOmitted = "omit";

bool is_tool_output(Role role) { return role == Role::tool || role == Role::function; }

// Messages, their current texts and token counts while the history is cut.
class History {
 public:
  explicit History(std::span<const Message> messages) : messages_(messages) {
    new_texts_.resize(messages.size());
    counts_.reserve(messages.size());
    for (const Message& message : messages) counts_.push_back(tok::count_tokens(message.text));
  }

  Role role(std::size_t i) const { return messages_[i].role; }
  std::uint64_t count(std::size_t i) const { return counts_[i]; }
  std::size_t size() const { return messages_.size(); }

  std::string_view text(std::size_t i) const {
    return new_texts_[i] ? std::string_view(*new_texts_[i]) : messages_[i].text;
  }

  void omit(std::size_t i) {
    new_texts_[i] = std::string(kOmitted);
    counts_[i] = 0;
  }

  void cut(std::size_t i, std::uint64_t tokens) {
    new_texts_[i] = tok::truncate_text(text(i), tokens, true);
    counts_[i] = tokens;
  }

  KeptMessage kept(std::size_t i) { return {i, std::move(new_texts_[i])}; }

 private:
  std::span<const Message> messages_;
  std::vector<std::optional<std::string>> new_texts_;
  std::vector<std::uint64_t> counts_;
};

using Positions = std::vector<std::size_t>;

// Splits a turn into groups: tool outputs join the last group, an assistant (or user) message
// joins a group that ends with the same role, anything else opens a group.
std::vector<Positions> groups_of(const History& history, const Positions& turn) {
  std::vector<Positions> groups;
  for (std::size_t position : turn) {
    const Role role = history.role(position);
    bool joins = false;
    if (!groups.empty()) {
      const Role last = history.role(groups.back().back());
      joins = is_tool_output(role) ||
              ((role == Role::assistant || role == Role::user) && role == last);
    }
    if (joins) {
      groups.back().push_back(position);
    } else {
      groups.push_back({position});
    }
  }
  return groups;
}

// Takes a tool output's tokens towards the excess: omitted when it holds no more than the
// excess, else cut by the excess (which is then 0).
void spend_tool_output(History& history, std::size_t position, std::uint64_t& excess) {
  const std::uint64_t tokens = history.count(position);
  if (tokens <= excess) {
    history.omit(position);
    excess -= tokens;
  } else {
    history.cut(position, tokens - excess);
    excess = 0;
  }
}

// Shortens a turn of several messages that holds more tokens than `excess` (> 0); appends
// what the turn yields to `out`.
void shorten_turn(History& history, const Positions& turn, bool newest, std::uint64_t excess,
                  Positions& out) {
  const std::vector<Positions> groups = groups_of(history, turn);
  const Positions& first = groups.front();
  const Positions& last = groups.back();

  // Tool outputs, oldest first; the newest turn spares those of its last group.
  for (std::size_t position : turn) {
    if (newest && position >= last.front()) break;
    if (!is_tool_output(history.role(position))) continue;
    if (excess == 0) break;
    spend_tool_output(history, position, excess);
  }
  if (excess == 0) {
    out.insert(out.end(), turn.begin(), turn.end());
    return;
  }

  // Middle groups, oldest first, until one covers what is left.
  for (std::size_t g = 1; g + 1 < groups.size(); ++g) {
    std::uint64_t sum = 0;
    for (std::size_t position : groups[g]) sum += history.count(position);
    if (sum >= excess) {
      out.insert(out.end(), first.begin(), first.end());
      for (std::size_t later = g + 1; later < groups.size(); ++later) {
        out.insert(out.end(), groups[later].begin(), groups[later].end());
      }
      return;
    }
    excess -= sum;
  }

  // The last group's tool outputs, all of them, then the texts of the first and last groups.
  for (std::size_t position : last) {
    if (is_tool_output(history.role(position))) spend_tool_output(history, position, excess);
  }
  Positions kept(first);
  if (groups.size() > 1) kept.insert(kept.end(), last.begin(), last.end());
  if (excess > 0) {
    // Once started, this pass runs until a cut: a message reached after the excess is gone is
    // cut to its own length (or, when empty, omitted). Counts come from the token map, where an
    // omitted message counts 0 although "omit" itself is a token: recounting it would spend
    // budget that was already given back, and the result would exceed the budget.
    for (std::size_t position : kept) {
      const std::uint64_t tokens = history.count(position);
      if (tokens > excess) {
        history.cut(position, tokens - excess);
        break;
      }
      history.omit(position);
      excess -= tokens;
    }
  }
  out.insert(out.end(), kept.begin(), kept.end());
}

}  // namespace

Role role_of(std::string_view role) {
  if (role == "system") return Role::system;
  if (role == "user") return Role::user;
  if (role == "assistant") return Role::assistant;
  if (role == "tool") return Role::tool;
  if (role == "function") return Role::function;
  return Role::other;
}

Result<std::vector<KeptMessage>> truncate_messages(std::span<const Message> messages,
                                                   std::uint64_t max_tokens) {
  if (messages.empty()) return std::vector<KeptMessage>{};
  std::size_t systems = 0;
  for (const Message& message : messages) systems += message.role == Role::system;
  if (systems > 1) {
    return value_error("The input messages must contain no more than one system message.");
  }

  History history(messages);
  std::uint64_t budget = max_tokens;
  std::optional<std::size_t> system;
  std::vector<Positions> turns;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].role == Role::system) {
      budget = max_tokens > history.count(i) ? max_tokens - history.count(i) : 0;
      system = i;
      continue;
    }
    total += history.count(i);
    if (messages[i].role == Role::user) {
      turns.emplace_back();
    } else if (turns.empty()) {
      return value_error("The input messages must start with a user message.");
    }
    turns.back().push_back(i);
  }

  std::vector<KeptMessage> result;
  if (total <= budget) {
    for (std::size_t i = 0; i < messages.size(); ++i) result.push_back(history.kept(i));
    return result;
  }
  if (budget == 0) {
    return value_error("The input system has exceed the maximum input context length (" +
                       std::to_string(max_tokens) + " tokens)");
  }

  std::uint64_t excess = total - budget;
  Positions kept;
  if (system) kept.push_back(*system);
  for (std::size_t t = 0; t < turns.size(); ++t) {
    const Positions& turn = turns[t];
    if (excess == 0) {
      kept.insert(kept.end(), turn.begin(), turn.end());
      continue;
    }
    std::uint64_t sum = 0;
    for (std::size_t position : turn) sum += history.count(position);
    if (excess >= sum) {
      excess -= sum;
      continue;
    }
    if (turn.size() == 1) {
      history.cut(turn.front(), sum - excess);
      kept.push_back(turn.front());
    } else {
      shorten_turn(history, turn, t + 1 == turns.size(), excess, kept);
    }
    excess = 0;
  }
  result.reserve(kept.size());
  for (std::size_t position : kept) result.push_back(history.kept(position));
  return result;
}

}  // namespace orvane::message_truncation
