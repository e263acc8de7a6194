#pragma once
// A chat-completions message list in the shape of the services that keep the system
// prompt apart and want the two sides to take turns.
#include <string>
#include <vector>

#include "types/message.hpp"

namespace chat::provider {

struct Turns {
  std::string system;                 // every "system" message, in order, joined by blank lines
  std::vector<types::Message> turns;  // "user" and "assistant" only, neighbours of one side joined
};

Turns SplitSystem(const std::vector<types::Message>& messages);

}  // namespace chat::provider
