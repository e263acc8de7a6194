#pragma once
// The standard line logger of the entry: "YYYY/MM/DD HH:MM:SS text" on standard error.
#include <string_view>

namespace stdlog {
void Print(std::string_view text);
[[noreturn]] void Fatal(std::string_view text);
}  // namespace stdlog
