#pragma once
// Values for the placeholders of conditions and expressions.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/model/base.hpp"

namespace store {

// One value per "?"; a list fills an "IN ?" as (?,?,...).
using Arg = std::variant<int64_t, uint64_t, double, std::string, bool, model::Time,
                         std::vector<std::string>, std::vector<uint64_t>>;

// The values of a statement's "?" in order, written as a braced list: {id}, {name, true}, {}.
// A variadic constructor rather than an initializer_list: GCC 12 miscompiles initializer_list
// temporaries inside co_await expressions, which is where these lists are written.
class Args {
 public:
  Args() = default;
  template <class... A>
  requires(sizeof...(A) > 0 && (!std::same_as<std::remove_cvref_t<A>, Args> && ...) &&
           (std::constructible_from<Arg, A> && ...))
      Args(A&&... a) {  // NOLINT: implicit on purpose
    values_.reserve(sizeof...(a));
    (values_.emplace_back(std::forward<A>(a)), ...);
  }

  explicit Args(std::vector<Arg> values) : values_(std::move(values)) {}

  size_t size() const { return values_.size(); }
  std::vector<Arg> Take() && { return std::move(values_); }

 private:
  std::vector<Arg> values_;
};

// Field or column names for Updates: {"Nickname", "Avatar"}, or a list made at run time.
// Names are our own constants; unknown ones are refused.
class Fields {
 public:
  Fields() = default;
  template <class... S>
  requires(sizeof...(S) > 0 && (std::convertible_to<S, std::string_view> && ...))
      Fields(S&&... names)
      : names_{std::string_view(names)...} {}  // NOLINT: implicit on purpose
  explicit Fields(std::vector<std::string_view> names) : names_(std::move(names)) {}

  const std::vector<std::string_view>& names() const { return names_; }

 private:
  std::vector<std::string_view> names_;
};

// Types that callers build inline in co_await expressions have constructors on purpose:
// GCC 12 copies aggregate temporaries of such expressions into the coroutine frame bitwise.

// An SQL expression written by our own code, with its values: Expr{"calls - ?", {1}}.
struct Expr {
  Expr(std::string text, Args values = {}) : sql(std::move(text)), args(std::move(values)) {}
  std::string sql;
  Args args;
};

// A read of many rows: Query().Where("user_id = ?", {id}).Order("id DESC").Limit(20).Offset(40).
// No condition reads every row; no order leaves the order to the database.
class Query {
 public:
  Query() = default;

  Query& Where(std::string where, Args args = {}) & {
    where_ = std::move(where);
    args_ = std::move(args);
    return *this;
  }
  Query& Order(std::string order) & {
    order_ = std::move(order);
    return *this;
  }
  Query& Limit(uint64_t limit) & {
    limit_ = limit;
    return *this;
  }
  Query& Offset(uint64_t offset) & {
    offset_ = offset;
    return *this;
  }
  Query Where(std::string where, Args args = {}) && {
    return std::move(Where(std::move(where), std::move(args)));
  }
  Query Order(std::string order) && { return std::move(Order(std::move(order))); }
  Query Limit(uint64_t limit) && { return std::move(Limit(limit)); }
  Query Offset(uint64_t offset) && { return std::move(Offset(offset)); }

  const std::string& where() const { return where_; }
  const std::string& order() const { return order_; }
  std::optional<uint64_t> limit() const { return limit_; }
  uint64_t offset() const { return offset_; }
  std::vector<Arg> TakeArgs() { return std::move(args_).Take(); }

 private:
  std::string where_;
  Args args_;
  std::string order_;
  std::optional<uint64_t> limit_;
  uint64_t offset_ = 0;
};

}  // namespace store
