#pragma once
// A value that is already JSON text; the wire writer inserts it verbatim.
#include <string>

namespace wire {
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};
}  // namespace wire
