/*
 * Turns a record type's column description into SQL with a placeholder for each value, and gathers
 * the values in the same order, because execution pairs them by position alone. Each clause
 * therefore adds its text and its values together, in the order the clauses stand in the SQL.
 * Nothing here talks to the database: a builder either returns a finished Statement or an error
 * that stops the operation before anything is sent. Statements that return rows also carry the
 * kinds of their columns, which tell the executor how to read them.
 */
#pragma once
// The statement texts of the typed operations, built from a record's description.
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "store/mysql/mapping.hpp"

namespace store::detail {

template <Record T>
Result<Statement> SelectStatement(std::string_view where, std::vector<Arg> args,
                                  std::string_view order, std::optional<uint64_t> limit,
                                  uint64_t offset) {
  Statement st;
  st.sql = SelectFrom<T>();
  if (auto r = AppendWhere(st.sql, st.params, where, std::move(args), Columns<T>()); !r)
    return std::unexpected(std::move(r.error()));
  if (!order.empty()) st.sql += fmt::format(" ORDER BY {}", order);
  // OFFSET is not valid without LIMIT, so an offset alone brings in a limit too: offset 40 gives
  // LIMIT ? OFFSET ? with 18446744073709551615 and 40. A limit of 0 is a set limit and returns no
  // rows.
  if (limit || offset) {
    st.sql += " LIMIT ?";
    st.params.emplace_back(limit.value_or(UINT64_MAX));  // the server's way to say "no limit"
  }
  if (offset) {
    st.sql += " OFFSET ?";
    st.params.emplace_back(offset);
  }
  // Must follow the order of the selected columns; a different count makes Execute return an
  // error.
  st.columns = Kinds<T>();
  return st;
}

template <Record T>
Result<Statement> CountStatement(std::string_view where, std::vector<Arg> args) {
  Statement st;
  st.sql = "SELECT COUNT(*) FROM " + Quoted(T::kTable);
  if (auto r = AppendWhere(st.sql, st.params, where, std::move(args), Columns<T>()); !r)
    return std::unexpected(std::move(r.error()));
  st.columns = {ColumnKind::Int};
  return st;
}

template <Record T>
Statement InsertStatement(const T& rec) {
  Statement st;
  std::string names;
  std::string marks;
  ForEachColumn(rec, [&](const ColumnInfo& c, Param p) {
    // The server assigns the id, and the outcome's insert_id reports it. Names, marks and values
    // grow in the same pass, so they cannot get out of step.
    if (c.column == "id") return;
    if (!names.empty()) names += ',';
    names += Quoted(c.column);
    marks += marks.empty() ? "?" : ",?";
    st.params.push_back(std::move(p));
  });
  st.sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", Quoted(T::kTable), names, marks);
  return st;
}

// UPDATE of the columns `include` accepts, by primary key.
template <Record T, class Include>
Result<Statement> UpdateByIdStatement(const T& rec, Include&& include) {
  Statement st;
  std::string sets;
  ForEachColumn(rec, [&](const ColumnInfo& c, Param p) {
    if (c.column == "id" || !include(c)) return;
    if (!sets.empty()) sets += ',';
    sets += Quoted(c.column);
    sets += "=?";
    st.params.push_back(std::move(p));
  });
  // With no column accepted, SET would be followed by nothing, which is not valid SQL.
  if (sets.empty()) return std::unexpected(DbError{"no column to update"});
  st.sql = fmt::format("UPDATE {} SET {} WHERE `id`=?", Quoted(T::kTable), sets);
  // Bound last because its placeholder comes after those of the SET list.
  st.params.emplace_back(rec.Id);
  return st;
}

// One expression with its values, for a column of an update.
struct ColumnSet {
  std::string_view column;
  // SQL with its own placeholders, one for each entry of `args`.
  std::string_view expr;
  std::vector<Arg> args;
};

// The values of the SET list go in before those of the condition, as in the text. Setting hits to
// hits + ? with 1 where id = ? with 7 yields the values 1, 7; the other order would swap them
// without an error.
template <Record T>
Result<Statement> UpdateColumnsStatement(std::string_view where, std::vector<Arg> args,
                                         std::vector<ColumnSet> sets) {
  if (where.empty()) return std::unexpected(DbError{"refusing to update every row: no condition"});
  if (sets.empty()) return std::unexpected(DbError{"an update of no column"});
  Statement st;
  st.sql = fmt::format("UPDATE {} SET ", Quoted(T::kTable));
  for (size_t i = 0; i < sets.size(); ++i) {
    const ColumnInfo* col = FindColumn(Columns<T>(), sets[i].column);
    if (!col) return std::unexpected(DbError{fmt::format("unknown column \"{}\"", sets[i].column)});
    if (i > 0) st.sql += ", ";
    // The name written is the one from the record's description, not the caller's text.
    st.sql += fmt::format("{}=(", Quoted(col->column));
    if (auto r = AppendBound(st.sql, st.params, sets[i].expr, std::move(sets[i].args)); !r)
      return std::unexpected(std::move(r.error()));
    st.sql += ')';
  }
  if (auto r = AppendWhere(st.sql, st.params, where, std::move(args), Columns<T>()); !r)
    return std::unexpected(std::move(r.error()));
  return st;
}

template <Record T>
Result<Statement> UpdateColumnStatement(std::string_view where, std::vector<Arg> args,
                                        std::string_view column, std::string_view expr,
                                        std::vector<Arg> expr_args) {
  std::vector<ColumnSet> sets;
  sets.push_back(ColumnSet{column, expr, std::move(expr_args)});
  return UpdateColumnsStatement<T>(where, std::move(args), std::move(sets));
}

template <Record T>
Result<Statement> DeleteStatement(std::string_view where, std::vector<Arg> args) {
  // Checked first, since a DELETE without WHERE would empty the table.
  if (where.empty()) return std::unexpected(DbError{"refusing to delete every row: no condition"});
  Statement st;
  st.sql = "DELETE FROM " + Quoted(T::kTable);
  if (auto r = AppendWhere(st.sql, st.params, where, std::move(args), Columns<T>()); !r)
    return std::unexpected(std::move(r.error()));
  return st;
}

}  // namespace store::detail
