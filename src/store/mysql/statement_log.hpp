#pragma once
// The layer's own statement log on standard output: failed statements (a missing first row
// included) and slow ones at warning level; every statement at info level.
#include <chrono>
#include <source_location>
#include <string_view>

#include "store/mysql/db_config.hpp"

namespace store::detail {

void LogStatement(const DbConfig& config, const std::source_location& caller, std::string_view sql,
                  std::chrono::steady_clock::duration elapsed, int64_t rows,
                  const std::string* error);

// A statement the layer would not build (a programming error at the call site).
void LogRefused(const DbConfig& config, const std::source_location& caller, std::string_view what,
                std::string_view error);

}  // namespace store::detail
