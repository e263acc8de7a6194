#pragma once
// What the chat engine hands the upstream transport and what comes back as failure.
#include <chrono>
#include <string>
#include <vector>

namespace chat {

struct UpstreamRequest {
  std::string url;
  std::string body;                  // sent as a POST body
  bool get = false;                  // a GET without a body instead
  std::vector<std::string> headers;  // "Name: value"
  // Empty: the environment's proxy variables apply. A text that is not a URL: direct.
  std::string proxy;
};

// How long a transfer may wait on the upstream before it fails.
struct Deadlines {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds header{std::chrono::seconds(120)};  // from the start to the last header
  std::chrono::milliseconds stall{std::chrono::seconds(60)};    // between two body bytes
};

// How a request runs on a connection of our own: where curl connects, and what we send.
struct OwnRoute {
  std::string url;
  std::string proxy;  // for curl, when use_proxy
  bool use_proxy = false;
  std::string pool_key;  // empty: the connection serves this request only
  std::string request;   // the request's bytes
};

struct RequestError {
  bool cancelled = false;
  std::string text;
};

struct ReadError {
  // TimedOut: the upstream sent nothing for the stall deadline; the transfer is gone.
  enum class Kind { Eof, Cancelled, Failed, TimedOut };
  Kind kind = Kind::Failed;
  std::string text;
};

}  // namespace chat
