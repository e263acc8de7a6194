#pragma once
// What the chat engine works with: the shared chat state, the upstream settings, the
// database and the upstream transport. All of them outlive every socket.
namespace store {
class Mysql;
}

namespace chat {

class Registry;
class UpstreamClient;
struct UpstreamSettings;

struct Services {
  Registry& chats;
  const UpstreamSettings& settings;
  store::Mysql& db;
  UpstreamClient& upstream;
};

}  // namespace chat
