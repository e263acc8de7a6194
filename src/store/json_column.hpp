#pragma once
// JSON texts kept in columns of stored rows. Rows written by other tools (plain SQL
// imports, restored dumps) may hold the column's empty default or a broken text; neither
// may lock the row's user out. The empty text reads as the zero value, as JSON null
// does; a text that does not decode reads as the zero value too, with one WARN line
// naming the table, the row and the column, never the text (it may hold a user's key).
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "store/mysql/mapping.hpp"
#include "utils/json.hpp"

namespace store {

void WarnUnreadableJson(std::string_view table, uint64_t row_id, std::string_view column);

// The column name of the field that `member` points to.
template <Record Row, class Member>
std::string ColumnOfMember(Member member) {
  std::string column;
  boost::mp11::mp_for_each<detail::Members<Row>>([&](auto d) {
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(d.pointer)>, Member>) {
      if (d.pointer == member) column = detail::ColumnName<Row>(d.name);
    }
  });
  return column;
}

// True when the text decoded (or was empty); `out` then holds it, else its zero value.
template <class T, Record Row>
bool ReadJsonColumn(const Row& row, std::string Row::*member, T& out) {
  out = T{};
  const std::string& text = row.*member;
  if (text.empty()) return true;
  T decoded{};
  if (JsonDecode(text, decoded)) {
    out = std::move(decoded);
    return true;
  }
  WarnUnreadableJson(Row::kTable, row.Id, ColumnOfMember<Row>(member));
  return false;
}

template <class T, Record Row>
T JsonColumn(const Row& row, std::string Row::*member) {
  T out{};
  ReadJsonColumn(row, member, out);
  return out;
}

}  // namespace store
