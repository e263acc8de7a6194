#pragma once
// The typed operations, shared by the handle (any pooled connection) and a transaction (its
// one connection). Derived supplies Run(Statement) and Config().
#include <boost/asio/awaitable.hpp>
#include <source_location>

#include "store/mysql/builders.hpp"
#include "store/mysql/statement_log.hpp"

namespace store {

template <class Derived>
class Statements {
  using Loc = std::source_location;
  template <class T>
  using Task = boost::asio::awaitable<Result<T>>;

 public:
  // The first row matching `where` in `order`; "record not found" when there is none.
  template <Record T>
  Task<T> First(std::string where = {}, Args args = {}, std::string order = "id ASC",
                Loc loc = Loc::current()) {
    // where is passed without a move because Refused still prints it when the builder fails; only
    // the arguments are given away. The last two values are limit 1 and offset 0.
    auto st = detail::SelectStatement<T>(where, std::move(args).Take(), order, 1, 0);
    if (!st) co_return Refused<T>(std::move(st.error()), where, loc);
    // The rows.front() below has no check for an empty result, so Run has to answer a statement
    // marked this way with an error when no row matches.
    st->first = true;
    st->caller = loc;
    auto out = co_await self().Run(std::move(*st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    T rec;
    detail::FromRow(std::move(out->rows.front()), rec);
    co_return rec;
  }

  template <Record T>
  Task<T> FirstById(uint64_t id, Loc loc = Loc::current()) {
    // Hands on the task of First without being a coroutine. loc is passed explicitly so that the
    // log names the caller of FirstById and not this line.
    return First<T>("id = ?", {id}, "", loc);
  }

  // Every row matching `where` (all rows when empty), in `order` when given.
  template <Record T>
  Task<std::vector<T>> Find(std::string where = {}, Args args = {}, std::string order = {},
                            Loc loc = Loc::current()) {
    return Find<T>(Query().Where(std::move(where), std::move(args)).Order(std::move(order)), loc);
  }

  template <Record T>
  Task<std::vector<T>> Find(Query q, Loc loc = Loc::current()) {
    // TakeArgs empties the query of its arguments only; q.where() is read again below when the
    // statement is refused.
    auto st = detail::SelectStatement<T>(q.where(), q.TakeArgs(), q.order(), q.limit(), q.offset());
    if (!st) co_return Refused<T>(std::move(st.error()), q.where(), loc);
    st->caller = loc;
    auto out = co_await self().Run(std::move(*st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    // Sized up front, so that row i is moved into record i and the order of the result is kept.
    std::vector<T> recs(out->rows.size());
    for (size_t i = 0; i < recs.size(); ++i) detail::FromRow(std::move(out->rows[i]), recs[i]);
    co_return recs;
  }

  template <Record T>
  Task<int64_t> Count(std::string where = {}, Args args = {}, Loc loc = Loc::current()) {
    auto st = detail::CountStatement<T>(where, std::move(args).Take());
    if (!st) co_return Refused<T>(std::move(st.error()), where, loc);
    st->caller = loc;
    auto out = co_await self().Run(std::move(*st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    int64_t n = 0;
    // Without a row the count stays 0; otherwise it is the first cell of the first row.
    if (!out->rows.empty()) detail::FromCell(std::move(out->rows.front().front()), n);
    co_return n;
  }

  // The rows of a query of the program's own text (never one built from input), each "?"
  // bound to the next value, its columns in the order of T's members: for the few reads one
  // table's condition cannot say.
  template <Record T>
  Task<std::vector<T>> Select(std::string_view sql, Args args, Loc loc = Loc::current()) {
    detail::Statement st;
    if (auto bound = detail::AppendBound(st.sql, st.params, sql, std::move(args).Take()); !bound)
      co_return Refused<T>(std::move(bound.error()), sql, loc);
    st.columns = detail::Kinds<T>();
    st.caller = loc;
    auto out = co_await self().Run(std::move(st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    std::vector<T> recs(out->rows.size());
    for (size_t i = 0; i < recs.size(); ++i) detail::FromRow(std::move(out->rows[i]), recs[i]);
    co_return recs;
  }

  // Inserts every column but id; rec receives its id, and the current time for zero times.
  template <Record T>
  Task<void> Create(T& rec, Loc loc = Loc::current()) {
    if constexpr (detail::kHasTimes<T>) {
      // Read once for both fields, so a record that comes with two zero times gets the same
      // CreatedAt and UpdatedAt. Times that are already set go through StoredTime instead.
      auto now = detail::Now();
      rec.CreatedAt = rec.CreatedAt == model::Time{} ? now : detail::StoredTime(rec.CreatedAt);
      rec.UpdatedAt = rec.UpdatedAt == model::Time{} ? now : detail::StoredTime(rec.UpdatedAt);
    }
    auto st = detail::InsertStatement(rec);
    st.caller = loc;
    auto out = co_await self().Run(std::move(st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    // Reached only after a successful insert; on an error rec.Id keeps the value it came with.
    rec.Id = out->insert_id;
    co_return Result<void>{};
  }

  // Writes every column by id and refreshes UpdatedAt; a record without id is inserted.
  template <Record T>
  Task<void> Save(T& rec, Loc loc = Loc::current()) {
    if (rec.Id == 0) co_return co_await Create(rec, loc);
    model::Time previous{};
    if constexpr (detail::kHasTimes<T>) {
      previous = rec.UpdatedAt;
      rec.UpdatedAt = detail::Now();
    }
    bool keep_created = false;
    // A zero CreatedAt is taken as not known to the caller. The filter below then leaves that
    // column out, so saving a record built by hand with just an id does not overwrite the stored
    // creation time with zero.
    if constexpr (detail::kHasTimes<T>) keep_created = rec.CreatedAt == model::Time{};
    auto st = detail::UpdateByIdStatement(rec, [&](const detail::ColumnInfo& c) {
      return !(keep_created && c.field == "CreatedAt");
    });
    if (!st) co_return Refused<T>(std::move(st.error()), "id = ?", loc);
    st->caller = loc;
    auto out = co_await self().Run(std::move(*st));
    if (!out) {
      // After a failed run the caller's record gets back the UpdatedAt it had before the call.
      if constexpr (detail::kHasTimes<T>) rec.UpdatedAt = previous;
      co_return std::unexpected(std::move(out.error()));
    }
    co_return Result<void>{};
  }

  // Writes the named fields (field or column names) and UpdatedAt by id; returns rows changed.
  template <Record T>
  Task<int64_t> Updates(T& rec, Fields fields, Loc loc = Loc::current()) {
    // Names are checked before rec is touched. The filter below would pass over an unknown name in
    // silence, so a misspelt field has to be turned into an error here.
    for (auto f : fields.names()) {
      if (!detail::FindColumn(detail::Columns<T>(), f))
        co_return Refused<T>(DbError{fmt::format("unknown column \"{}\"", f)}, "id = ?", loc);
    }
    if constexpr (detail::kHasTimes<T>) rec.UpdatedAt = detail::Now();
    // Chooses the columns to write: those named by field or by column name, plus UpdatedAt for
    // types with times. Naming one other field of such a type therefore writes two columns.
    auto st = detail::UpdateByIdStatement(rec, [&](const detail::ColumnInfo& c) {
      if constexpr (detail::kHasTimes<T>) {
        if (c.field == "UpdatedAt") return true;
      }
      return std::ranges::any_of(fields.names(),
                                 [&](auto f) { return f == c.field || f == c.column; });
    });
    if (!st) co_return Refused<T>(std::move(st.error()), "id = ?", loc);
    st->caller = loc;
    auto out = co_await self().Run(std::move(*st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return static_cast<int64_t>(out->affected);
  }

  // One column of the matching rows, UpdatedAt untouched; returns rows changed.
  template <Record T>
  Task<int64_t> UpdateColumn(std::string where, Args args, std::string_view column, Arg value,
                             Loc loc = Loc::current()) {
    // A plain value becomes the expression "?" with the value as its single argument, so both
    // overloads share the path below.
    return UpdateColumn<T>(std::move(where), std::move(args), column, Expr{"?", {std::move(value)}},
                           loc);
  }

  template <Record T>
  Task<int64_t> UpdateColumn(std::string where, Args args, std::string_view column, Expr value,
                             Loc loc = Loc::current()) {
    // value.sql becomes part of the statement's text while value.args are handed over as
    // arguments, so data belongs in args and not in sql.
    auto st = detail::UpdateColumnStatement<T>(where, std::move(args).Take(), column, value.sql,
                                               std::move(value.args).Take());
    if (!st) co_return Refused<T>(std::move(st.error()), where, loc);
    st->caller = loc;
    auto out = co_await self().Run(std::move(*st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return static_cast<int64_t>(out->affected);
  }

  // Several columns of the matching rows in one statement, each set to its expression.
  template <Record T>
  Task<int64_t> UpdateColumns(std::string where, Args args,
                              std::vector<std::pair<std::string_view, Expr>> values,
                              Loc loc = Loc::current()) {
    std::vector<detail::ColumnSet> sets;
    for (auto& [column, value] : values)
      sets.push_back(detail::ColumnSet{column, value.sql, std::move(value.args).Take()});
    auto st = detail::UpdateColumnsStatement<T>(where, std::move(args).Take(), std::move(sets));
    if (!st) co_return Refused<T>(std::move(st.error()), where, loc);
    st->caller = loc;
    auto out = co_await self().Run(std::move(*st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return static_cast<int64_t>(out->affected);
  }

  // Returns rows deleted; an empty condition is refused.
  template <Record T>
  Task<int64_t> Delete(std::string where, Args args, Loc loc = Loc::current()) {
    // The builder itself refuses the empty condition, so such a call ends in Refused before
    // anything is run.
    auto st = detail::DeleteStatement<T>(where, std::move(args).Take());
    if (!st) co_return Refused<T>(std::move(st.error()), where, loc);
    st->caller = loc;
    auto out = co_await self().Run(std::move(*st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return static_cast<int64_t>(out->affected);
  }

  // Whether a table of this database has the column, for upgrades of an older schema.
  Task<bool> HasColumn(std::string_view table, std::string_view column, Loc loc = Loc::current()) {
    return AnyInSchema(
        "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = ? AND COLUMN_NAME = ?",
        {std::string(table), std::string(column)}, loc);
  }

  // Whether a table of this database has the index, for upgrades of an older schema.
  Task<bool> HasIndex(std::string_view table, std::string_view index, Loc loc = Loc::current()) {
    return AnyInSchema(
        "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = ? AND INDEX_NAME = ?",
        {std::string(table), std::string(index)}, loc);
  }

  // Whether this database has the table, for upgrades of an older schema.
  Task<bool> HasTable(std::string_view table, Loc loc = Loc::current()) {
    return AnyInSchema(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = ?",
        {std::string(table)}, loc);
  }

  // A fixed statement of the program's own (a schema upgrade), never one built from input.
  Task<void> ExecFixed(std::string_view sql, Loc loc = Loc::current()) {
    detail::Statement st{.sql = std::string(sql), .caller = loc};
    auto out = co_await self().Run(std::move(st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return Result<void>{};
  }

  // Fills rec with the first row matching `where`, or inserts rec; true when inserted.
  template <Record T>
  Task<bool> FirstOrCreate(T& rec, std::string where, Args args, Loc loc = Loc::current()) {
    auto found = co_await First<T>(std::move(where), std::move(args), "id ASC", loc);
    if (found) {
      rec = std::move(*found);
      co_return false;
    }
    // Only a missing row leads to the insert. Any other error is returned, since a lookup that
    // failed does not show that the row is absent.
    if (!found.error().not_found) co_return std::unexpected(std::move(found.error()));
    auto created = co_await Create(rec, loc);
    if (!created) co_return std::unexpected(std::move(created.error()));
    co_return true;
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }

  // A count of the schema's own tables, above zero or not.
  Task<bool> AnyInSchema(std::string sql, std::vector<detail::Param> params, Loc loc) {
    detail::Statement st{.sql = std::move(sql),
                         .params = std::move(params),
                         .columns = {detail::ColumnKind::Int},
                         .caller = loc};
    auto out = co_await self().Run(std::move(st));
    if (!out) co_return std::unexpected(std::move(out.error()));
    int64_t n = 0;
    if (!out->rows.empty()) detail::FromCell(std::move(out->rows.front().front()), n);
    co_return n > 0;
  }

  // No SQL text exists for a refused statement, so the log gets the table and the condition
  // instead: for a table users and the condition "id = ?" it reads "users WHERE id = ?". The
  // message is logged before e is moved into the result.
  template <Record T>
  std::unexpected<DbError> Refused(DbError e, std::string_view where, const Loc& loc) {
    detail::LogRefused(self().Config(), loc, fmt::format("{} WHERE {}", T::kTable, where),
                       e.message);
    return std::unexpected(std::move(e));
  }
};

}  // namespace store
