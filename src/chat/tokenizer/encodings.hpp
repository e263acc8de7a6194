#pragma once
// The built-in encodings by name: cl100k_base, o200k_base, p50k_base, p50k_edit,
// r50k_base.
#include <expected>
#include <string>
#include <string_view>

#include "chat/tokenizer/encoding.hpp"

namespace chat::tokenizer {

// Loads the encoding on its first request (once, whichever thread asks first) and
// returns the same instance afterwards. The error text for a name that is not built
// in is "getEncoding: Unknown encoding: <name>".
std::expected<const Encoding*, std::string> GetEncoding(std::string_view name);

}  // namespace chat::tokenizer
