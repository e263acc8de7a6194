#pragma once
// The decoding of one line of a streamed answer, the hottest decode of the server: one per
// piece. Most lines have one plain shape, which is read straight from the parser's events
// without building a document; any other line is decoded by the general reader, so that
// every line decodes exactly as wire::Decode decodes it.
#include <expected>
#include <string>
#include <string_view>

#include "types/upstream.hpp"

namespace chat {

std::expected<void, std::string> DecodeStreamChunk(std::string_view json, types::ApiResponse& out);

namespace detail {
// The direct path alone: false when the line is not of the plain shape (out is then
// unspecified). For tests and the fuzz target, which hold it to the general reader.
bool DecodePlainChunk(std::string_view json, types::ApiResponse& out);
}  // namespace detail

}  // namespace chat
