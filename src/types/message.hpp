#pragma once
#include <boost/describe/class.hpp>
#include <string>

namespace types {

// One conversation entry: contexts, role contexts and the upstream request.
struct Message {
  std::string Role;
  std::string Content;
  bool operator==(const Message&) const = default;
};
BOOST_DESCRIBE_STRUCT(Message, (), (Role, Content))

}  // namespace types
