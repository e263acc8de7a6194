#pragma once
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "types/chat_session.hpp"

namespace chat {

// The login session under an id: nullopt for none, an error when it cannot be read.
using FindSession = std::function<boost::asio::awaitable<
    std::expected<std::optional<types::ChatSession>, std::string>>(std::string session_id)>;

}  // namespace chat
