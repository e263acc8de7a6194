/*
 * Stores new upstream keys and lists the stored ones with their values masked. One table serves
 * two kinds of key, told apart by the owner: 0 marks the shared pool, another number the user who
 * added the key. Add settles the owner first, because the rule for providers depends on it, then
 * checks the provider and creates the row. Keys leave through MaskKey in both handlers.
 */
#include "handler/api_key_handler.hpp"

#include <boost/describe/class.hpp>
#include <limits>
#include <string>
#include <vector>

#include "chat/provider/providers.hpp"
#include "handler/admin_mark.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "store/model/pool_key.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/page.hpp"
#include "store/vo/view_of.hpp"
#include "types/providers.hpp"
#include "types/texts.hpp"
#include "utils/string.hpp"

namespace handler {
namespace {

struct KeyAdd {
  std::string Key;
  std::string Provider;  // empty: the default provider
};
BOOST_DESCRIBE_STRUCT(KeyAdd, (), (Key, Provider))

// Whether the stored providers row names the provider.
boost::asio::awaitable<bool> ProviderExists(store::Mysql& db, const std::string& name) {
  // Read from the database at each call, so a change to the providers row counts at once. A
  // missing row, a failed read and text that does not parse all count as the provider not being
  // named.
  auto row = co_await db.First<model::Config>("marker", {std::string(types::kProvidersKey)});
  if (!row) co_return false;
  auto providers = chat::provider::ParseProviders(row->Config);
  if (!providers) co_return false;
  for (const auto& p : *providers)
    if (p.Name == name) co_return true;
  co_return false;
}

vo::ApiKey View(const model::ApiKey& key) {
  auto view = vo::ViewOf<vo::ApiKey>(key, vo::BaseMembers::IdAndTimes);
  // ViewOf fills the view from the record first; the masked text must be set after it, or the full
  // key would stay in the list.
  view.Value = utils::MaskKey(key.Value);
  return view;
}

}  // namespace

boost::asio::awaitable<void> ApiKeyHandler::Add(http::Context& ctx) {
  // The administrator fills the shared pool; a user can only store a key of their own.
  uint64_t owner = 0;
  // The mark is tested first, so an administrator needs no user account here and the owner stays
  // 0. Otherwise RequireLogin must yield a user, whose id becomes the owner.
  if (!IsAdmin(ctx)) {
    auto user = co_await RequireLogin(ctx, *db_);
    if (!user) co_return;
    owner = user->Id;
  }
  KeyAdd body;
  if (!http::BindJSON(ctx, body)) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  // Only the pool has keys of other providers: a user's own key is the default provider's.
  if (!body.Provider.empty() && (owner != 0 || !co_await ProviderExists(*db_, body.Provider))) {
    resp::ERROR(ctx, types::text::kNoSuchProvider);
    co_return;
  }
  model::PoolKey stored;
  stored.UserId = owner;
  stored.Value = std::move(body.Key);
  stored.Provider = std::move(body.Provider);
  if (auto created = co_await db_->Create(stored); !created) {
    resp::ERROR(ctx, types::text::kOperationFailed);
    co_return;
  }
  model::ApiKey key;
  // Read after Create, since this handler never sets the id or the times itself. The answer is
  // built as an ApiKey, copied member by member, and leaves out the provider.
  key.Id = stored.Id;
  key.CreatedAt = stored.CreatedAt;
  key.UpdatedAt = stored.UpdatedAt;
  key.UserId = stored.UserId;
  key.Value = std::move(stored.Value);
  key.LastUsedAt = stored.LastUsedAt;
  // The sender knows the key; the answer need not carry it again.
  key.Value = utils::MaskKey(key.Value);
  resp::SUCCESS(ctx, key);
}

boost::asio::awaitable<void> ApiKeyHandler::List(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  int64_t page = param::GetInt(ctx, "page", 1);
  int64_t page_size = param::GetInt(ctx, "page_size", 20);
  // A page below 1 counts as page 1 and a size below 1 as 20, so neither the limit nor the offset
  // starts from a negative number.
  if (page < 1) page = 1;
  if (page_size < 1) page_size = 20;

  auto total = co_await db_->Count<model::ApiKey>();
  auto rows = co_await db_->Find<model::ApiKey>(store::Query()
                                                    .Limit(static_cast<uint64_t>(page_size))
                                                    .Offset(param::PageOffset(page, page_size)));

  std::vector<vo::ApiKey> items;
  if (rows) {
    items.reserve(rows->size());
    for (const auto& row : *rows) items.push_back(View(row));
  }
  resp::SUCCESS(ctx, vo::NewPage(total.value_or(0), page, page_size, items));
}

}  // namespace handler
