#pragma once
#include <boost/describe/class.hpp>
#include <string>
#include <string_view>

namespace types {

using WsMsgType = std::string;
inline constexpr std::string_view WsStart = "start";
inline constexpr std::string_view WsMiddle = "middle";
inline constexpr std::string_view WsEnd = "end";

// One outgoing frame of the chat socket: {"type":...,"content":...}.
struct WsMessage {
  WsMsgType Type;
  std::string Content;
  bool operator==(const WsMessage&) const = default;
};
BOOST_DESCRIBE_STRUCT(WsMessage, (), (Type, Content))

}  // namespace types
