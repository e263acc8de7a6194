#pragma once
// The shared pool of upstream keys: the rows of the key table that belong to no user.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

namespace store {
class Mysql;
}

namespace chat {

inline constexpr std::string_view kNoAvailableKey = "no available key, please import key";

// The least recently used pool key (lowest id among equals), marked as used now.
boost::asio::awaitable<std::expected<std::string, std::string>> takePoolKey(store::Mysql& db);

// Every stored row holding this key, whoever owns it.
boost::asio::awaitable<void> removeKey(store::Mysql& db, const std::string& key);

}  // namespace chat
