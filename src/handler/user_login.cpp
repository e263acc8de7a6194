#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "handler/login_guard.hpp"
#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "handler/session_keys.hpp"
#include "handler/user_handler.hpp"
#include "handler/user_records.hpp"
#include "http/bind.hpp"
#include "http/client_ip.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"
#include "store/json_column.hpp"
#include "store/mysql/mysql.hpp"
#include "types/texts.hpp"
#include "types/time.hpp"
#include "utils/login_throttle.hpp"
#include "utils/password.hpp"
#include "utils/region/locate_ip.hpp"
#include "utils/string.hpp"

namespace handler {
namespace {

// Enough of a user's newest logins to know the places it signs in from.
constexpr uint64_t kKnownLoginRows = 200;

// The roles named by the user's stored grant, in the database's order; none when the
// roles cannot be read.
boost::asio::awaitable<std::optional<std::vector<LoginRoleItem>>> GrantedRoles(
    store::Mysql& db, const model::User& row) {
  auto grant = store::JsonColumn<std::map<std::string, int64_t>>(row, &model::User::ChatRoles);
  std::vector<LoginRoleItem> items;
  if (grant.empty()) co_return items;
  std::vector<std::string> keys;
  keys.reserve(grant.size());
  for (const auto& entry : grant) keys.push_back(entry.first);
  auto roles = co_await db.Find<model::ChatRole>("marker IN ?", {std::move(keys)});
  if (!roles) co_return std::nullopt;
  items.reserve(roles->size());
  for (auto& role : *roles)
    items.push_back(LoginRoleItem{std::move(role.Name), std::move(role.Key), std::move(role.Icon)});
  co_return items;
}

// Whether the user logged in from this address group before, by its newest log rows
// (read through the log's user index).
KnownAddress LoggedInBefore(store::Mysql& db, uint64_t user_id, std::string group) {
  return [&db, user_id,
          group = std::move(group)]() -> boost::asio::awaitable<std::expected<bool, std::string>> {
    auto rows = co_await db.Find<model::UserLoginLog>(
        store::Query().Where("user_id = ?", {user_id}).Order("id DESC").Limit(kKnownLoginRows));
    if (!rows) {
      LOG_ERROR("login log not read: ", rows.error().message);
      co_return std::unexpected(std::string(kDatabaseUnavailable));
    }
    for (const auto& row : *rows)
      if (http::ClientAddressGroup(row.LoginIp) == group) co_return true;
    co_return false;
  };
}

}  // namespace

boost::asio::awaitable<void> UserHandler::Login(http::Context& ctx) {
  user::Credentials body;
  if (!http::BindJSON(ctx, body) || body.Password.size() > utils::kMaxPasswordBytes) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  const std::string ip = ctx.ClientIP();
  const std::string group = http::ClientAddressGroup(ip);
  auto& attempts = *shared_.login_attempts;
  // Built before the co_await that takes them (GCC 12 mishandles temporaries there).
  const KnownAddress no_known;
  if (!co_await MayTry(ctx, attempts, body.Username, group, no_known)) co_return;
  auto found = co_await db_->First<model::User>("username = ?", {body.Username});
  if (!found) {
    if (!found.error().not_found) {
      resp::ERROR(ctx, kDatabaseUnavailable);
      co_return;
    }
    // A name that does not exist is known nowhere: an address at its limit learns
    // nothing of it.
    const KnownAddress nowhere = []() -> boost::asio::awaitable<std::expected<bool, std::string>> {
      co_return false;
    };
    if (!co_await MayTry(ctx, attempts, body.Username, group, nowhere)) co_return;
    co_await CountFailure(attempts, body.Username, group);
    resp::ERROR(ctx, types::text::kNameUnknown);
    co_return;
  }
  model::User& row = *found;
  // The stored name is the account's own key: other spellings the database matches
  // (letter case, trailing blanks) count against the same account.
  const KnownAddress known = LoggedInBefore(*db_, row.Id, group);
  if (!co_await MayTry(ctx, attempts, row.Username, group, known)) co_return;
  auto check = co_await utils::CheckPasswordOffThread(body.Password, row.Password, row.Salt);
  if (!check) {
    resp::ERROR(ctx, utils::kServerBusy);
    co_return;
  }
  if (*check == utils::PasswordCheck::Mismatch) {
    co_await CountFailure(attempts, row.Username, group);
    resp::ERROR(ctx, types::text::kWrongPassword);
    co_return;
  }
  if (auto cleared = co_await attempts.Succeeded(row.Username, group); !cleared)
    LOG_ERROR("login failures not cleared: ", cleared.error());

  row.LastLoginIp = ip;
  row.LastLoginAt = types::NowSeconds();
  std::vector<std::string_view> columns{"LastLoginIp", "LastLoginAt"};
  if (*check == utils::PasswordCheck::MatchOutdated) {
    // Rewritten in the current form while the password is at hand; a failure (or a full
    // queue) leaves the old form, which still verifies.
    if (auto hashed = co_await utils::HashPasswordOffThread(body.Password)) {
      row.Password = std::move(*hashed);
      row.Salt.clear();
      columns.insert(columns.end(), {"Password", "Salt"});
    } else {
      LOG_ERROR(hashed.error().message);
    }
  }
  (void)co_await db_->Updates(row, store::Fields(std::move(columns)));

  // The whole answer is made before the login leaves a mark, so that a failure on the
  // way leaves neither a session nor a cookie behind.
  const std::string session_id = utils::RandString(42);
  LoginReply reply;
  reply.chatRoles = co_await GrantedRoles(*db_, row);
  const auto settings = store::JsonColumn<types::ChatConfig>(row, &model::User::ChatConfig);
  reply.session_id = session_id;
  reply.id = row.Id;
  reply.nickname = row.Nickname;
  reply.avatar = row.Avatar;
  reply.username = row.Username;
  reply.tokens = row.Tokens;
  reply.calls = row.Calls;
  reply.expiredTime = row.ExpiredTime;
  reply.api_key = settings.ApiKey;
  reply.model = settings.Model;
  reply.temperature = settings.Temperature;
  reply.max_tokens = settings.MaxTokens;
  reply.enable_context = settings.EnableContext;
  reply.enable_history = settings.EnableHistory;
  auto encoded = EncodeLoginReply(reply);
  if (!encoded) {
    LOG_ERROR("login answer not encoded: ", encoded.error());
    resp::ERROR(ctx, types::text::kInternal);
    co_return;
  }

  // The chat session before the cookie: without it no chat socket opens, so a login whose
  // session is not kept is told as a failure before the cookie login is set.
  types::ChatSession session;
  session.SessionId = session_id;
  session.ClientIP = ip;
  session.Username = body.Username;
  session.UserId = row.Id;
  const auto lifetime = shared_state::SessionLifetime(config_.Session);
  if (auto put = co_await shared_.sessions->Put(std::move(session), lifetime); !put) {
    LOG_ERROR("Error for save chat session: ", put.error());
    resp::ERROR(ctx, kSessionsUnavailable);
    co_return;
  }
  if (auto saved = SetLoginUser(ctx, row.Id); !saved) {
    LOG_ERROR("Error for save session: ", saved.error());
    // Without its cookie login the chat session can open no socket: it goes now rather than
    // at its expiry (never, in one-instance mode).
    if (auto removed = co_await shared_.sessions->Remove(session_id); !removed)
      LOG_ERROR("chat session not removed: ", removed.error());
    resp::ERROR(ctx, types::text::kSessionNotSaved);
    co_return;
  }
  ctx.SetHeader(kSessionIdHeader, session_id);

  model::UserLoginLog entry;
  entry.UserId = row.Id;
  entry.Username = row.Username;
  entry.LoginIp = ip;
  entry.LoginAddress = searcher_ ? utils::LocateIp(*searcher_, ip) : std::string();
  (void)co_await db_->Create(entry);

  resp::SUCCESS(ctx, wire::RawJson{std::move(*encoded)});
}

}  // namespace handler
