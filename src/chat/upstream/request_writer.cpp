/*
 * Turns a request into the bytes of one HTTP/1.1 message. libcurl's URL parser splits the address,
 * the request line and Host are built from its parts, the caller's header lines are filtered and
 * copied, and the body goes last. Any failure returns a text instead of a partial message.
 */
#include "chat/upstream/request_writer.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/beast/core/string.hpp>
#include <memory>
#include <string_view>

#include "chat/upstream/curl_handles.hpp"
#include "utils/trim.hpp"

namespace chat::http1 {

using curl::Part;
using curl::Url;

std::expected<std::string, std::string> WriteRequest(const UpstreamRequest& request) {
  Url url(curl_url());
  if (!url) return std::unexpected(std::string("out of memory"));
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0);
      rc != CURLUE_OK)
    return std::unexpected(fmt::format("parse \"{}\": {}", request.url, curl_url_strerror(rc)));
  const std::string scheme = Part(url.get(), CURLUPART_SCHEME);
  const std::string host = Part(url.get(), CURLUPART_HOST);
  const std::string port = Part(url.get(), CURLUPART_PORT);
  std::string target = Part(url.get(), CURLUPART_PATH);
  if (target.empty()) target.push_back('/');
  if (std::string query = Part(url.get(), CURLUPART_QUERY); !query.empty()) {
    target += '?';
    target += query;
  }
  // Host carries the port only when it is not the scheme's own: https with 443 gives the bare
  // host, http with 443 keeps ":443".
  const bool default_port =
      port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");

  std::string out;
  out.reserve(256 + request.body.size());
  fmt::format_to(std::back_inserter(out), "{} {} HTTP/1.1\r\nHost: {}{}{}\r\n",
                 request.get ? "GET" : "POST", target, host, default_port ? "" : ":",
                 default_port ? "" : port);
  bool accept = false;
  for (const auto& line : request.headers) {
    // A CR or LF inside a line would end that header early and turn the rest into headers or body,
    // so the whole request is refused.
    if (line.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(std::string("a request header holds a line break"));
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name = utils::TrimAscii(std::string_view(line).substr(0, colon));
    // "Name:" alone drops a header rather than sending it empty.
    if (utils::TrimAscii(std::string_view(line).substr(colon + 1)).empty()) continue;
    // These are settled here, from the URL and the body's size; a caller's copy would duplicate or
    // contradict them.
    if (boost::beast::iequals(name, "host") || boost::beast::iequals(name, "content-length") ||
        boost::beast::iequals(name, "transfer-encoding"))
      continue;
    accept = accept || boost::beast::iequals(name, "accept");
    out += line;
    out += "\r\n";
  }
  if (!accept) out += "Accept: */*\r\n";
  // A POST states its length even when the body is empty ("Content-Length: 0"); for a GET
  // request.body is ignored.
  if (!request.get)
    fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", request.body.size());
  out += "\r\n";
  if (!request.get) out += request.body;
  return out;
}

}  // namespace chat::http1
