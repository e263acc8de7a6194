#pragma once
// A row of the key table with the marks of the administrator's key page: whether the chat
// engine may choose the key, how often it has, and the provider it is a key of.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/model/base.hpp"

namespace model {

struct PoolKey : BaseModel {
  uint64_t UserId = 0;
  std::string Value;
  int64_t LastUsedAt = 0;
  bool Enabled = true;
  int64_t Uses = 0;
  std::string Provider;  // the provider's name; empty for the default provider

  static constexpr std::string_view kTable = "quillon_api_keys";
};
BOOST_DESCRIBE_STRUCT(PoolKey, (BaseModel), (UserId, Value, LastUsedAt, Enabled, Uses, Provider))

}  // namespace model
