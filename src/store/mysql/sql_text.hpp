#pragma once
// Condition and expression texts of our own code, with their values bound to placeholders.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/mysql/args.hpp"
#include "store/mysql/db_error.hpp"
#include "store/mysql/statement.hpp"

namespace store::detail {

struct ColumnInfo {
  std::string_view field;
  std::string column;
  ColumnKind kind;
};

// The column named by a field name ("LastUsedAt") or a column name ("last_used_at").
const ColumnInfo* FindColumn(std::span<const ColumnInfo> columns, std::string_view name);

// Appends `text` to `sql` with every "?" bound to the next value; a list value becomes
// "(?,?,...)" ("(NULL)" when empty). The count of placeholders must match the values.
Result<void> AppendBound(std::string& sql, std::vector<Param>& params, std::string_view text,
                         std::vector<Arg> args);

// Appends " WHERE ..." unless `where` is empty. A bare column name with one value means
// equality with it (a list value: membership).
Result<void> AppendWhere(std::string& sql, std::vector<Param>& params, std::string_view where,
                         std::vector<Arg> args, std::span<const ColumnInfo> columns);

std::string Quoted(std::string_view identifier);

}  // namespace store::detail
