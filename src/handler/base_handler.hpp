#pragma once
#include "chat/registry.hpp"
#include "types/app_config.hpp"

namespace handler {

// The part every handler object shares; both outlive it.
struct BaseHandler {
  chat::Registry& registry_;
  const types::AppConfig& config_;
};

}  // namespace handler
