#pragma once
// Statements that go to the database server together, in one round trip, and what each
// brought back. A transaction is written out with Begin and Commit; statements after the
// Commit run on their own, once it has committed.
//
//   store::Batch batch;
//   batch.Begin();
//   const size_t row = batch.Create(history_row);
//   const size_t commit = batch.Commit();
//   auto out = co_await db.RunBatch(std::move(batch));
//   if (out.error && out.lost && out.done.size() <= commit) ... // committed or not: unknown
//
// As elsewhere, statement texts are our own constants; values only ever go through "?".
#include <string>
#include <vector>

#include "store/mysql/builders.hpp"

namespace store {

class Batch {
 public:
  // Each returns the statement's place in BatchOutcome::done.
  size_t Begin() { return Add("START TRANSACTION"); }
  size_t Commit() { return Add("COMMIT"); }

  // As Statements::Create, without the id: it is the outcome's insert_id. `tail` is one of
  // our own clauses (" ON DUPLICATE KEY UPDATE ...").
  template <Record T>
  size_t Create(T& rec, std::string_view tail = {}) {
    if constexpr (detail::kHasTimes<T>) {
      auto now = detail::Now();
      rec.CreatedAt = rec.CreatedAt == model::Time{} ? now : detail::StoredTime(rec.CreatedAt);
      rec.UpdatedAt = rec.UpdatedAt == model::Time{} ? now : detail::StoredTime(rec.UpdatedAt);
    }
    detail::Statement st = detail::InsertStatement(rec);
    st.sql += tail;
    return Push(std::move(st));
  }

  // The record's columns of the rows matching `where`, then `tail` (" FOR UPDATE", say).
  template <Record T>
  size_t Select(std::string_view where, Args args, std::string_view tail = {}) {
    auto st = detail::SelectStatement<T>(where, std::move(args).Take(), "", std::nullopt, 0);
    if (!st) return Fail(std::move(st.error()));
    st->sql += tail;
    return Push(std::move(*st));
  }

  // A statement of our own with its values; `columns` for one that returns rows.
  size_t Add(std::string_view sql, Args args = {}, std::vector<detail::ColumnKind> columns = {}) {
    detail::Statement st;
    if (auto bound = detail::AppendBound(st.sql, st.params, sql, std::move(args).Take()); !bound)
      return Fail(std::move(bound.error()));
    st.columns = std::move(columns);
    return Push(std::move(st));
  }

  size_t Size() const { return statements_.size(); }
  // The first error met while building, if any: such a batch is not sent.
  const std::optional<DbError>& Refused() const { return refused_; }
  std::vector<detail::Statement> Take() && { return std::move(statements_); }

  template <Record T>
  static std::vector<T> Rows(detail::Outcome& outcome) {
    std::vector<T> recs(outcome.rows.size());
    for (size_t i = 0; i < recs.size(); ++i) detail::FromRow(std::move(outcome.rows[i]), recs[i]);
    return recs;
  }

 private:
  size_t Push(detail::Statement st) {
    statements_.push_back(std::move(st));
    return statements_.size() - 1;
  }
  size_t Fail(DbError e) {
    if (!refused_) refused_ = std::move(e);
    return Push(detail::Statement{});
  }

  std::vector<detail::Statement> statements_;
  std::optional<DbError> refused_;
};

}  // namespace store
