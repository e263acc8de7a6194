#pragma once
// What a handler sees of one request and its answer. The answer is collected here
// and sent once the chain has finished.
#include <any>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace http {

namespace detail {
struct Exchange;
}
class Session;

class Context {
 public:
  explicit Context(detail::Exchange& exchange);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Request.
  std::string_view Method() const;
  std::string_view Target() const;                   // as sent: path and query, still encoded
  const std::string& Path() const { return path_; }  // decoded, without the query
  std::string_view RawQuery() const { return query_; }
  // First value of a query parameter, percent-decoded with "+" as a blank.
  std::optional<std::string> Query(std::string_view name) const;
  // First value of a request header; empty when absent.
  std::string_view Header(std::string_view name) const;
  // Value of the first cookie of that name.
  std::optional<std::string_view> Cookie(std::string_view name) const;
  std::string_view Body() const;
  // The client, canonical (client_ip.hpp): the forwarding headers count only from a
  // trusted proxy.
  std::string ClientIP() const;
  // The peer of the connection, "ip:port".
  std::string RemoteAddr() const;

  // Answer. The first status set stands; writes append to the body.
  void Status(unsigned code);
  unsigned StatusCode() const { return status_; }
  // True once a status is set or body bytes are written.
  bool Written() const;
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  std::string_view ResponseHeader(std::string_view name) const;
  // Replaces an earlier Set-Cookie of the same cookie name, so a session saved twice
  // sends one cookie.
  void SetCookie(std::string_view name, std::string_view line);
  void Write(std::string_view bytes);
  // Status, Content-Type and body in one call.
  void Data(unsigned status, std::string_view content_type, std::string_view body);

  // Values that live for this request only.
  void Set(std::string key, std::any value) { store_[std::move(key)] = std::move(value); }
  template <class T>
  T* Get(std::string_view key) {
    auto it = store_.find(key);
    return it == store_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  bool Has(std::string_view key) const { return store_.find(key) != store_.end(); }

  // The cookie session of the request; only present behind the session filter.
  Session& GetSession();
  bool HasSession() const { return session_ != nullptr; }
  void SetSession(Session* session) { session_ = session; }

  // Engine side.
  bool PathValid() const { return path_valid_; }
  detail::Exchange& Exchange() { return exchange_; }

 private:
  detail::Exchange& exchange_;
  std::string path_;
  std::string_view query_;
  bool path_valid_ = true;
  unsigned status_ = 0;
  Session* session_ = nullptr;
  std::map<std::string, std::any, std::less<>> store_;
};

}  // namespace http
