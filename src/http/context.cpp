/*
 * Gives a handler its view of one request and collects the answer, both held in an Exchange that
 * the context only refers to. The target is split once, in the constructor; headers, cookies and
 * body are looked up in the request at each call. The views returned for them point into the
 * message, so they must not outlive it or a change to that field. Answer calls edit the response
 * in memory, except that the status is kept in status_, where 0 means none set yet.
 */
#include "http/context.hpp"

#include <boost/beast/http/field.hpp>
#include <stdexcept>

#include "http/client_ip.hpp"
#include "http/detail/exchange.hpp"
#include "http/peer.hpp"
#include "http/trusted_proxies.hpp"
#include "http/url.hpp"

namespace http {

Context::Context(detail::Exchange& exchange) : exchange_(exchange) {
  auto parts = SplitTarget(exchange_.request.target());
  query_ = parts.query;
  // A path that fails to decode throws nothing: path_ stays empty, PathValid() turns false and the
  // query remains usable.
  if (auto path = DecodePath(parts.path)) {
    path_ = std::move(*path);
  } else {
    path_valid_ = false;
  }
}

std::string_view Context::Method() const { return exchange_.request.method_string(); }

std::string_view Context::Target() const { return exchange_.request.target(); }

std::optional<std::string> Context::Query(std::string_view name) const {
  return QueryValue(query_, name);
}

std::string_view Context::Header(std::string_view name) const {
  auto it = exchange_.request.find(name);
  return it == exchange_.request.end() ? std::string_view{} : std::string_view(it->value());
}

std::optional<std::string_view> Context::Cookie(std::string_view name) const {
  auto [first, last] = exchange_.request.equal_range(boost::beast::http::field::cookie);
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      // rest moves on before the pair is examined, so the continue below cannot loop on the same
      // pair.
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      // Only the first '=' separates: "t=a=b" yields "a=b" for t.
      std::string_view value = pair.substr(eq + 1);
      // The length check keeps a lone quote, which is both front and back, from making size() - 2
      // wrap around.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return std::nullopt;
}

std::string_view Context::Body() const { return exchange_.request.body(); }

std::string Context::ClientIP() const {
  static const TrustedProxies kNobody;
  const auto& request = exchange_.request;
  // Several X-Forwarded-For lines are one list, in order; several X-Real-IP lines name no
  // one client.
  std::string forwarded_for;
  // Lines "a, b" and "c" become "a, b,c".
  for (auto [it, last] = request.equal_range("X-Forwarded-For"); it != last; ++it) {
    if (!forwarded_for.empty()) forwarded_for += ',';
    forwarded_for.append(it->value());
  }
  std::string_view real_ip;
  if (request.count("X-Real-IP") == 1) real_ip = Header("X-Real-IP");
  return ResolveClientIP(exchange_.trusted ? *exchange_.trusted : kNobody, exchange_.peer.address(),
                         forwarded_for, real_ip);
}

std::string Context::RemoteAddr() const { return PeerAddressPort(exchange_.peer); }

void Context::Status(unsigned code) {
  if (status_ == 0) status_ = code;
}

// Body bytes alone count, so this can be true while StatusCode() is still 0.
bool Context::Written() const { return status_ != 0 || !exchange_.response.body().empty(); }

void Context::SetHeader(std::string_view name, std::string_view value) {
  exchange_.response.set(name, value);
}

void Context::AddHeader(std::string_view name, std::string_view value) {
  exchange_.response.insert(name, value);
}

std::string_view Context::ResponseHeader(std::string_view name) const {
  auto it = exchange_.response.find(name);
  return it == exchange_.response.end() ? std::string_view{} : std::string_view(it->value());
}

void Context::SetCookie(std::string_view name, std::string_view line) {
  auto& res = exchange_.response;
  auto [first, last] = res.equal_range(boost::beast::http::field::set_cookie);
  for (auto it = first; it != last;) {
    std::string_view v = it->value();
    // Requiring '=' right after the name lets "sid" erase "sid=1" but keep "sid2=1"; the size test
    // keeps that index in range.
    if (v.size() > name.size() && v.starts_with(name) && v[name.size()] == '=') {
      it = res.erase(it);
    } else {
      ++it;
    }
  }
  res.insert(boost::beast::http::field::set_cookie, line);
}

void Context::Write(std::string_view bytes) { exchange_.response.body().append(bytes); }

// After an earlier Status(404), Data(200, ...) still answers 404, yet replaces the Content-Type
// and appends its body.
void Context::Data(unsigned status, std::string_view content_type, std::string_view body) {
  Status(status);
  SetHeader("Content-Type", content_type);
  Write(body);
}

Session& Context::GetSession() {
  if (!session_) throw std::logic_error("no session: the session filter is not installed");
  return *session_;
}

}  // namespace http
