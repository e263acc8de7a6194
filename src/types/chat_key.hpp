#pragma once
// Whose chat: a chat id is chosen by the browser, so only the user and the id together
// name one conversation.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace types {

struct ChatKey {
  uint64_t user = 0;
  std::string chat;
  bool operator==(const ChatKey&) const = default;
};

struct ChatKeyHash {
  size_t operator()(const ChatKey& key) const noexcept {
    const size_t h = std::hash<std::string>{}(key.chat);
    return h ^ (std::hash<uint64_t>{}(key.user) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

}  // namespace types
