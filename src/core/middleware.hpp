#pragma once
// The program's request filters, installed by AppServer::Init in this order:
// CORS (debug only), cross-site refusal, session, authorization, error.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/trusted_origins.hpp"
#include "http/cookie_store.hpp"
#include "http/filter.hpp"
#include "types/app_config.hpp"

namespace core {

class AppServer;

// CORS headers for requests from a loopback or listed origin; OPTIONS answers "ok!" and
// goes on. From there on an exception only ends the request, with what was written.
http::Filter corsMiddleware(std::vector<std::string> allowed_origins = {});
// The failure envelope, instead of the handler, for a request that changes state (every
// POST, and the GETs that remove, clear, log out or stop) when the browser marks it
// cross-site or its Origin is neither the server's own nor trusted. Requests with
// neither header (scripts, curl) pass.
http::Filter CrossSiteMiddleware(TrustedOrigins trusted);
// The cookie store's options from the configuration's [Session] table.
http::CookieOptions CookieOptionsOf(const types::Session& session);
// The signed cookie session named by the configuration.
http::Filter sessionMiddleware(const types::AppConfig& config);
// Admits open paths, and other paths only for a signed-in user or administrator.
http::Filter authorizeMiddleware(AppServer& app);
// Runs the rest of the chain; the text of an exception that escapes it, if any.
boost::asio::awaitable<std::optional<std::string>> RunCatching(http::Next next);

// Turns an exception of the handler into the failure envelope.
boost::asio::awaitable<void> errorHandler(http::Context& ctx, http::Next next);

}  // namespace core
