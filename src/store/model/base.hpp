#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string_view>

#include "types/time.hpp"

namespace model {

using types::Time;
using types::UnixSeconds;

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
