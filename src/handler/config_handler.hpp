#pragma once
// The settings groups kept in the settings table, and the model names on offer.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "handler/base_handler.hpp"
#include "http/context.hpp"

namespace store {
class Mysql;
}

namespace handler {

class ConfigHandler : public BaseHandler {
 public:
  ConfigHandler(const types::AppConfig& config, chat::Registry& registry,
                std::shared_ptr<store::Mysql> db)
      : BaseHandler{registry, config}, db_(std::move(db)) {}

  // Administrator only: POST {"key","config"} replaces the whole group.
  boost::asio::awaitable<void> Update(http::Context& ctx);
  // The group named by "key"; without the administrator mark every "api_key" is blanked.
  boost::asio::awaitable<void> Get(http::Context& ctx);
  // The fixed names, then every name the stored providers claim (prefixes left out).
  boost::asio::awaitable<void> AllGptModels(http::Context& ctx);
  // Administrator only: {provider name: pool keys}, the default provider under "".
  boost::asio::awaitable<void> ProviderKeys(http::Context& ctx);

  std::shared_ptr<store::Mysql> db_;
};

}  // namespace handler
