#pragma once
#include <optional>
#include <string>
// The program's request filters, installed by AppServer::Init in this order:
// CORS (debug only), session, authorization, error.
#include <boost/asio/awaitable.hpp>

#include "core/types/app_config.hpp"
#include "http/filter.hpp"

namespace core {

class AppServer;

// CORS headers for requests with an Origin; OPTIONS answers "ok!" and goes on. From
// there on an exception only ends the request, with what was written.
http::Filter corsMiddleware();
// The signed cookie session named by the configuration.
http::Filter sessionMiddleware(const types::AppConfig& config);
// Admits open paths, and other paths only for a signed-in user or administrator.
http::Filter authorizeMiddleware(AppServer& app);
// Runs the rest of the chain; the text of an exception that escapes it, if any.
boost::asio::awaitable<std::optional<std::string>> RunCatching(http::Next next);

// Turns an exception of the handler into the failure envelope.
boost::asio::awaitable<void> errorHandler(http::Context& ctx, http::Next next);

}  // namespace core
