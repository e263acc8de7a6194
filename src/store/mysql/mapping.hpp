/*
 * Derives the column list, the fetch kinds and the SELECT text from a record type, and converts
 * values both ways: ForEachColumn turns fields into parameters, FromRow turns fetched cells back
 * into fields. They all follow the order of Members<T>, so cells, kinds and columns match by
 * position alone; a step with its own order would put values into the wrong fields. The tables for
 * a type are built on first use and kept in function statics.
 */
#pragma once
// Rows <-> records through their Boost.Describe descriptions: fields of bases first, column
// = ColumnOf(field) when the record names one, else the snake case of the field; table =
// the record's kTable. No identifier in a statement comes from anywhere else.
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <chrono>
#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "store/model/base.hpp"
#include "store/mysql/db_config.hpp"
#include "store/mysql/sql_text.hpp"
#include "store/mysql/statement.hpp"

namespace store {

template <class T>
concept Record = boost::describe::has_describe_members<T>::value && requires {
  { T::kTable } -> std::convertible_to<std::string_view>;
  requires std::same_as<decltype(T::Id), uint64_t>;
};

namespace detail {

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                         boost::describe::mod_inherited>;

// False, not a compile error, when a time field is missing or has another type.
template <class T>
constexpr bool kHasTimes = requires {
  requires std::same_as<decltype(T::CreatedAt), model::Time>;
  requires std::same_as<decltype(T::UpdatedAt), model::Time>;
};

template <class F>
constexpr ColumnKind KindOf() {
  if constexpr (std::is_same_v<F, uint64_t>) {
    return ColumnKind::UInt;
  } else if constexpr (std::is_same_v<F, int64_t> || std::is_same_v<F, bool>) {
    // A bool is fetched as an integer; FromCell turns a nonzero value into true.
    return ColumnKind::Int;
  } else if constexpr (std::is_same_v<F, std::string>) {
    return ColumnKind::Text;
  } else if constexpr (std::is_same_v<F, model::Time>) {
    return ColumnKind::Time;
  } else {
    // The condition depends on F so that it fails only when this branch is instantiated, which
    // stops the build for an unsupported field type.
    static_assert(sizeof(F) == 0, "stored fields are uint64_t, int64_t, bool, std::string or Time");
  }
}

template <class T, class D>
using FieldType = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;

template <class T>
std::string ColumnName(std::string_view field) {
  // A record without ColumnOf, or whose ColumnOf answers empty for this field, falls through to
  // SnakeCase: CreatedAt becomes created_at.
  if constexpr (requires { T::ColumnOf(field); }) {
    if (std::string_view c = T::ColumnOf(field); !c.empty()) return std::string(c);
  }
  return SnakeCase(field);
}

template <class T>
const std::vector<ColumnInfo>& Columns() {
  static const std::vector<ColumnInfo> columns = [] {
    std::vector<ColumnInfo> out;
    boost::mp11::mp_for_each<Members<T>>([&](auto d) {
      using D = decltype(d);
      out.push_back({D::name, ColumnName<T>(D::name), KindOf<FieldType<T, D>>()});
    });
    return out;
  }();
  return columns;
}

template <class T>
const std::vector<ColumnKind>& Kinds() {
  static const std::vector<ColumnKind> kinds = [] {
    std::vector<ColumnKind> out;
    for (const auto& c : Columns<T>()) out.push_back(c.kind);
    return out;
  }();
  return kinds;
}

// "SELECT `id`,`created_at`,... FROM `table`"
template <class T>
const std::string& SelectFrom() {
  static const std::string text = [] {
    std::string s = "SELECT ";
    for (const auto& c : Columns<T>()) s += Quoted(c.column) + ',';
    // Replaces the comma after the last column: "`id`,`name`," becomes "`id`,`name` ".
    s.back() = ' ';
    return s + "FROM " + Quoted(T::kTable);
  }();
  return text;
}

// The database keeps milliseconds; a record holds what was stored.
inline model::Time StoredTime(model::Time t) {
  // Rounds down, also before the epoch: 1.2345 s becomes 1.234 s, and -0.5 ms becomes -1 ms.
  return std::chrono::floor<std::chrono::milliseconds>(t);
}
inline model::Time Now() { return StoredTime(types::Now()); }

template <class F>
Param ToParam(const F& v) {
  if constexpr (std::is_same_v<F, model::Time>) {
    return StoredTime(v);
  } else if constexpr (std::is_same_v<F, std::string>) {
    // An explicit view, since a std::string would pick the variant's owning alternative and copy
    // the text.
    return std::string_view(v);
  } else {
    return v;
  }
}

template <class F>
void FromCell(Cell&& cell, F& out) {
  std::visit(
      [&](auto&& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          // SQL NULL arrives as monostate and resets the field to its default: 0, false or an
          // empty text.
          out = F{};
        } else if constexpr (std::is_same_v<F, bool> && std::is_integral_v<V>) {
          out = v != 0;
        } else if constexpr (std::is_integral_v<F> && std::is_integral_v<V>) {
          out = static_cast<F>(v);
        } else if constexpr (std::is_same_v<F, V>) {
          out = std::move(v);
        }
      },
      std::move(cell));
}

template <class T>
void FromRow(Row&& row, T& rec) {
  size_t i = 0;
  boost::mp11::mp_for_each<Members<T>>([&](auto d) {
    using D = decltype(d);
    // A row shorter than the record leaves the remaining fields as they were.
    if (i < row.size()) FromCell(std::move(row[i]), rec.*D::pointer);
    ++i;
  });
}

// Calls f(column, param) for every field of rec.
template <class T, class F>
void ForEachColumn(const T& rec, F&& f) {
  size_t i = 0;
  const auto& columns = Columns<T>();
  boost::mp11::mp_for_each<Members<T>>([&](auto d) {
    using D = decltype(d);
    f(columns[i++], ToParam(rec.*D::pointer));
  });
}

}  // namespace detail
}  // namespace store
