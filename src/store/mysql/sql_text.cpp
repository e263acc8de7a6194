/*
 * Builds SQL text and its parameter list side by side: a placeholder written to sql goes with one
 * value added to params, in the same order. AppendWhere takes a short form for a bare column name
 * with one value and otherwise leaves the text to AppendBound; both bind through AppendValue. An
 * error can come after part of the text has been appended, so the caller must then discard sql and
 * params.
 */
#include "store/mysql/sql_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace store::detail {
namespace {

bool IsIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

template <class V>
void AppendList(std::string& sql, std::vector<Param>& params, std::vector<V>& values) {
  if (values.empty()) {
    sql += "(NULL)";  // matches nothing, like an empty list should
    return;
  }
  sql += '(';
  for (size_t i = 0; i < values.size(); ++i) {
    sql += i ? ",?" : "?";
    params.emplace_back(std::move(values[i]));
  }
  sql += ')';
}

void AppendValue(std::string& sql, std::vector<Param>& params, Arg& arg) {
  std::visit(
      [&](auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::vector<std::string>> ||
                      std::is_same_v<V, std::vector<uint64_t>>) {
          AppendList(sql, params, v);
        } else {
          sql += '?';
          params.emplace_back(std::move(v));
        }
      },
      arg);
}

}  // namespace

const ColumnInfo* FindColumn(std::span<const ColumnInfo> columns, std::string_view name) {
  // Field names win: column names are tried only when no field matches. The pointer is into
  // columns and is valid only as long as they are.
  for (const auto& c : columns)
    if (c.field == name) return &c;
  for (const auto& c : columns)
    if (c.column == name) return &c;
  return nullptr;
}

std::string Quoted(std::string_view identifier) { return fmt::format("`{}`", identifier); }

Result<void> AppendBound(std::string& sql, std::vector<Param>& params, std::string_view text,
                         std::vector<Arg> args) {
  size_t placeholders = 0;
  char quote = 0;
  for (char c : text) {
    // Quoted text is copied as it is, so "name = '?' AND id = ?" has one placeholder. A doubled
    // quote closes and reopens at once, which leaves the state right.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '?') {
      // Surplus placeholders are counted but not bound, which keeps the index in range and gives
      // the message below the true count.
      if (placeholders < args.size()) AppendValue(sql, params, args[placeholders]);
      ++placeholders;
      continue;
    }
    sql += c;
  }
  if (quote) return std::unexpected(DbError{fmt::format("unterminated quote in \"{}\"", text)});
  if (placeholders != args.size())
    return std::unexpected(DbError{
        fmt::format("\"{}\" has {} placeholders for {} values", text, placeholders, args.size())});
  return {};
}

Result<void> AppendWhere(std::string& sql, std::vector<Param>& params, std::string_view where,
                         std::vector<Arg> args, std::span<const ColumnInfo> columns) {
  if (where.empty()) {
    if (args.empty()) return {};
    return std::unexpected(
        DbError{fmt::format("{} values given without a condition", args.size())});
  }
  sql += " WHERE ";
  // Two values for a bare name go on to AppendBound and fail there, with 0 placeholders for 2
  // values.
  if (IsIdentifier(where) && args.size() == 1) {
    const ColumnInfo* col = FindColumn(columns, where);
    if (!col) return std::unexpected(DbError{fmt::format("unknown column \"{}\"", where)});
    bool list = std::holds_alternative<std::vector<std::string>>(args[0]) ||
                std::holds_alternative<std::vector<uint64_t>>(args[0]);
    sql += Quoted(col->column);
    // An empty list gives "`id` IN (NULL)", which is true for no row.
    sql += list ? " IN " : " = ";
    AppendValue(sql, params, args[0]);
    return {};
  }
  return AppendBound(sql, params, where, std::move(args));
}

}  // namespace store::detail
