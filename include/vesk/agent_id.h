// An agent's id, checked once where it enters from outside (an option, a hook, a directory
// name): one or more of A-Z a-z 0-9 _ -, so always one path element and safe after a branch
// prefix. Code that holds an AgentId need not check it again.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

class AgentId {
 public:
  // The id `text` names; nullopt when it is not one (is_valid_id).
  static std::optional<AgentId> from_text(std::string_view text);

  const std::string& text() const { return text_; }

  auto operator<=>(const AgentId&) const = default;

 private:
  explicit AgentId(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace vesk
