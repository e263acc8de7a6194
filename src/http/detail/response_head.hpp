#pragma once
// The status line and header block of an answer, written by hand: the engine adds
// Server, Date, Content-Length and Connection itself.
#include <cstddef>
#include <string>

#include "http/detail/exchange.hpp"

namespace http::detail {

// Appends "HTTP/1.x code reason\r\n", the answer's fields (CR and LF in values turned
// into blanks, so no value can start a header of its own), the engine's fields and
// the blank line.
void AppendResponseHead(std::string& out, const bhttp::response<bhttp::string_body>& res,
                        std::size_t content_length, bool keep_alive);

}  // namespace http::detail
