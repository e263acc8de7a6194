/*
 * Defines the result codes and the struct that wraps an answer: a code, paging numbers, a message
 * and an optional payload that is already JSON text.
 */
#pragma once
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/raw_json.hpp"

namespace types {

enum BizCode : int64_t { Success = 0, Failed = 1, NotAuthorized = 400 };

// The envelope of every plain HTTP answer.
struct BizVo {
  int64_t Code = Success;
  int64_t Page = 0;
  int64_t PageSize = 0;
  int64_t Total = 0;
  std::string Message;
  std::optional<wire::RawJson> Data;

  // Code is not listed, so Success, which is 0, is not among the values to omit. The entries must
  // match the member names, and the array size has to change with the list.
  static constexpr std::array<std::string_view, 5> kJsonOmitEmpty = {"Page", "PageSize", "Total",
                                                                     "Message", "Data"};
};
BOOST_DESCRIBE_STRUCT(BizVo, (), (Code, Page, PageSize, Total, Message, Data))

}  // namespace types
