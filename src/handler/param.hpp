#pragma once
// Query parameter readers.
#include <cstdint>
#include <string>
#include <string_view>

#include "http/context.hpp"

namespace param {

// The first value, trimmed of white space; empty when absent.
std::string GetTrim(const http::Context& ctx, std::string_view name);

// The first value as a decimal int64 (optional sign, digits only); the default when
// absent, empty, malformed or out of range.
int64_t GetInt(const http::Context& ctx, std::string_view name, int64_t fallback);

// Rows to skip before a page (page and page_size at least 1); past any table when the
// product does not fit.
uint64_t PageOffset(int64_t page, int64_t page_size);

// The parsing rule of GetInt on its own.
bool ParseInt(std::string_view text, int64_t& out);

}  // namespace param
