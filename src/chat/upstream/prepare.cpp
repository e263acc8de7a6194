#include "chat/upstream/prepare.hpp"

#include <fmt/format.h>

#include "chat/upstream/proxy.hpp"
#include "chat/upstream/transfer.hpp"

namespace chat::curl {

namespace {
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

template <class V>
bool Set(CURL* easy, CURLoption option, V value, std::string& failure) {
  if (CURLcode rc = curl_easy_setopt(easy, option, value); rc != CURLE_OK) {
    failure = curl_easy_strerror(rc);
    return false;
  }
  return true;
}
}  // namespace

std::expected<void, std::string> Prepare(Transfer& transfer, UpstreamRequest request) {
  if (!transfer.Usable()) return std::unexpected(std::string("curl_easy_init failed"));
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected(std::string("out of memory"));
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0);
      rc != CURLUE_OK)
    return std::unexpected(fmt::format("parse \"{}\": {}", request.url, curl_url_strerror(rc)));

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
