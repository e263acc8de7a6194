#pragma once
// The bytes of an HTTP/1.1 request as it goes out on a connection of our own.
#include <expected>
#include <string>

#include "chat/upstream/request.hpp"

namespace chat::http1 {

// The head (origin-form target, Host, the request's headers, Content-Length for a body)
// followed by the body. No Accept-Encoding: the answer is read as it streams, uncompressed.
std::expected<std::string, std::string> WriteRequest(const UpstreamRequest& request);

}  // namespace chat::http1
