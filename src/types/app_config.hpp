#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "types/accounts_config.hpp"
#include "types/chat_options.hpp"
#include "types/http_config.hpp"
#include "types/redis_config.hpp"

namespace types {

// Settings of the session cookie.
struct Session {
  std::string SecretKey;
  std::string Name;
  std::string Path;
  std::string Domain;
  int64_t MaxAge = 0;
  bool Secure = false;
  bool HttpOnly = false;
  int64_t SameSite = 0;  // 0 and 1: no attribute, 2 Lax, 3 Strict, 4 None
  bool operator==(const Session&) const = default;
};
BOOST_DESCRIBE_STRUCT(Session, (),
                      (SecretKey, Name, Path, Domain, MaxAge, Secure, HttpOnly, SameSite))

struct Manager {
  std::string Username;
  std::string Password;
  bool operator==(const Manager&) const = default;
};
BOOST_DESCRIBE_STRUCT(Manager, (), (Username, Password))

// Deadlines of upstream requests in seconds: the optional [Upstream] table. Read when
// present, never written into a new file.
struct UpstreamConfig {
  int64_t ConnectTimeout = 10;
  int64_t HeaderTimeout = 120;  // until the answer's headers are in
  int64_t StallTimeout = 60;    // no byte of the answer for this long
  bool operator==(const UpstreamConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(UpstreamConfig, (), (ConnectTimeout, HeaderTimeout, StallTimeout))

// The optional [Metrics] table: read when present, never written into a new file.
struct MetricsConfig {
  std::string Listen;  // host:port of the scrape listener; empty: none
  bool operator==(const MetricsConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(MetricsConfig, (), (Listen))

// The configuration file; built once at start, read-only afterwards.
struct AppConfig {
  std::string Path;  // not stored: the file a new record was created for
  std::string Listen;
  types::Session Session;
  std::string ProxyURL;
  std::string MysqlDns;
  types::Manager Manager;
  types::UpstreamConfig Upstream;  // left out of the description: not in a new file
  // Not described: read by its own rules, never written.
  types::HttpConfig Http;
  types::ChatOptions Chat;  // read when present, never written: not described below
  types::RedisConfig Redis;  // the same
  // Read when present, never written: not described below.
  types::MetricsConfig Metrics;
  types::AccountsConfig Accounts;  // the same
  bool operator==(const AppConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(AppConfig, (), (Path, Listen, Session, ProxyURL, MysqlDns, Manager))

}  // namespace types
