#pragma once
#include <expected>
#include <string>

namespace store {

// What a failed statement reports. `message` carries the server's own text where there is
// one; a first-row read that finds nothing says exactly "record not found".
struct DbError {
  std::string message;
  bool not_found = false;
  unsigned code = 0;  // server or client error number, 0 when the layer itself refused
};

template <class T>
using Result = std::expected<T, DbError>;

inline constexpr std::string_view kRecordNotFound = "record not found";

}  // namespace store
