#pragma once
// The model names the upstream offers, from its models list ("GET /v1/models" of the
// OpenAI API, which compatible servers such as local model servers answer too), asked
// with a pool key. For the administration page's list of offered models.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace types {
struct Provider;
}
namespace store {
class Mysql;
}

namespace chat {

class UpstreamClient;
struct UpstreamSettings;

// The models list beside the completions address: ".../chat/completions" becomes
// ".../models"; any other address gives "/v1/models" on its host.
std::string ModelsUrl(std::string_view api_url);

// The ids of a models list ({"data":[{"id":...}]}), sorted, each once.
std::expected<std::vector<std::string>, std::string> ModelIds(std::string_view body);

boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> ListUpstreamModels(
    store::Mysql& db, const UpstreamSettings& settings, UpstreamClient& client);

// The same for a provider, in its kind's form, asked with one of its pool keys; the
// provider's proxy, else `proxy_url`. The key never leaves the server.
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> ListProviderModels(
    store::Mysql& db, const types::Provider& provider, const std::string& proxy_url,
    UpstreamClient& client);

}  // namespace chat
