#pragma once
// Text reaching the encoder is meant to be UTF-8 but is not checked upstream. Invalid
// sequences become U+FFFD, one per maximal ill-formed subpart, as a browser's or
// Node's UTF-8 decoder does, so counts match what a JavaScript caller would see.
#include <string>
#include <string_view>

namespace chat::tokenizer {

bool IsValidUtf8(std::string_view text);

std::string ReplaceInvalidUtf8(std::string_view text);

}  // namespace chat::tokenizer
