#pragma once
// One upstream completion request: the request body and headers, the send.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "chat/upstream/cancellation.hpp"
#include "chat/upstream/request.hpp"
#include "chat/upstream/response.hpp"

namespace chat {

struct Services;

using UpstreamResult = std::expected<std::unique_ptr<UpstreamResponse>, RequestError>;

// Posts the encoded request body with the given key and resolves once the answer's
// headers are in, whatever its status. A cancel before the headers reads as cancelled.
boost::asio::awaitable<UpstreamResult> doRequest(const Services& services,
                                                 std::shared_ptr<Cancellation> cancel,
                                                 const std::string& key, const std::string& model,
                                                 std::string body);

}  // namespace chat
