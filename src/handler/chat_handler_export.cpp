/*
 * Turns a user's stored chats into one downloadable file. Export finds the chats, fetches their
 * roles in one query and the history chat by chat, and gathers everything in a document::Document.
 * Only then does it choose the form, so Markdown and JSON come from the same data. Nothing is sent
 * before all reads have succeeded, which leaves room for an error envelope until the end.
 */
#include <string>
#include <unordered_map>
#include <vector>

#include "handler/chat_document.hpp"
#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "store/mysql/mysql.hpp"
#include "types/texts.hpp"
#include "utils/json.hpp"

namespace handler {
namespace {

// A file name of the chat id's safe characters only.
std::string FileName(std::string_view chat_id, std::string_view extension) {
  // The name goes between quotes in a header, so everything but ASCII letters, digits, '-' and '_'
  // becomes '_'. The id "a/b" with "json" gives "chat-a_b.json", an empty id "chats.json". The cut
  // at 64 counts bytes, and a multi-byte character yields several underscores.
  std::string name = "chat-";
  for (char c : chat_id.substr(0, 64)) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    name += safe ? c : '_';
  }
  if (chat_id.empty()) name = "chats";
  return name + "." + std::string(extension);
}

std::string Markdown(const document::Chat& chat) {
  std::string out = "# " + (chat.Title.empty() ? std::string("Chat") : chat.Title) + "\n\n";
  if (!chat.RoleName.empty()) out += "Role: " + chat.RoleName + "\n\n";
  if (!chat.Instructions.empty()) out += "Instructions:\n\n" + chat.Instructions + "\n\n";
  for (const auto& row : chat.History) {
    // Any type other than "reply" is headed as the user's.
    out += row.Type == "reply" ? "## Assistant" : "## User";
    if (!row.Model.empty()) out += " (" + row.Model + ")";
    out += "\n\n" + row.Content + "\n\n";
  }
  return out;
}

void Download(http::Context& ctx, std::string_view content_type, const std::string& file,
              std::string_view body) {
  ctx.SetHeader("Content-Disposition", "attachment; filename=\"" + file + "\"");
  ctx.Data(200, content_type, body);
}

}  // namespace

boost::asio::awaitable<void> ChatHandler::Export(http::Context& ctx) {
  const std::string chat_id = param::GetTrim(ctx, "chatId");
  const std::string format = param::GetTrim(ctx, "format");
  // Markdown holds a single chat and so needs an id; JSON without an id means all chats.
  if ((format != "json" && format != "markdown") || (format == "markdown" && chat_id.empty())) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;
  // Built before the co_await: GCC 12 mishandles temporaries of its arguments.
  store::Query which;
  if (chat_id.empty())
    which.Where("user_id = ?", {user->Id}).Order("id ASC");
  else
    which.Where("user_id = ? AND chat_id = ?", {user->Id, chat_id});
  auto chats = co_await db_->Find<model::ChatItem>(std::move(which));
  if (!chats) {
    resp::ERROR(ctx, types::text::kDatabaseUnavailable);
    co_return;
  }
  // Only a named chat can be missing. A user without chats who asks for all gets a document with
  // an empty list.
  if (!chat_id.empty() && chats->empty()) {
    resp::ERROR(ctx, types::text::kNoSuchChat);
    co_return;
  }
  std::vector<uint64_t> role_ids;
  for (const auto& chat : *chats) role_ids.push_back(chat.RoleId);
  std::unordered_map<uint64_t, model::ChatRole> role_of;
  // Skipped for an empty list, because IN with no values is not valid SQL.
  if (!role_ids.empty()) {
    auto roles = co_await db_->Find<model::ChatRole>("id IN ?", {role_ids});
    if (!roles) {
      resp::ERROR(ctx, types::text::kDatabaseUnavailable);
      co_return;
    }
    for (auto& role : *roles) role_of.emplace(role.Id, std::move(role));
  }

  document::Document doc{.Version = document::kVersion};
  for (const auto& chat : *chats) {
    auto rows = co_await db_->Find<model::HistoryMessage>("chat_id = ? AND user_id = ?",
                                                          {chat.ChatId, user->Id}, "id ASC");
    if (!rows) {
      // A part of the chats would pass for all of them.
      resp::ERROR(ctx, types::text::kDatabaseUnavailable);
      co_return;
    }
    document::Chat out{.ChatId = chat.ChatId,
                       .Title = chat.Title,
                       .Model = chat.Model,
                       .Instructions = chat.Instructions};
    // A chat whose role is no longer stored is still exported, with both role fields empty.
    if (auto role = role_of.find(chat.RoleId); role != role_of.end()) {
      out.RoleKey = role->second.Key;
      out.RoleName = role->second.Name;
    }
    out.History.reserve(rows->size());
    for (auto& row : *rows) {
      out.History.push_back(document::Row{.Type = std::move(row.Type),
                                          .Content = std::move(row.Content),
                                          .Tokens = row.Tokens,
                                          .Model = std::move(row.Model),
                                          .CreatedAt = model::UnixSeconds(row.CreatedAt)});
    }
    doc.Chats.push_back(std::move(out));
  }
  if (format == "markdown") {
    // The first element exists: this format requires an id, and an id without a chat was answered
    // above.
    Download(ctx, "text/markdown; charset=utf-8", FileName(chat_id, "md"), Markdown(doc.Chats[0]));
    co_return;
  }
  Download(ctx, "application/json; charset=utf-8", FileName(chat_id, "json"), wire::Encode(doc));
}

}  // namespace handler
