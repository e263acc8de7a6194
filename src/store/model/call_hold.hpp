#pragma once
// The call a prompt took, held until the prompt is recorded or the call is given back. A
// state that moves only forward makes both ends exact whatever reply is lost: recording
// moves it from held to recorded, giving back from held (or, for a recording whose commit
// stayed unknown, from recorded) to returned, and only that move credits the call.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace model {

enum CallHoldState : int64_t { kHeld = 0, kRecorded = 1, kReturned = 2 };

struct CallHold {
  uint64_t Id = 0;
  std::string Token;  // random, made by the prompt: found again after a lost reply
  uint64_t UserId = 0;
  int64_t State = kHeld;
  int64_t HeldAt = 0;  // Unix seconds
  // What the recording stored, so that a recording whose commit stayed unknown can be taken
  // back by the hold alone; 0 for a row it did not write.
  uint64_t PromptId = 0;
  uint64_t ReplyId = 0;
  uint64_t ItemId = 0;

  static constexpr std::string_view kTable = "quillon_call_holds";
};
BOOST_DESCRIBE_STRUCT(CallHold, (), (Id, Token, UserId, State, HeldAt, PromptId, ReplyId, ItemId))

}  // namespace model
