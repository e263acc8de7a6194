#pragma once
// A small blocking HTTP/1.1 client for tests against the server on loopback.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  HttpRequest(std::string m = "GET", std::string t = "/", HeaderList h = {}, std::string b = {},
              unsigned v = 11)
      : method(std::move(m)),
        target(std::move(t)),
        headers(std::move(h)),
        body(std::move(b)),
        version(v) {}
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
  unsigned version;
};

struct HttpResponse {
  unsigned status = 0;
  HeaderList headers;
  std::string body;
  bool keep_alive = false;

  // First value of a header, case-insensitive; empty when absent.
  std::string Header(std::string_view name) const;
  std::vector<std::string> Headers(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// One connection, kept open between requests while the server allows.
class HttpClient {
 public:
  explicit HttpClient(uint16_t port);
  ~HttpClient();
  HttpResponse Send(const HttpRequest& request);
  // The two halves of Send, for interim answers.
  void Write(const HttpRequest& request);
  HttpResponse Read(bool head = false);
  // True when the server has closed the connection (reads end of stream).
  bool ServerClosed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
HttpResponse Fetch(uint16_t port, const HttpRequest& request);
HttpResponse Get(uint16_t port, std::string target, HeaderList headers = {});

// Cookies a browser would keep from Set-Cookie lines.
class CookieJar {
 public:
  void Take(const HttpResponse& response);
  void Set(std::string name, std::string value) { cookies_[std::move(name)] = std::move(value); }
  std::string Value(const std::string& name) const;
  // The request header line value, "a=1; b=2"; empty without cookies.
  std::string Header() const;
  // Adds a Cookie header to the list when the jar holds any.
  HeaderList With(HeaderList headers = {}) const;

 private:
  std::map<std::string, std::string> cookies_;
};

}  // namespace testkit
