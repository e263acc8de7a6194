#pragma once
// What the chat engine hands the upstream transport and what comes back as failure.
#include <string>
#include <vector>

namespace chat {

struct UpstreamRequest {
  std::string url;
  std::string body;                  // sent as a POST body
  std::vector<std::string> headers;  // "Name: value"
  // Empty: the environment's proxy variables apply. A text that is not a URL: direct.
  std::string proxy;
};

struct RequestError {
  bool cancelled = false;
  std::string text;
};

struct ReadError {
  enum class Kind { Eof, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string text;
};

}  // namespace chat
