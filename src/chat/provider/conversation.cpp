#include "chat/provider/conversation.hpp"

namespace chat::provider {

namespace {
constexpr std::string_view kJoint = "\n\n";
}

Turns SplitSystem(const std::vector<types::Message>& messages) {
  Turns out;
  for (const auto& m : messages) {
    if (m.Role == "system") {
      if (!out.system.empty()) out.system += kJoint;
      out.system += m.Content;
      continue;
    }
    // Any other role a stored context may hold is the user's side.
    const std::string role = m.Role == "assistant" ? "assistant" : "user";
    if (!out.turns.empty() && out.turns.back().Role == role) {
      out.turns.back().Content += kJoint;
      out.turns.back().Content += m.Content;
      continue;
    }
    out.turns.push_back({role, m.Content});
  }
  return out;
}

}  // namespace chat::provider
