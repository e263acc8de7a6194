/*
 * Lets an administrator page through the stored keys and change single keys or accounts by id.
 * Each handler checks the mark first, then decodes its small request struct, makes one database
 * call and answers from what the database holds afterwards. The account actions share AnswerUser,
 * which reads the row again, so the caller sees the stored result and not an echo of the request.
 * Helpers that return false have already written the error envelope, and the handler must then
 * return without writing another.
 */
#include "handler/admin_ops_handler.hpp"

#include <boost/describe/class.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "handler/admin_mark.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "handler/user_records.hpp"
#include "http/bind.hpp"
#include "logger/logger.hpp"
#include "store/model/pool_key.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/page.hpp"
#include "types/texts.hpp"
#include "utils/string.hpp"

namespace handler {
namespace {

// Calls added in one step; beyond it a typing slip rather than a wish.
constexpr int64_t kMaxCallsStep = 1'000'000'000;

// The form in which a key leaves the server. Value holds the masked text, never the stored key.
struct KeyView {
  uint64_t Id = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  uint64_t UserId = 0;
  std::string Value;
  int64_t LastUsedAt = 0;
  bool Enabled = true;
  int64_t Uses = 0;
  std::string Provider;
};
// Boost.Describe reports only the members named here, so a new member must be added to this list
// as well as to the struct.
BOOST_DESCRIBE_STRUCT(KeyView, (),
                      (Id, CreatedAt, UpdatedAt, UserId, Value, LastUsedAt, Enabled, Uses,
                       Provider))

struct IdAsk {
  uint64_t Id = 0;
};
BOOST_DESCRIBE_STRUCT(IdAsk, (), (Id))

struct KeyEnableAsk {
  uint64_t Id = 0;
  // Optional, so that a body without the field can be told from one that says false; a plain bool
  // would turn a forgotten field into a disabled key.
  std::optional<bool> Enabled;
};
BOOST_DESCRIBE_STRUCT(KeyEnableAsk, (), (Id, Enabled))

struct StatusAsk {
  uint64_t Id = 0;
  std::optional<bool> Status;
};
BOOST_DESCRIBE_STRUCT(StatusAsk, (), (Id, Status))

struct CallsAsk {
  uint64_t Id = 0;
  // Signed: a negative number takes calls away. The default 0 is refused by UserCalls, so a body
  // without the field changes nothing.
  int64_t Add = 0;
};
BOOST_DESCRIBE_STRUCT(CallsAsk, (), (Id, Add))

struct ExpiryAsk {
  uint64_t Id = 0;
  // Optional because 0 is a meaningful value, no expiry: a forgotten field must not lift an
  // account's limit.
  std::optional<int64_t> ExpiredTime;
};
BOOST_DESCRIBE_STRUCT(ExpiryAsk, (), (Id, ExpiredTime))

KeyView View(const model::PoolKey& key) {
  // The values are matched to KeyView by position. Two neighbours of the same type, such as the
  // two times, could be swapped without a compile error, so keep the order of the struct.
  return KeyView{key.Id,
                 types::UnixSeconds(key.CreatedAt),
                 types::UnixSeconds(key.UpdatedAt),
                 key.UserId,
                 utils::MaskKey(key.Value),
                 key.LastUsedAt,
                 key.Enabled,
                 key.Uses,
                 key.Provider};
}

// Works for each request struct with an Id member. An Id of 0, which is also the default, is
// refused here, so the handlers below can put ask.Id into their conditions without a further
// check.
template <class T>
bool Decode(http::Context& ctx, T& ask) {
  if (http::BindJSON(ctx, ask) && ask.Id != 0) return true;
  resp::ERROR(ctx, types::text::kBadParams);
  return false;
}

}  // namespace

boost::asio::awaitable<void> AdminOpsHandler::KeyList(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  int64_t page = param::GetInt(ctx, "page", 1);
  int64_t page_size = param::GetInt(ctx, "page_size", 20);
  if (page < 1) page = 1;
  // A size outside 1 to 1000 falls back to 20 and is not cut to the nearest limit: 5000 gives 20
  // rows, not 1000. This also keeps the cast to an unsigned limit below from seeing a negative
  // number.
  if (page_size < 1 || page_size > 1000) page_size = 20;
  auto total = co_await db_->Count<model::PoolKey>();
  // The fixed order keeps pages from overlapping, as MySQL promises no order without one. The
  // count and the rows come from two queries, so a key added between them may show in only one.
  auto rows = co_await db_->Find<model::PoolKey>(store::Query()
                                                     .Order("id ASC")
                                                     .Limit(static_cast<uint64_t>(page_size))
                                                     .Offset(param::PageOffset(page, page_size)));
  // Either query failing fails the whole answer: an empty page would look like an empty pool.
  if (!total || !rows) {
    resp::ERROR(ctx, types::text::kOperationFailed);
    co_return;
  }
  std::vector<KeyView> items;
  items.reserve(rows->size());
  for (const auto& row : *rows) items.push_back(View(row));
  resp::SUCCESS(ctx, vo::NewPage(*total, page, page_size, items));
}

boost::asio::awaitable<void> AdminOpsHandler::KeyRemove(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  IdAsk ask;
  if (!Decode(ctx, ask)) co_return;
  // The number of deleted rows tells the outcomes apart: an error is a failed operation, 0 means
  // no row had this id, as when the same removal is sent twice.
  auto removed = co_await db_->Delete<model::PoolKey>("id = ?", {ask.Id});
  if (!removed)
    resp::ERROR(ctx, types::text::kOperationFailed);
  else if (*removed == 0)
    resp::ERROR(ctx, types::text::kNoSuchKey);
  else
    resp::SUCCESS(ctx);
}

boost::asio::awaitable<void> AdminOpsHandler::KeyEnable(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  KeyEnableAsk ask;
  if (!Decode(ctx, ask)) co_return;
  if (!ask.Enabled) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto set =
      co_await db_->UpdateColumn<model::PoolKey>("id = ?", {ask.Id}, "enabled", *ask.Enabled);
  if (!set) {
    resp::ERROR(ctx, types::text::kOperationFailed);
    co_return;
  }
  // No row changed means gone or already so: the read tells which.
  auto row = co_await db_->FirstById<model::PoolKey>(ask.Id);
  if (!row)
    resp::ERROR(ctx,
                row.error().not_found ? types::text::kNoSuchKey : types::text::kOperationFailed);
  else
    resp::SUCCESS(ctx, View(*row));
}

namespace {

// The account as the user list shows it, after a change.
boost::asio::awaitable<void> AnswerUser(http::Context& ctx, store::Mysql& db, uint64_t id) {
  // A missing account is noticed here and not at the update, since the callers test only whether
  // their update ran. An id without a row therefore ends in the no-such-user answer.
  auto row = co_await db.FirstById<model::User>(id);
  if (!row) {
    resp::ERROR(ctx,
                row.error().not_found ? types::text::kNoSuchUser : types::text::kOperationFailed);
    co_return;
  }
  vo::User view = user::View(*row);
  // The view carries the account's chat settings, including the user's own key; it is emptied so
  // that the administrator's answer does not contain it.
  view.ChatConfig.ApiKey.clear();
  resp::SUCCESS(ctx, view);
}

}  // namespace

boost::asio::awaitable<void> AdminOpsHandler::UserStatus(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  StatusAsk ask;
  if (!Decode(ctx, ask)) co_return;
  if (!ask.Status) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto set = co_await db_->UpdateColumn<model::User>("id = ?", {ask.Id}, "status", *ask.Status);
  if (!set) {
    resp::ERROR(ctx, types::text::kOperationFailed);
    co_return;
  }
  LOG_INFOF("administrator set the status of user {} to {}", ask.Id, *ask.Status);
  co_await AnswerUser(ctx, *db_, ask.Id);
}

boost::asio::awaitable<void> AdminOpsHandler::UserCalls(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  CallsAsk ask;
  if (!Decode(ctx, ask)) co_return;
  // Accepts steps from -1,000,000,000 to 1,000,000,000 except 0, both ends included. The floor at
  // 0 is kept by the update: with 3 calls left, adding -5 gives GREATEST(-2, 0), so 0 is stored.
  if (ask.Add == 0 || ask.Add > kMaxCallsStep || ask.Add < -kMaxCallsStep) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  // One expression in the database, so that calls used meanwhile are not lost.
  auto set = co_await db_->UpdateColumn<model::User>(
      "id = ?", {ask.Id}, "calls", store::Expr{"GREATEST(calls + ?, 0)", {ask.Add}});
  if (!set) {
    resp::ERROR(ctx, types::text::kOperationFailed);
    co_return;
  }
  LOG_INFOF("administrator added {} calls to user {}", ask.Add, ask.Id);
  co_await AnswerUser(ctx, *db_, ask.Id);
}

boost::asio::awaitable<void> AdminOpsHandler::UserExpiry(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  ExpiryAsk ask;
  if (!Decode(ctx, ask)) co_return;
  // 0 passes and a negative time does not. A time already past is accepted too, as nothing here
  // compares it with the clock.
  if (!ask.ExpiredTime || *ask.ExpiredTime < 0) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto set =
      co_await db_->UpdateColumn<model::User>("id = ?", {ask.Id}, "expired_time", *ask.ExpiredTime);
  if (!set) {
    resp::ERROR(ctx, types::text::kOperationFailed);
    co_return;
  }
  LOG_INFOF("administrator set the expiry of user {} to {}", ask.Id, *ask.ExpiredTime);
  co_await AnswerUser(ctx, *db_, ask.Id);
}

// The routes keep a reference to h, not a copy, so the handler must live as long as the engine can
// still call them.
void RegisterAdminOpsRoutes(http::Engine& engine, AdminOpsHandler& h) {
  auto group = engine.Group("/api/admin/");
  group.GET("apikey/list", [&h](http::Context& c) { return h.KeyList(c); });
  group.POST("apikey/remove", [&h](http::Context& c) { return h.KeyRemove(c); });
  group.POST("apikey/enable", [&h](http::Context& c) { return h.KeyEnable(c); });
  group.POST("user/status", [&h](http::Context& c) { return h.UserStatus(c); });
  group.POST("user/calls", [&h](http::Context& c) { return h.UserCalls(c); });
  group.POST("user/expiry", [&h](http::Context& c) { return h.UserExpiry(c); });
}

}  // namespace handler
