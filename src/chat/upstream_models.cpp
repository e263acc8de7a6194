/*
 * Asks an upstream which models it offers, either the one in the settings or a given provider.
 * Both coroutines take the same path: pick the key of user 0 with the oldest last_used_at, refuse
 * it if it holds a line break, send the request, read the whole body, and parse ids from it only
 * on a 2xx status. Errors come back as text, and the logs show the key only masked.
 */
#include "chat/upstream_models.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "chat/key_pool.hpp"
#include "chat/provider/adapter.hpp"
#include "chat/provider/kinds.hpp"
#include "chat/upstream/client.hpp"
#include "chat/upstream/proxy.hpp"
#include "chat/upstream_settings.hpp"
#include "logger/logger.hpp"
#include "store/model/pool_key.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "utils/string.hpp"

namespace chat {

namespace {
constexpr std::string_view kCompletions = "/chat/completions";
}

// Derives the list's address from the chat address. A path "/api/v3/chat/completions/?x=1" first
// loses its query and last slash, then its known ending is replaced, which leaves
// "/api/v3/models".
std::string ModelsUrl(std::string_view api_url) {
  std::string_view url = api_url.substr(0, api_url.find_first_of("?#"));
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.ends_with(kCompletions)) {
    url.remove_suffix(kCompletions.size());
    return std::string(url) + "/models";
  }
  // For other addresses only scheme and host are kept, so a path "/foo" becomes "/v1/models". The
  // search starts past "://" lest its slashes pass for the path; when there is no path, find
  // returns npos and substr keeps everything.
  const size_t scheme = url.find("://");
  const size_t path = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  return std::string(url.substr(0, path)) + "/v1/models";
}

std::expected<std::vector<std::string>, std::string> ModelIds(std::string_view body) {
  return provider::OpenAiModelIds(body);
}

boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> ListUpstreamModels(
    store::Mysql& db, const UpstreamSettings& settings, UpstreamClient& client) {
  // Any pool key will do, and asking for a list is no use of it: none is marked as used.
  auto key =
      co_await db.First<model::ApiKey>("user_id = ?", {uint64_t{0}}, "last_used_at ASC, id ASC");
  if (!key) {
    // An empty pool gets its own text; other database errors pass on their message.
    if (key.error().not_found) co_return std::unexpected(std::string(kNoAvailableKey));
    co_return std::unexpected(std::move(key.error().message));
  }
  // The key is placed in a header line as it is, where a line break would begin another header.
  // The error does not repeat the key.
  if (key->Value.find_first_of("\r\n") != std::string::npos)
    co_return std::unexpected(std::string("the API key holds a line break"));

  UpstreamRequest request;
  request.url = ModelsUrl(settings.api_url);
  request.get = true;
  request.headers = {"Authorization: Bearer " + key->Value};
  request.proxy = settings.proxy_url;
  LOG_INFO("Asking the upstream for its models: ", request.url,
           ", KEY: ", utils::MaskKey(key->Value), ", PROXY: ", RedactProxy(settings.proxy_url));
  auto response = co_await client.Send(std::move(request), Cancellation::Create());
  if (!response) co_return std::unexpected(std::move(response.error().text));
  // Read before the status is judged, so that a refusal can be logged with an excerpt of what the
  // upstream said. The caller gets only the status.
  auto body = co_await (*response)->ReadAll();
  if (!body) co_return std::unexpected(std::move(body.error().text));
  const long status = (*response)->Status();
  if (status < 200 || status >= 300) {
    LOG_WARN("the upstream answered status ", status, " for its models: ", logger::Excerpt(*body));
    co_return std::unexpected("the upstream answered status " + std::to_string(status));
  }
  co_return ModelIds(*body);
}

boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> ListProviderModels(
    store::Mysql& db, const types::Provider& provider, const std::string& proxy_url,
    UpstreamClient& client) {
  // Settled before the database is asked, since without a known kind the answer could not be
  // parsed at the end.
  const auto kind = provider::KindOf(provider.Kind);
  if (!kind) co_return std::unexpected("unknown provider kind: " + provider.Kind);
  auto key = co_await db.First<model::PoolKey>(
      "user_id = ? AND provider = ?", {uint64_t{0}, provider.Name}, "last_used_at ASC, id ASC");
  if (!key) {
    if (key.error().not_found) co_return std::unexpected(std::string(kNoAvailableKey));
    co_return std::unexpected(std::move(key.error().message));
  }
  if (key->Value.find_first_of("\r\n") != std::string::npos)
    co_return std::unexpected(std::string("the API key holds a line break"));

  UpstreamRequest request = provider::ModelsRequest(provider, key->Value);
  // The provider's own proxy wins; the shared one applies only when it has none.
  request.proxy = provider.Proxy.empty() ? proxy_url : provider.Proxy;
  // Logged before Send, because the request is moved away there.
  LOG_INFO("Asking provider ", provider.Name, " for its models: ", request.url,
           ", KEY: ", utils::MaskKey(key->Value), ", PROXY: ", RedactProxy(request.proxy));
  auto response = co_await client.Send(std::move(request), Cancellation::Create());
  if (!response) co_return std::unexpected(std::move(response.error().text));
  auto body = co_await (*response)->ReadAll();
  if (!body) co_return std::unexpected(std::move(body.error().text));
  const long status = (*response)->Status();
  if (status < 200 || status >= 300) {
    LOG_WARN(provider.Name, " answered status ", status,
             " for its models: ", logger::Excerpt(*body));
    co_return std::unexpected("the upstream answered status " + std::to_string(status));
  }
  // The kind selects how the body is read, since the answer's form depends on the provider.
  co_return provider::ModelIdsOf(*kind, *body);
}

}  // namespace chat
