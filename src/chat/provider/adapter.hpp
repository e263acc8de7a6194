#pragma once
// What differs between the kinds of upstream: the request (address, headers, body), the
// models list, the events of the streamed answer and the meaning of an error answer. The
// chat engine works with the outcomes these give and never with a kind's wire form.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/provider/providers.hpp"
#include "chat/provider/usage.hpp"
#include "chat/upstream/request.hpp"
#include "types/upstream.hpp"

namespace chat::provider {

// One data line of a streamed answer, in the terms of the chat-completions stream.
struct StreamEvent {
  enum class Type {
    Skip,   // nothing for the user: keep-alive, block bounds, usage alone
    Chunk,  // role, piece or finish
    Error,  // the upstream reported a failure inside the stream
  };
  Type type = Type::Skip;
  std::string role;  // named by the answer's first event
  std::string content;
  std::string finish;  // non-empty: the answer is complete
  std::string error;   // the message of an Error
  Usage usage;
};

struct ErrorAnswer {
  ErrorClass type = ErrorClass::Other;
  std::string message;
  bool document = false;  // the body was the kind's error document
};

std::expected<UpstreamRequest, std::string> BuildRequest(const types::Provider& provider,
                                                         const types::ApiRequest& request,
                                                         std::string_view key);
UpstreamRequest ModelsRequest(const types::Provider& provider, std::string_view key);
std::expected<std::vector<std::string>, std::string> ModelIdsOf(Kind kind, std::string_view body);

// A data line's JSON; an error when it does not decode.
std::expected<StreamEvent, std::string> ReadEvent(Kind kind, std::string_view json);
// The usage of a chat-completions stream comes on a line of its own after the finish.
bool UsageFollowsFinish(Kind kind);

ErrorAnswer ClassifyError(Kind kind, long status, std::string_view body);

}  // namespace chat::provider
