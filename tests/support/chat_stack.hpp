#pragma once
// The chat service and its handler, built for a test server as the entry builds them.
#include <memory>

#include "chat/chat_service.hpp"
#include "core/app_server.hpp"
#include "handler/chat_handler.hpp"

namespace store {
class Mysql;
}

namespace testkit {

struct ChatStack {
  std::unique_ptr<chat::ChatService> service;  // first: the handler uses it
  std::unique_ptr<handler::ChatHandler> handler;

  void reset() {
    handler.reset();
    service.reset();
  }
  handler::ChatHandler* operator->() const { return handler.get(); }
  handler::ChatHandler& operator*() const { return *handler; }
};

ChatStack NewChatStack(core::AppServer& app, std::shared_ptr<store::Mysql> db);

}  // namespace testkit
