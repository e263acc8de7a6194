#include <boost/describe/class.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "handler/session_keys.hpp"
#include "handler/user_handler.hpp"
#include "handler/user_records.hpp"
#include "http/bind.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"
#include "store/mysql/mysql.hpp"
#include "types/time.hpp"
#include "utils/login_throttle.hpp"
#include "utils/password.hpp"
#include "utils/region/locate_ip.hpp"
#include "utils/string.hpp"

namespace handler {
namespace {

// A granted role in the login reply.
struct Item {
  std::string Name;
  std::string Key;
  std::string Icon;
  static constexpr bool kJsonFieldNames = true;
};
BOOST_DESCRIBE_STRUCT(Item, (), (Name, Key, Icon))

// The login reply; the front end reads these exact keys, mixed styles included.
struct LoginReply {
  std::string session_id;
  uint64_t id = 0;
  std::string nickname;
  std::string avatar;
  std::string username;
  int64_t tokens = 0;
  int64_t calls = 0;
  int64_t expiredTime = 0;
  std::optional<std::vector<Item>> chatRoles;
  std::string api_key;
  std::string model;
  float temperature = 0;
  int64_t max_tokens = 0;
  bool enable_context = false;
  bool enable_history = false;
  static constexpr bool kJsonFieldNames = true;
};
BOOST_DESCRIBE_STRUCT(LoginReply, (),
                      (session_id, id, nickname, avatar, username, tokens, calls, expiredTime,
                       chatRoles, api_key, model, temperature, max_tokens, enable_context,
                       enable_history))

// The roles named by the user's stored grant, in the database's order; none when the
// grant does not decode or the roles cannot be read.
boost::asio::awaitable<std::optional<std::vector<Item>>> GrantedRoles(store::Mysql& db,
                                                                      const std::string& text) {
  std::map<std::string, int64_t> grant;
  if (!JsonDecode(text, grant)) co_return std::nullopt;
  std::vector<Item> items;
  if (grant.empty()) co_return items;
  std::vector<std::string> keys;
  keys.reserve(grant.size());
  for (const auto& entry : grant) keys.push_back(entry.first);
  auto roles = co_await db.Find<model::ChatRole>("marker IN ?", {std::move(keys)});
  if (!roles) co_return std::nullopt;
  items.reserve(roles->size());
  for (auto& role : *roles)
    items.push_back(Item{std::move(role.Name), std::move(role.Key), std::move(role.Icon)});
  co_return items;
}

}  // namespace

boost::asio::awaitable<void> UserHandler::Login(http::Context& ctx) {
  user::Credentials body;
  if (!http::BindJSON(ctx, body)) {
    resp::ERROR(ctx, "非法参数或参数解析失败");
    co_return;
  }
  const std::string ip = ctx.ClientIP();
  auto& attempts = *shared_.login_attempts;
  if (auto locked = co_await attempts.Locked(body.Username, ip); !locked || *locked) {
    if (!locked) LOG_ERROR("login attempts not read: ", locked.error());
    resp::ERROR(ctx, locked ? utils::kTooManyLoginAttempts : kSessionsUnavailable);
    co_return;
  }
  auto found = co_await db_->First<model::User>("username = ?", {body.Username});
  if (!found) {
    if (!found.error().not_found) {
      resp::ERROR(ctx, kDatabaseUnavailable);
      co_return;
    }
    if (auto counted = co_await attempts.Failed(body.Username, ip); !counted)
      LOG_ERROR("failed login not counted: ", counted.error());
    resp::ERROR(ctx, "用户名不存在");
    co_return;
  }
  model::User& row = *found;
  // The stored name is the account's own key: other spellings the database matches
  // (letter case, trailing blanks) count against the same account.
  if (auto locked = co_await attempts.Locked(row.Username, ip); !locked || *locked) {
    if (!locked) LOG_ERROR("login attempts not read: ", locked.error());
    resp::ERROR(ctx, locked ? utils::kTooManyLoginAttempts : kSessionsUnavailable);
    co_return;
  }
  auto check = co_await utils::CheckPasswordOffThread(body.Password, row.Password, row.Salt);
  if (check == utils::PasswordCheck::Mismatch) {
    if (auto counted = co_await attempts.Failed(row.Username, ip); !counted)
      LOG_ERROR("failed login not counted: ", counted.error());
    resp::ERROR(ctx, "用户名或密码错误");
    co_return;
  }
  if (auto cleared = co_await attempts.Succeeded(row.Username); !cleared)
    LOG_ERROR("login failures not cleared: ", cleared.error());

  row.LastLoginIp = ip;
  row.LastLoginAt = types::NowSeconds();
  std::vector<std::string_view> columns{"LastLoginIp", "LastLoginAt"};
  if (check == utils::PasswordCheck::MatchOutdated) {
    // Rewritten in the current form while the password is at hand; a failure leaves
    // the old form, which still verifies.
    if (auto hashed = co_await utils::HashPasswordOffThread(body.Password)) {
      row.Password = std::move(*hashed);
      row.Salt.clear();
      columns.insert(columns.end(), {"Password", "Salt"});
    } else {
      LOG_ERROR(hashed.error());
    }
  }
  (void)co_await db_->Updates(row, store::Fields(std::move(columns)));

  // The chat session first: without it no chat socket opens, so a login whose session is
  // not kept is told as a failure before the cookie login is set.
  const std::string session_id = utils::RandString(42);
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
  ctx.SetHeader(kSessionIdHeader, session_id);
  if (auto saved = SetLoginUser(ctx, row.Id); !saved) {
    LOG_ERROR("Error for save session: ", saved.error());
    // Without its cookie login the chat session can open no socket: it goes now rather than
    // at its expiry (never, in one-instance mode).
    if (auto removed = co_await shared_.sessions->Remove(session_id); !removed)
      LOG_ERROR("chat session not removed: ", removed.error());
    resp::ERROR(ctx, "保存会话失败");
    co_return;
  }

  LoginReply reply;
  reply.chatRoles = co_await GrantedRoles(*db_, row.ChatRoles);

  model::UserLoginLog entry;
  entry.UserId = row.Id;
  entry.Username = row.Username;
  entry.LoginIp = ip;
  entry.LoginAddress = searcher_ ? utils::LocateIp(*searcher_, ip) : std::string();
  (void)co_await db_->Create(entry);

  types::ChatConfig settings;
  if (auto decoded = JsonDecode(row.ChatConfig, settings); !decoded) {
    resp::ERROR(ctx, decoded.error());
    co_return;
  }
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
  resp::SUCCESS(ctx, reply);
}

}  // namespace handler
