#pragma once
// What the chat engine works with: this instance's sockets, the conversation contexts,
// the upstream settings, the database and the upstream transport. All of them outlive
// every socket.
#include <cstddef>

namespace store {
class Mysql;
}

namespace chat {

class ConversationStore;
class Registry;
class UpstreamClient;
struct UpstreamSettings;

struct Services {
  Registry& chats;
  ConversationStore& contexts;
  const UpstreamSettings& settings;
  store::Mysql& db;
  UpstreamClient& upstream;
  std::size_t max_prompt_bytes;  // a larger prompt is refused with a notice
};

}  // namespace chat
