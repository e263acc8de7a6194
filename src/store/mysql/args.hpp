#pragma once
// Values for the placeholders of conditions and expressions.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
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

  size_t size() const { return values_.size(); }
  std::vector<Arg> Take() && { return std::move(values_); }

 private:
  std::vector<Arg> values_;
};

// An SQL expression written by our own code, with its values: Expr{"calls - ?", {1}}.
struct Expr {
  std::string sql{};
  Args args{};
};

// A read of many rows. An empty `where` reads every row; an empty `order` leaves the
// order to the database.
struct Query {
  std::string where{};
  Args args{};
  std::string order{};
  std::optional<uint64_t> limit{};
  uint64_t offset = 0;
};

}  // namespace store
