#pragma once
// One prompt of one chat socket, from the account checks to the recorded answer.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

class WsClient;
namespace model {
struct ChatRole;
}
namespace types {
struct ChatSession;
}

namespace chat {

class Cancellation;
struct Services;

// Every outcome the user should hear of is sent as a notice. An error means the prompt
// did not end as it should: the reading task logs it and sends no "end" frame. The prompt
// is taken, not copied: an answered one ends up in the chat's stored context.
boost::asio::awaitable<std::expected<void, std::string>> sendMessage(
    const Services& services, std::shared_ptr<Cancellation> cancel,
    const types::ChatSession& session, const model::ChatRole& role, std::string prompt,
    WsClient& client);

}  // namespace chat
