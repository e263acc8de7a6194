/*
 * Stores the chats of an uploaded JSON document as new chats of the logged-in user. Import checks
 * the body first, then the login, then reads the roles the user may have, and only then writes.
 * Choices turns those roles into a lookup from role key to role id, asked once per chat. The chats
 * and their history rows are created in one transaction, under chat ids made beforehand, and the
 * answer lists these ids in the document's order.
 */
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "handler/chat_document.hpp"
#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "logger/logger.hpp"
#include "store/json_column.hpp"
#include "store/mysql/mysql.hpp"
#include "text/search_tokens.hpp"
#include "text/utf8.hpp"
#include "types/texts.hpp"
#include "utils/string.hpp"

namespace handler {
namespace {

constexpr size_t kMostChats = 200;
constexpr size_t kMostRows = 10'000;
constexpr size_t kLongestTitle = 1000;  // bytes
constexpr size_t kLongestModel = 100;   // characters, as the column holds
constexpr size_t kLongestInstructions = 16 << 10;
// DATETIME ends with the year 9999.
constexpr int64_t kLastSecond = 253402300799;

struct ImportAnswer {
  std::vector<std::string> ChatIds;
};
BOOST_DESCRIBE_STRUCT(ImportAnswer, (), (ChatIds))

bool Valid(const document::Document& doc) {
  if (doc.Version != document::kVersion || doc.Chats.empty() || doc.Chats.size() > kMostChats)
    return false;
  size_t rows = 0;
  for (const auto& chat : doc.Chats) {
    if (chat.Title.size() > kLongestTitle || utf8::Count(chat.Model) > kLongestModel ||
        chat.Instructions.size() > kLongestInstructions || !utf8::IsValid(chat.Title))
      return false;
    // The sum runs across chats: 200 chats of 51 rows each fail at the 197th, where it reaches
    // 10,047, before that chat's rows are looked at.
    rows += chat.History.size();
    if (rows > kMostRows) return false;
    for (const auto& row : chat.History) {
      // A time of 0 passes and stands for none given; Import then puts in its own.
      if ((row.Type != "prompt" && row.Type != "reply") || row.Tokens < 0 || row.CreatedAt < 0 ||
          row.CreatedAt > kLastSecond || utf8::Count(row.Model) > kLongestModel)
        return false;
    }
  }
  return true;
}

// The role a chat of the document gets: the user's own or a granted shared one by key,
// else the first granted shared role, else the user's first own role (0: none at all).
struct RoleChoice {
  // When two usable roles share a key, emplace keeps the first, which is the one with the lower id
  // as Import reads them.
  std::map<std::string, uint64_t, std::less<>> by_key;
  // Holds the enabled roles, granted or not. Role id 0 has no entry, so Import's lookup yields an
  // empty icon for it.
  std::map<uint64_t, std::string> icon_of;  // shown beside the answers
  uint64_t fallback = 0;

  uint64_t For(std::string_view key) const {
    auto it = by_key.find(key);
    return it == by_key.end() ? fallback : it->second;
  }
};

// Depends on the order of roles, as the first match wins. With a shared role 3 not granted, an own
// role 5 and a granted shared role 8, by_key holds 5 and 8 and the fallback is 8; without that
// grant it is 5.
RoleChoice Choices(const model::User& user, const std::vector<model::ChatRole>& roles) {
  auto grants = store::JsonColumn<std::map<std::string, int64_t>>(user, &model::User::ChatRoles);
  RoleChoice choice;
  uint64_t first_own = 0;
  for (const auto& role : roles) {
    if (!role.Enable) continue;
    choice.icon_of.emplace(role.Id, role.Icon);
    if (role.UserId == 0 && grants.contains(role.Key)) {
      choice.by_key.emplace(role.Key, role.Id);
      if (choice.fallback == 0) choice.fallback = role.Id;
    } else if (role.UserId == user.Id) {
      choice.by_key.emplace(role.Key, role.Id);
      if (first_own == 0) first_own = role.Id;
    }
  }
  if (choice.fallback == 0) choice.fallback = first_own;
  return choice;
}

}  // namespace

boost::asio::awaitable<void> ChatHandler::Import(http::Context& ctx) {
  document::Document doc;
  // The size is tested before parsing, and everything before the login, so a refused document
  // costs no query.
  if (ctx.Body().size() > kLargestImport || !http::BindJSON(ctx, doc) || !Valid(doc)) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;
  // Owner 0 marks the shared roles. The ordering by id settles which role counts as first in
  // Choices.
  std::vector<uint64_t> owners{0, user->Id};
  store::Args owner_args{std::move(owners)};
  auto roles = co_await db_->Find<model::ChatRole>("user_id IN ?", std::move(owner_args), "id ASC");
  if (!roles) {
    resp::ERROR(ctx, types::text::kDatabaseUnavailable);
    co_return;
  }
  RoleChoice choice = Choices(*user, *roles);
  const auto now = types::Now();
  ImportAnswer answer;
  for (size_t i = 0; i < doc.Chats.size(); ++i) answer.ChatIds.push_back(utils::NewChatId());

  const uint64_t user_id = user->Id;
  const std::string avatar = user->Avatar;
  // The callback refers to Import's locals, which stay alive while Import waits for the
  // transaction. It moves the texts out of doc, so doc must not be read afterwards.
  auto made = co_await db_->InTransaction(
      [&](store::InlineTx& tx) -> boost::asio::awaitable<store::Result<void>> {
        for (size_t i = 0; i < doc.Chats.size(); ++i) {
          auto& chat = doc.Chats[i];
          const uint64_t role_id = choice.For(chat.RoleKey);
          model::ChatItem item;
          item.ChatId = answer.ChatIds[i];
          item.UserId = user_id;
          item.RoleId = role_id;
          item.Model = std::move(chat.Model);
          item.Title = std::move(chat.Title);
          item.Instructions = std::move(chat.Instructions);
          item.CreatedAt = item.UpdatedAt = now;
          if (auto saved = co_await tx.Create(item); !saved)
            co_return std::unexpected(std::move(saved.error()));
          for (auto& entry : chat.History) {
            model::HistoryWrite row;
            row.ChatId = item.ChatId;
            row.UserId = user_id;
            row.RoleId = role_id;
            // Icons as a recorded exchange has them: the user's avatar, the role's icon.
            row.Icon = entry.Type == "prompt" ? avatar : choice.icon_of[role_id];
            // Moved only after the icon was chosen by it; the content below likewise waits until
            // its search text is made.
            row.Type = std::move(entry.Type);
            row.Tokens = entry.Tokens;
            row.Model = std::move(entry.Model);
            // Tokenized here, on the database thread, rather than on the request's.
            row.SearchText = search_text::IndexText(user_id, entry.Content);
            row.Content = std::move(entry.Content);
            // 1700000000 gives that second, 0 the time of the import, in both columns.
            row.CreatedAt = row.UpdatedAt =
                entry.CreatedAt > 0 ? model::Time{std::chrono::seconds(entry.CreatedAt)} : now;
            // Rows go in one at a time in the document's order, since history is read back by
            // ascending id.
            if (auto saved = co_await tx.Create(row); !saved)
              co_return std::unexpected(std::move(saved.error()));
          }
        }
        co_return store::Result<void>{};
      });
  if (!made) {
    LOG_ERROR("chats not imported: ", made.error().message);
    resp::ERROR(ctx, types::text::kSaveFailed);
    co_return;
  }
  resp::SUCCESS(ctx, answer);
}

}  // namespace handler
