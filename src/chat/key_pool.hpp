#pragma once
// The key a request goes out with: the user's own, else one of the shared pool, the rows
// of the key table that belong to no user.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/texts.hpp"

namespace store {
class Batch;
class Mysql;
namespace detail {
struct BatchOutcome;
}
}  // namespace store
namespace vo {
struct User;
}

namespace chat {

using types::text::kNoAvailableKey;

struct ChosenKey {
  std::string value;
  uint64_t pool_id = 0;  // the pool row; 0 for the user's own key
  std::string provider;  // the provider whose pool it came from
};

// The provider a key belongs to is its name; the default provider, the "chat" row's
// address, has the empty name.
inline constexpr std::string_view kDefaultProvider = "";

// For the default provider the user's own key when set. Otherwise the provider's least
// recently used pool key (lowest id among equals) that is not in `skip`, marked as used now.
boost::asio::awaitable<std::expected<ChosenKey, std::string>> ChooseKey(
    store::Mysql& db, const vo::User& user, const std::vector<uint64_t>& skip,
    std::string_view provider);

// For a prompt's start, after its call is taken: the choice of ChooseKey for a user without
// a key of their own (any user, for a provider other than the default), made only when the
// call under `call_token` was taken. Returns the place in the batch of the statement that
// reads the chosen key.
size_t AddPoolKeyChoice(store::Batch& batch, uint64_t user_id, const std::string& call_token,
                        int64_t now, std::string_view provider);
// The key that choice took, if it took one.
std::optional<ChosenKey> PoolKeyChosen(store::detail::BatchOutcome& outcome, size_t at,
                                       std::string_view provider);

// Every stored row of the provider holding this key, whoever owns it.
boost::asio::awaitable<void> RemoveKey(store::Mysql& db, const std::string& key,
                                       std::string_view provider);

}  // namespace chat
