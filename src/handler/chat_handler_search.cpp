#include <algorithm>
#include <boost/describe/class.hpp>
#include <string>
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

// A history row that a hit shows, with the count of all the user's matching rows and the
// title of the row's chat (empty when the chat is gone).
struct HistoryHit {
  uint64_t Id = 0;
  int64_t Total = 0;
  model::Time CreatedAt{};
  std::string ChatId;
  std::string Type;
  std::string Content;
  std::string Title;
  static constexpr std::string_view kTable = model::HistoryMessage::kTable;
};
BOOST_DESCRIBE_STRUCT(HistoryHit, (), (Id, Total, CreatedAt, ChatId, Type, Content, Title))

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

// A page of the matching rows, newest first, each with the count of them all and its chat's
// title. The full-text match is most of a search's cost and grows with the rows it finds:
// it is evaluated once, for the count and the page together, and only the page's rows are
// read whole.
constexpr std::string_view kHistoryPage =
    "SELECT p.id, p.total, h.created_at, h.chat_id, h.type, h.content, IFNULL(c.title, '') "
    "FROM (SELECT id, COUNT(*) OVER () AS total FROM `quillon_chat_history` WHERE user_id = ? "
    "AND MATCH(search_text) AGAINST(? IN BOOLEAN MODE) AND content LIKE ? ORDER BY id DESC "
    "LIMIT ? OFFSET ?) AS p JOIN `quillon_chat_history` AS h ON h.id = p.id "
    "LEFT JOIN `quillon_chat_items` AS c ON c.chat_id = h.chat_id AND c.user_id = h.user_id "
    "ORDER BY p.id DESC";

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
  int64_t rows = 0;
  if (!match.empty()) {
    const uint64_t skip = offset > static_cast<uint64_t>(*titles) ? offset - *titles : 0;
    std::vector<HistoryHit> found;
    if (hits.size() < want) {
      auto page_rows = co_await db_->Select<HistoryHit>(
          kHistoryPage, {user->Id, match, like, want - hits.size(), skip});
      if (!page_rows) {
        resp::ERROR(ctx, types::text::kDatabaseUnavailable);
        co_return;
      }
      found = std::move(*page_rows);
    }
    if (!found.empty()) {
      rows = found.front().Total;
    } else if (hits.size() >= want || skip > 0) {
      // The titles fill the page, or it lies past the last row: the rows are only counted.
      auto counted =
          co_await db_->Count<HistoryHit>(std::string(kHistoryMatch), {user->Id, match, like});
      if (!counted) {
        resp::ERROR(ctx, types::text::kDatabaseUnavailable);
        co_return;
      }
      rows = *counted;
    }
    for (auto& row : found) {
      hits.push_back(SearchHit{.ChatId = row.ChatId,
                               .Title = std::move(row.Title),
                               .Id = row.Id,
                               .Type = row.Type,
                               .Snippet = search_text::Snippet(row.Content, query),
                               .CreatedAt = model::UnixSeconds(row.CreatedAt)});
    }
  }
  resp::SUCCESS(ctx, vo::NewPage(*titles + rows, page, page_size, hits));
}

}  // namespace handler
