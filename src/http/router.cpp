/*
 * Keeps handlers in a map of methods, each with a map of exact paths. Groups only join their
 * prefix to a path and pass it to Router::Add, so they hold no routes themselves. Lookups match
 * both method and path exactly: a HEAD request does not fall back to a GET route.
 */
#include "http/router.hpp"

#include "logger/stdlog.hpp"

namespace http {

std::string JoinPath(std::string_view prefix, std::string_view relative) {
  // Otherwise "/api/" and "/users" give "/api/users", and a relative "/" gives "/api/".
  if (relative.empty()) return std::string(prefix);
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  while (relative.starts_with('/')) relative.remove_prefix(1);
  std::string out;
  out.reserve(prefix.size() + 1 + relative.size());
  out.append(prefix).append("/").append(relative);
  return out;
}

void Router::Add(std::string_view method, std::string path, Handler handler) {
  auto& paths = routes_[std::string(method)];
  if (paths.contains(path))
    stdlog::Fatal("route " + std::string(method) + " " + path + " is registered twice");
  paths.emplace(std::move(path), std::move(handler));
}

const Handler* Router::Find(std::string_view method, std::string_view path) const {
  auto m = routes_.find(method);
  if (m == routes_.end()) return nullptr;
  auto p = m->second.find(path);
  // Points into the map's node, which stays in place when further routes are added.
  return p == m->second.end() ? nullptr : &p->second;
}

std::optional<std::string> Router::TrailingSlashTarget(std::string_view method,
                                                       std::string_view path) const {
  // The length check keeps "/" itself out, which would leave an empty path.
  if (path.size() < 2 || !path.ends_with('/')) return std::nullopt;
  std::string_view bare = path.substr(0, path.size() - 1);
  if (!Find(method, bare)) return std::nullopt;
  return std::string(bare);
}

void RouterGroup::Handle(std::string_view method, std::string_view relative, Handler handler) {
  router_->Add(method, JoinPath(prefix_, relative), std::move(handler));
}

void RouterGroup::Any(std::string_view relative, const Handler& handler) {
  for (auto method : kAnyMethods) Handle(method, relative, handler);
}

}  // namespace http
