#pragma once
// Token counts an upstream reported for an exchange.
#include <cstdint>
#include <optional>

namespace chat::provider {

struct Usage {
  std::optional<int64_t> prompt;
  std::optional<int64_t> reply;
  void Merge(const Usage& later) {
    if (later.prompt) prompt = later.prompt;
    if (later.reply) reply = later.reply;
  }
};

}  // namespace chat::provider
