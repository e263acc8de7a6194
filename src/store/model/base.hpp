#pragma once
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace model {

// Row times: UTC, kept with the database's millisecond precision.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

inline int64_t UnixSeconds(Time t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// Stored records are written to JSON with their field names ("Id", "CreatedAt", ...).
struct FieldNamedJson {
  static constexpr bool kJsonFieldNames = true;
};

struct BaseModel : FieldNamedJson {
  uint64_t Id = 0;
  Time CreatedAt{};
  Time UpdatedAt{};
};
BOOST_DESCRIBE_STRUCT(BaseModel, (), (Id, CreatedAt, UpdatedAt))

}  // namespace model
