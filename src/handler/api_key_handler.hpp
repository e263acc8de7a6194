#pragma once
// The pool of upstream API keys.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "handler/base_handler.hpp"
#include "http/context.hpp"

namespace store {
class Mysql;
}

namespace handler {

class ApiKeyHandler : public BaseHandler {
 public:
  ApiKeyHandler(const types::AppConfig& config, chat::Registry& registry,
                std::shared_ptr<store::Mysql> db)
      : BaseHandler{registry, config}, db_(std::move(db)) {}

  // POST {"key"}: the administrator adds a pool key, a user a key of their own.
  boost::asio::awaitable<void> Add(http::Context& ctx);
  // Administrator only: every stored key, masked, a page at a time.
  boost::asio::awaitable<void> List(http::Context& ctx);

  std::shared_ptr<store::Mysql> db_;
};

}  // namespace handler
