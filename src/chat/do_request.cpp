/*
 * Turns one completion request into an upstream send: the body is encoded, a key chosen and
 * checked, and the headers built around it. A failure in any of these steps ends the call before
 * anything is sent. What the send itself yields is returned unchanged.
 */
#include "chat/do_request.hpp"

#include "chat/key_pool.hpp"
#include "chat/services.hpp"
#include "chat/upstream/client.hpp"
#include "chat/upstream/proxy.hpp"
#include "core/app_server.hpp"
#include "core/types/upstream.hpp"
#include "logger/logger.hpp"
#include "store/vo/records.hpp"
#include "utils/json.hpp"
#include "utils/string.hpp"

namespace chat {

boost::asio::awaitable<UpstreamResult> doRequest(const Services& services,
                                                 std::shared_ptr<Cancellation> cancel,
                                                 const vo::User& user, std::string& used_key,
                                                 const types::ApiRequest& request) {
  // Encoded before a key is chosen, so that a request that cannot be encoded does not use up a
  // pool key's turn.
  auto body = wire::TryEncode(request);
  if (!body) co_return std::unexpected(RequestError{false, std::move(body.error())});

  std::string key;
  if (!user.ChatConfig.ApiKey.empty()) {
    key = user.ChatConfig.ApiKey;
    LOG_INFO("使用用户自己的 API KEY: ", utils::MaskKey(key));
  } else {
    auto pooled = co_await takePoolKey(services.db);
    if (!pooled) co_return std::unexpected(RequestError{false, std::move(pooled.error())});
    key = std::move(*pooled);
  }
  // Set before the check below, so the caller learns which key was refused; when encoding or the
  // pool fails, it keeps its earlier value.
  used_key = key;
  // A line break would end the header early and let the key's text write headers of
  // its own into the request.
  if (key.find_first_of("\r\n") != std::string::npos)
    co_return std::unexpected(RequestError{false, "the API key holds a line break"});

  const std::string& proxy = services.app.AppConfig.ProxyURL;
  // The log gets the key masked and the proxy redacted; the request below carries both in full.
  LOG_INFOF("Sending OpenAI request, KEY: {}, PROXY: {}, Model: {}", utils::MaskKey(key),
            RedactProxy(proxy), request.Model);

  UpstreamRequest outgoing;
  outgoing.url = services.app.ChatConfig.ApiURL;
  outgoing.body = std::move(*body);
  outgoing.headers = {"Content-Type: application/json", "Authorization: Bearer " + key};
  outgoing.proxy = proxy;
  co_return co_await services.upstream.Send(std::move(outgoing), std::move(cancel));
}

}  // namespace chat
