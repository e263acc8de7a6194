#pragma once
// One upstream completion request: key choice, the request body and headers, the send.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "chat/upstream/cancellation.hpp"
#include "chat/upstream/request.hpp"
#include "chat/upstream/response.hpp"

namespace types {
struct ApiRequest;
}
namespace vo {
struct User;
}

namespace chat {

struct Services;

using UpstreamResult = std::expected<std::unique_ptr<UpstreamResponse>, RequestError>;

// Sends the request with the user's own key, else the least recently used pool key, and
// resolves once the answer's headers are in, whatever its status. used_key receives the
// key the request went out with. A cancel before the headers reads as cancelled.
boost::asio::awaitable<UpstreamResult> doRequest(const Services& services,
                                                 std::shared_ptr<Cancellation> cancel,
                                                 const vo::User& user, std::string& used_key,
                                                 const types::ApiRequest& request);

}  // namespace chat
