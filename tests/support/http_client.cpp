/*
 * Sends requests and reads responses with blocking Beast calls on one loopback connection, and
 * keeps cookies between them. Write and Read share the socket and a buffer in Impl, and responses
 * must be read in the order their requests were written. Connect, write and read failures surface
 * as exceptions; ServerClosed takes an error code instead. CookieJar stands apart from the
 * connection: Take fills it from a response, and With adds its content to the next request's
 * headers.
 */
#include "http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

namespace testkit {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (boost::beast::iequals(k, name)) return v;
  return {};
}

// Keeps the order of arrival; needed for Set-Cookie, which comes as one line per cookie.
std::vector<std::string> HttpResponse::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (boost::beast::iequals(k, name)) out.push_back(v);
  return out;
}

bool HttpResponse::Has(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (boost::beast::iequals(k, name)) return true;
  return false;
}

struct HttpClient::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  // Holds bytes received past the end of one response until the next Read.
  boost::beast::flat_buffer buffer;
};

HttpClient::HttpClient(uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect({asio::ip::make_address("127.0.0.1"), port});
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::Send(const HttpRequest& request) {
  Write(request);
  return Read(request.method == "HEAD");
}

void HttpClient::Write(const HttpRequest& request) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(request.method);
  req.target(request.target);
  req.version(request.version);
  req.set(bhttp::field::host, "127.0.0.1");
  // insert adds a line instead of replacing one, so repeated headers go out as given; a Host
  // passed by the caller is sent beside the one above.
  for (const auto& [k, v] : request.headers) req.insert(k, v);
  req.body() = request.body;
  // Sets Content-Length. An empty POST gets "Content-Length: 0", while a GET without a body gets
  // no length at all.
  if (!request.body.empty() || request.method == "POST") req.prepare_payload();
  bhttp::write(impl_->socket, req);
}

HttpResponse HttpClient::Read(bool head) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // The answer to HEAD may announce a length but carries no body; without this the read would wait
  // for one.
  if (head) parser.skip(true);
  bhttp::read(impl_->socket, impl_->buffer, parser);
  auto& res = parser.get();
  HttpResponse out;
  out.status = res.result_int();
  for (const auto& f : res) out.headers.emplace_back(f.name_string(), f.value());
  out.body = res.body();
  out.keep_alive = res.keep_alive();
  return out;
}

bool HttpClient::ServerClosed() {
  char byte;
  boost::system::error_code ec;
  // Blocks until something arrives or the connection ends. A byte that does arrive is lost and
  // gives false, so call this only after the expected responses are read.
  impl_->socket.read_some(asio::buffer(&byte, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

HttpResponse Fetch(uint16_t port, const HttpRequest& request) {
  HttpClient client(port);
  return client.Send(request);
}

HttpResponse Get(uint16_t port, std::string target, HeaderList headers) {
  HttpRequest r;
  r.target = std::move(target);
  r.headers = std::move(headers);
  return Fetch(port, r);
}

void CookieJar::Take(const HttpResponse& response) {
  for (const auto& line : response.Headers("Set-Cookie")) {
    // "a=1; Path=/" is cut to "a=1". Splitting at the first '=' leaves any later one in the value,
    // and a line without '=' is skipped.
    auto pair = line.substr(0, line.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    std::string name = pair.substr(0, eq);
    std::string value = pair.substr(eq + 1);
    bool expired = line.find("Max-Age=0") != std::string::npos;
    if (expired) {
      cookies_.erase(name);
    } else {
      cookies_[name] = value;
    }
  }
}

std::string CookieJar::Value(const std::string& name) const {
  auto it = cookies_.find(name);
  return it == cookies_.end() ? std::string() : it->second;
}

std::string CookieJar::Header() const {
  std::string out;
  // The map yields the cookies sorted by name, whatever order they were set in.
  for (const auto& [k, v] : cookies_) {
    if (!out.empty()) out += "; ";
    out += k + "=" + v;
  }
  return out;
}

HeaderList CookieJar::With(HeaderList headers) const {
  if (!cookies_.empty()) headers.emplace_back("Cookie", Header());
  return headers;
}

}  // namespace testkit
