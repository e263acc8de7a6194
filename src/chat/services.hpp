#pragma once
// What the chat engine works with: the shared chat state, the database and the upstream
// transport. All three outlive every socket.
namespace core {
class AppServer;
}
namespace store {
class Mysql;
}

namespace chat {

class UpstreamClient;

struct Services {
  core::AppServer& app;
  store::Mysql& db;
  UpstreamClient& upstream;
};

}  // namespace chat
