#pragma once
// Records exchanged with the chat-completions service.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "types/message.hpp"

namespace types {

struct ApiRequest {
  std::string Model;
  float Temperature = 0;
  int64_t MaxTokens = 0;
  bool Stream = true;
  std::vector<Message> Messages;
};
BOOST_DESCRIBE_STRUCT(ApiRequest, (), (Model, Temperature, MaxTokens, Stream, Messages))

struct ChoiceItem {
  Message Delta;
  std::string FinishReason;
};
BOOST_DESCRIBE_STRUCT(ChoiceItem, (), (Delta, FinishReason))

// One decoded line of a streamed answer.
struct ApiResponse {
  std::vector<ChoiceItem> Choices;
};
BOOST_DESCRIBE_STRUCT(ApiResponse, (), (Choices))

struct ApiErrorDetail {
  std::string Message;
  std::string Type;
  nlohmann::json Param;
  std::string Code;
};
BOOST_DESCRIBE_STRUCT(ApiErrorDetail, (), (Message, Type, Param, Code))

// The error document of the upstream service.
struct ApiError {
  ApiErrorDetail Error;
};
BOOST_DESCRIBE_STRUCT(ApiError, (), (Error))

}  // namespace types
