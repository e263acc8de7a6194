#pragma once
// Routes by method and exact path, and route groups that share a path prefix.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/filter.hpp"

namespace http {

// The nine methods a route registered for "any" method answers.
inline constexpr std::array<std::string_view, 9> kAnyMethods = {
    "GET", "POST", "PUT", "PATCH", "HEAD", "OPTIONS", "DELETE", "CONNECT", "TRACE"};

// prefix + "/" + relative with exactly one "/" at the seam; an empty relative path
// gives the prefix itself.
std::string JoinPath(std::string_view prefix, std::string_view relative);

class Router {
 public:
  // A path registered twice for one method is a programming error and ends the start.
  void Add(std::string_view method, std::string path, Handler handler);
  const Handler* Find(std::string_view method, std::string_view path) const;
  // The registered path a request should be redirected to when its path differs
  // from a route of its method by a trailing slash only.
  std::optional<std::string> TrailingSlashTarget(std::string_view method,
                                                 std::string_view path) const;

 private:
  using Paths = std::map<std::string, Handler, std::less<>>;
  std::map<std::string, Paths, std::less<>> routes_;  // method -> path -> handler
};

class RouterGroup {
 public:
  RouterGroup(Router& router, std::string prefix) : router_(&router), prefix_(std::move(prefix)) {}

  void Handle(std::string_view method, std::string_view relative, Handler handler);
  void GET(std::string_view relative, Handler h) { Handle("GET", relative, std::move(h)); }
  void POST(std::string_view relative, Handler h) { Handle("POST", relative, std::move(h)); }
  void PUT(std::string_view relative, Handler h) { Handle("PUT", relative, std::move(h)); }
  void DELETE(std::string_view relative, Handler h) { Handle("DELETE", relative, std::move(h)); }
  void OPTIONS(std::string_view relative, Handler h) { Handle("OPTIONS", relative, std::move(h)); }
  // Registers the handler for each of kAnyMethods.
  void Any(std::string_view relative, const Handler& handler);
  RouterGroup Group(std::string_view relative) const {
    return RouterGroup(*router_, JoinPath(prefix_, relative));
  }
  const std::string& Prefix() const { return prefix_; }

 private:
  Router* router_;
  std::string prefix_;
};

}  // namespace http
