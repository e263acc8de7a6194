#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "core/types/chat_options.hpp"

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

// The configuration file; built once at start, read-only afterwards.
struct AppConfig {
  std::string Path;  // not stored: the file a new record was created for
  std::string Listen;
  types::Session Session;
  std::string ProxyURL;
  std::string MysqlDns;
  types::Manager Manager;
  types::ChatOptions Chat;  // read when present, never written: not described below
  bool operator==(const AppConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(AppConfig, (), (Path, Listen, Session, ProxyURL, MysqlDns, Manager))

}  // namespace types
