#pragma once
// The key a request goes out with: the user's own, else one of the shared pool, the rows
// of the key table that belong to no user.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "types/texts.hpp"

namespace store {
class Mysql;
}
namespace vo {
struct User;
}

namespace chat {

using types::text::kNoAvailableKey;

struct ChosenKey {
  std::string value;
  uint64_t pool_id = 0;  // the pool row; 0 for the user's own key
};

// The provider a key belongs to is its name; the default provider, the "chat" row's
// address, has the empty name.
inline constexpr std::string_view kDefaultProvider = "";

// For the default provider the user's own key when set. Otherwise the provider's least
// recently used pool key (lowest id among equals) that is not in `skip`, marked as used now.
boost::asio::awaitable<std::expected<ChosenKey, std::string>> ChooseKey(
    store::Mysql& db, const vo::User& user, const std::vector<uint64_t>& skip,
    std::string_view provider);

// Every stored row of the provider holding this key, whoever owns it.
boost::asio::awaitable<void> RemoveKey(store::Mysql& db, const std::string& key,
                                       std::string_view provider);

}  // namespace chat
