#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/describe/class.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/page.hpp"
#include "text/search_tokens.hpp"
#include "text/utf8.hpp"
#include "types/texts.hpp"

namespace handler {
namespace {

constexpr size_t kLongestQuery = 200;  // characters
constexpr int64_t kLargestPageSize = 100;

struct SearchBody {
  static constexpr bool kJsonFieldNames = true;
  std::string query;
  int64_t page = 1;
  int64_t pageSize = 20;
};
BOOST_DESCRIBE_STRUCT(SearchBody, (), (query, page, pageSize))

// The columns of a history row that a hit shows.
struct HistoryHit {
  uint64_t Id = 0;
  model::Time CreatedAt{};
  std::string ChatId;
  std::string Type;
  std::string Content;
  static constexpr std::string_view kTable = model::HistoryMessage::kTable;
};
BOOST_DESCRIBE_STRUCT(HistoryHit, (), (Id, CreatedAt, ChatId, Type, Content))

struct SearchHit {
  std::string ChatId;
  std::string Title;
  uint64_t Id = 0;  // the history row; 0 for a title
  std::string Type;
  std::string Snippet;
  int64_t CreatedAt = 0;
};
BOOST_DESCRIBE_STRUCT(SearchHit, (), (ChatId, Title, Id, Type, Snippet, CreatedAt))

std::string Trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The full-text index finds the rows holding every token of the query; the LIKE keeps those
// that hold it as typed. Both on the user's rows only.
constexpr std::string_view kHistoryMatch =
    "user_id = ? AND MATCH(search_text) AGAINST(? IN BOOLEAN MODE) AND content LIKE ?";
constexpr std::string_view kTitleMatch = "user_id = ? AND title LIKE ?";

}  // namespace

boost::asio::awaitable<void> ChatHandler::Search(http::Context& ctx) {
  SearchBody body;
  if (!http::BindJSON(ctx, body)) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  const std::string query = Trimmed(body.query);
  if (query.empty() || !utf8::IsValid(query) || utf8::Count(query) > kLongestQuery) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  const int64_t page = std::max<int64_t>(body.page, 1);
  const int64_t page_size = std::clamp<int64_t>(body.pageSize, 1, kLargestPageSize);
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;

  const std::string like = search_text::LikePattern(query);
  const std::string match = search_text::MatchExpression(user->Id, query);
  auto titles = co_await db_->Count<model::ChatItem>(std::string(kTitleMatch), {user->Id, like});
  if (!titles) {
    resp::ERROR(ctx, types::text::kDatabaseUnavailable);
    co_return;
  }
  // Title hits come first, then history rows, newest first in each.
  const uint64_t offset = param::PageOffset(page, page_size);
  const uint64_t want = static_cast<uint64_t>(page_size);
  std::vector<SearchHit> hits;
  if (offset < static_cast<uint64_t>(*titles)) {
    store::Query page_of_titles;
    page_of_titles.Where(std::string(kTitleMatch), {user->Id, like})
        .Order("id DESC")
        .Limit(want)
        .Offset(offset);
    auto chats = co_await db_->Find<model::ChatItem>(std::move(page_of_titles));
    if (!chats) {
      resp::ERROR(ctx, types::text::kDatabaseUnavailable);
      co_return;
    }
    for (const auto& chat : *chats) {
      hits.push_back(SearchHit{.ChatId = chat.ChatId,
                               .Title = chat.Title,
                               .Type = "title",
                               .Snippet = search_text::Snippet(chat.Title, query),
                               .CreatedAt = model::UnixSeconds(chat.CreatedAt)});
    }
  }
  // The count and the page of history rows each evaluate the full-text match, which is most
  // of a search's time: both at once.
  int64_t rows = 0;
  std::vector<HistoryHit> found;
  if (!match.empty()) {
    const uint64_t skip = offset > static_cast<uint64_t>(*titles) ? offset - *titles : 0;
    store::Args count_args{user->Id, match, like};
    if (hits.size() >= want) {
      // The titles fill the page: the rows are only counted.
      auto counted =
          co_await db_->Count<HistoryHit>(std::string(kHistoryMatch), std::move(count_args));
      if (!counted) {
        resp::ERROR(ctx, types::text::kDatabaseUnavailable);
        co_return;
      }
      rows = *counted;
    } else {
      store::Query page_of_rows;
      page_of_rows.Where(std::string(kHistoryMatch), {user->Id, match, like})
          .Order("id DESC")
          .Limit(want - hits.size())
          .Offset(skip);
      using namespace boost::asio::experimental::awaitable_operators;
      auto [counted, page_rows] =
          co_await (db_->Count<HistoryHit>(std::string(kHistoryMatch), std::move(count_args)) &&
                    db_->Find<HistoryHit>(std::move(page_of_rows)));
      if (!counted || !page_rows) {
        resp::ERROR(ctx, types::text::kDatabaseUnavailable);
        co_return;
      }
      rows = *counted;
      found = std::move(*page_rows);
    }
  }
  if (!found.empty()) {
    std::vector<std::string> chat_ids;
    for (const auto& row : found) chat_ids.push_back(row.ChatId);
    std::unordered_map<std::string, std::string> title_of;
    if (!chat_ids.empty()) {
      auto chats =
          co_await db_->Find<model::ChatItem>("user_id = ? AND chat_id IN ?", {user->Id, chat_ids});
      if (chats)
        for (auto& chat : *chats) title_of.emplace(chat.ChatId, std::move(chat.Title));
    }
    for (const auto& row : found) {
      auto title = title_of.find(row.ChatId);
      hits.push_back(SearchHit{.ChatId = row.ChatId,
                               .Title = title == title_of.end() ? std::string() : title->second,
                               .Id = row.Id,
                               .Type = row.Type,
                               .Snippet = search_text::Snippet(row.Content, query),
                               .CreatedAt = model::UnixSeconds(row.CreatedAt)});
    }
  }
  resp::SUCCESS(ctx, vo::NewPage(*titles + rows, page, page_size, hits));
}

}  // namespace handler
