#include "chat/upstream/prepare.hpp"

#include <fmt/format.h>

#include <boost/beast/core/string.hpp>
#include <cstdlib>

#include "chat/upstream/curl_handles.hpp"
#include "chat/upstream/proxy.hpp"
#include "chat/upstream/request_writer.hpp"
#include "chat/upstream/transfer.hpp"
#include "chat/upstream/trust.hpp"

namespace chat::curl {

namespace {
bool InEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

bool SpeaksHttpToProxy(std::string_view proxy_url) {
  // A proxy without a scheme is an HTTP proxy to curl.
  return proxy_url.find("://") == std::string_view::npos ||
         boost::beast::iequals(proxy_url.substr(0, 7), "http://") ||
         boost::beast::iequals(proxy_url.substr(0, 8), "https://");
}

// Whether curl gives a connection that is ours from its first byte: directly, through a
// SOCKS proxy, or through an HTTP proxy's CONNECT tunnel (which curl opens for https
// only). A plain http request through an HTTP proxy stays with curl's HTTP.
std::optional<OwnRoute> RouteOf(const UpstreamRequest& request, CURLU* url) {
  std::string scheme = Part(url, CURLUPART_SCHEME);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const bool tls = scheme == "https";
  OwnRoute route;
  route.url = request.url;
  if (!request.proxy.empty()) {
    ProxyChoice proxy = ChooseProxy(request.proxy);
    route.use_proxy = true;
    route.proxy = proxy.url;  // "" turns proxies off
    if (proxy.mode == ProxyChoice::Mode::Fixed && !tls && SpeaksHttpToProxy(proxy.url))
      return std::nullopt;
    // Requests with a proxy setting share no connection with one another (none is
    // pooled).
  } else {
    // The environment's proxy, which curl follows on its own.
    const bool http_proxy = tls ? InEnvironment("https_proxy") || InEnvironment("HTTPS_PROXY")
                                : InEnvironment("http_proxy");
    const bool any_proxy = InEnvironment("all_proxy") || InEnvironment("ALL_PROXY");
    if (!tls && (http_proxy || any_proxy)) return std::nullopt;
    route.pool_key = scheme + "://";
  }
  if (!route.pool_key.empty()) {
    std::string host = Part(url, CURLUPART_HOST);
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    route.pool_key += host + ":" + Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  }
  return route;
}
}  // namespace

std::expected<void, std::string> Prepare(Transfer& transfer, UpstreamRequest request) {
  Url url(curl_url());
  if (!url) return std::unexpected(std::string("out of memory"));
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0);
      rc != CURLUE_OK)
    return std::unexpected(fmt::format("parse \"{}\": {}", request.url, curl_url_strerror(rc)));
  if (auto route = RouteOf(request, url.get())) {
    auto bytes = http1::WriteRequest(request);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    route->request = std::move(*bytes);
    transfer.UseOwnRoute(std::move(*route));
    return {};
  }
  if (!transfer.MakeEasy()) return std::unexpected(std::string("curl_easy_init failed"));

  Slist headers;
  for (const auto& h : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (!next) return std::unexpected(std::string("out of memory"));
    (void)headers.release();
    headers.reset(next);
  }
  // No "Expect: 100-continue" round trip before a large body.
  curl_slist* next = curl_slist_append(headers.get(), "Expect:");
  if (!next) return std::unexpected(std::string("out of memory"));
  (void)headers.release();
  headers.reset(next);
  transfer.Keep(std::move(request.body), std::move(headers));

  CURL* e = transfer.easy();
  std::string failure;
  const std::string& body = transfer.Body();
  bool ok = Set(e, CURLOPT_URL, request.url.c_str(), failure) &&
            Set(e, CURLOPT_PROTOCOLS_STR, "http,https", failure) &&
            (request.get ? Set(e, CURLOPT_HTTPGET, 1L, failure)
                         : Set(e, CURLOPT_POST, 1L, failure) &&
                               Set(e, CURLOPT_POSTFIELDS, body.data(), failure) &&
                               Set(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(body.size()), failure)) &&
            Set(e, CURLOPT_HTTPHEADER, transfer.Headers(), failure) &&
            Set(e, CURLOPT_NOSIGNAL, 1L, failure) &&
            Set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.Limits().connect.count()),
                failure) &&
            // A transfer dropped while its name is being resolved leaves the resolver
            // thread to finish alone instead of waiting for it on the loop thread.
            Set(e, CURLOPT_QUICK_EXIT, 1L, failure) &&
            Set(e, CURLOPT_ACCEPT_ENCODING, "", failure) &&
            Set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, failure) &&
            Set(e, CURLOPT_ERRORBUFFER, transfer.ErrorBuffer(), failure) &&
            Set(e, CURLOPT_PRIVATE, static_cast<void*>(&transfer), failure) &&
            Set(e, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite, failure) &&
            Set(e, CURLOPT_WRITEDATA, static_cast<void*>(&transfer), failure) &&
            Set(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader, failure) &&
            Set(e, CURLOPT_HEADERDATA, static_cast<void*>(&transfer), failure);
  if (const std::string trusted = TrustedCertificates(); ok && !trusted.empty())
    ok = Set(e, CURLOPT_CAINFO, trusted.c_str(), failure);
  if (ok && !request.proxy.empty()) {
    ProxyChoice proxy = ChooseProxy(request.proxy);
    ok = Set(e, CURLOPT_PROXY, proxy.url.c_str(),
             failure) &&  // "" turns proxies off
                          // A fixed proxy is used for every host, whatever no_proxy says.
         Set(e, CURLOPT_NOPROXY, "", failure) &&
         // Requests through a configured proxy share no connection with one another.
         Set(e, CURLOPT_FRESH_CONNECT, 1L, failure) && Set(e, CURLOPT_FORBID_REUSE, 1L, failure);
  }
  if (!ok) return std::unexpected(failure);
  return {};
}

}  // namespace chat::curl
