/*
 * Builds a JSON POST from the configured address, the key and an already encoded body, then awaits
 * the shared upstream client's answer. A key with a line break ends the call before anything is
 * logged or sent.
 */
#include "chat/upstream_request.hpp"

#include "chat/services.hpp"
#include "chat/upstream/client.hpp"
#include "chat/upstream/proxy.hpp"
#include "chat/upstream_settings.hpp"
#include "logger/logger.hpp"
#include "utils/string.hpp"

namespace chat {

// services, key and model are references used after the coroutine starts, so the caller must keep
// them alive until the await ends.
boost::asio::awaitable<UpstreamResult> doRequest(const Services& services,
                                                 std::shared_ptr<Cancellation> cancel,
                                                 const std::string& key, const std::string& model,
                                                 std::string body) {
  // A line break would end the header early and let the key's text write headers of
  // its own into the request.
  if (key.find_first_of("\r\n") != std::string::npos)
    co_return std::unexpected(RequestError{false, "the API key holds a line break"});

  const std::string& proxy = services.settings.proxy_url;
  LOG_INFOF("Sending OpenAI request, KEY: {}, PROXY: {}, Model: {}", utils::MaskKey(key),
            RedactProxy(proxy), model);

  UpstreamRequest outgoing;
  outgoing.url = services.settings.api_url;
  outgoing.body = std::move(body);
  outgoing.headers = {"Content-Type: application/json", "Authorization: Bearer " + key};
  outgoing.proxy = proxy;
  co_return co_await services.upstream.Send(std::move(outgoing), std::move(cancel));
}

}  // namespace chat
