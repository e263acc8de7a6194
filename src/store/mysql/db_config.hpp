#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace store {

enum class LogLevel { Silent, Warn, Info };

// Settings of the database layer itself (not of the connection).
struct DbConfig {
  LogLevel log_level = LogLevel::Warn;  // Warn: failed and slow statements; Info: every one
  std::chrono::milliseconds slow_threshold{200};
};

DbConfig NewDbConfig();

// "LastUsedAt" -> "last_used_at", "HTTPServer" -> "http_server".
std::string SnakeCase(std::string_view name);

}  // namespace store
