#pragma once
#include "core/app_server.hpp"
#include "types/app_config.hpp"

namespace handler {

// The part every handler object shares.
struct BaseHandler {
  core::AppServer& app;
  const types::AppConfig& config;
};

}  // namespace handler
