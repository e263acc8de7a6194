#pragma once
// The one conversion from a stored record to its view record.
#include "store/json_column.hpp"
#include "store/model/base.hpp"
#include "store/vo/records.hpp"
#include "utils/copy.hpp"

namespace vo {

// The bases of rows and views differ by name, so the copy never fills the id and the
// times; each list shows its own choice of them, and the rest stay 0.
enum class BaseMembers { Id, Times, IdAndTimes };

template <class View, class Row>
View ViewOf(const Row& row, BaseMembers base) {
  View view;
  // A JSON column that does not decode stays at its zero value, with a warning.
  CopyObject(row, view, [&](std::string_view field) {
    store::WarnUnreadableJson(Row::kTable, row.Id, store::detail::ColumnName<Row>(field));
  });
  if (base != BaseMembers::Times) view.Id = row.Id;
  if (base != BaseMembers::Id) {
    view.CreatedAt = model::UnixSeconds(row.CreatedAt);
    view.UpdatedAt = model::UnixSeconds(row.UpdatedAt);
  }
  return view;
}

}  // namespace vo
