#pragma once
#include <cstdint>
#include <vector>

#include "store/vo/records.hpp"
#include "utils/json.hpp"

namespace vo {

// One page of records; total_page is the total divided by the page size, rounded up
// (0 for a page size below 1).
template <class T>
Page NewPage(int64_t total, int64_t page, int64_t page_size, const std::vector<T>& items) {
  Page p;
  p.Items = wire::RawJson{wire::Encode(items)};
  p.Page = page;
  p.PageSize = page_size;
  p.Total = total;
  if (page_size > 0) p.TotalPage = total / page_size + (total % page_size > 0 ? 1 : 0);
  return p;
}

}  // namespace vo
